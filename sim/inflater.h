// A streaming zlib (RFC 1950) decompressor for the compressed flash commands: the stream is fed
// in the pieces the blocks carry and yields the bytes to write as they come.
#pragma once

#include <zlib.h>

#include "sim/bytes.h"

namespace zelkor::sim {

class Inflater {
  public:
    enum class Result { Ok, End, Error, CheckError, Overflow };

    Inflater();
    ~Inflater();
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    // Appends the bytes this piece decompresses to. Input after the end of the stream is an
    // error; so is a corrupt stream or a wrong checksum at its end. More than max_output bytes
    // from one piece stops the stream (Overflow), so a hostile stream cannot exhaust memory.
    Result feed(ByteView input, Bytes& output, std::size_t max_output);
    bool finished() const { return finished_; }

  private:
    z_stream stream_{};
    bool finished_ = false;
    bool failed_ = false;
};

}  // namespace zelkor::sim
