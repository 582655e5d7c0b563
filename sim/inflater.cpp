/*
 * Decompresses one zlib stream across many calls, keeping the position in stream_ between them.
 * Each feed() runs inflate through a fixed buffer until the piece is used up; any failure is
 * sticky, so later calls return Error.
 */
#include "sim/inflater.h"

#include <cstring>

namespace zelkor::sim {

Inflater::Inflater() {
    if (inflateInit(&stream_) != Z_OK) failed_ = true;
}

Inflater::~Inflater() {
    inflateEnd(&stream_);
}

Inflater::Result Inflater::feed(ByteView input, Bytes& output, std::size_t max_output) {
    if (failed_) return Result::Error;
    // An empty piece changes nothing and just reports whether the end was reached.
    if (input.empty()) return finished_ ? Result::End : Result::Ok;
    if (finished_) {
        failed_ = true;
        return Result::Error;
    }
    stream_.next_in = const_cast<Bytef*>(input.data());
    stream_.avail_in = uInt(input.size());
    uint8_t buffer[16384];
    while (true) {
        stream_.next_out = buffer;
        stream_.avail_out = sizeof buffer;
        int rc = inflate(&stream_, Z_NO_FLUSH);
        output.insert(output.end(), buffer, buffer + (sizeof buffer - stream_.avail_out));
        // Checked after each buffer is appended, so output may end up to 16384 bytes over the
        // limit.
        if (output.size() > max_output) {
            failed_ = true;
            return Result::Overflow;
        }
        if (rc == Z_STREAM_END) {
            finished_ = true;
            if (stream_.avail_in != 0) {
                failed_ = true;
                return Result::Error;
            }
            return Result::End;
        }
        if (rc == Z_DATA_ERROR) {
            failed_ = true;
            bool check = stream_.msg && std::strcmp(stream_.msg, "incorrect data check") == 0;
            return check ? Result::CheckError : Result::Error;
        }
        if (rc != Z_OK && rc != Z_BUF_ERROR) {
            failed_ = true;
            return Result::Error;
        }
        // A full buffer may mean output is still pending inside zlib, so the loop runs again even
        // without input.
        if (stream_.avail_in == 0 && stream_.avail_out != 0) return Result::Ok;
        if (rc == Z_BUF_ERROR && stream_.avail_in == 0) return Result::Ok;
    }
}

}  // namespace zelkor::sim
