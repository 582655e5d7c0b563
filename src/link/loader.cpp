/*
 * Carries out the exchange of requests and replies with the chip over a serial port. check_command
 * calls command, which builds a request, sends it through write and pulls frames through read
 * until one answers; check_command then splits the reply into data and status and reports a bad
 * status as an error. These steps share the port, the SlipReader bound to it and the current
 * command deadline, so the constructor sets up port and reader before a command can run. sync
 * takes the same path for first contact.
 */
#include "zelkor/loader.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <system_error>

#include "link/link_sleep.h"
#include "link/slip.h"
#include "link/timeouts.h"
#include "util/helpers.h"
#include "zelkor/errors.h"
#include "zelkor/logger.h"

namespace zelkor {

namespace cmd {
// An unlisted opcode yields "UNKNOWN" instead of an error, because command traces whatever opcode
// it is given.
const char* name(uint8_t op) {
    switch (op) {
        case FLASH_BEGIN: return "FLASH_BEGIN";
        case FLASH_DATA: return "FLASH_DATA";
        case FLASH_END: return "FLASH_END";
        case MEM_BEGIN: return "MEM_BEGIN";
        case MEM_END: return "MEM_END";
        case MEM_DATA: return "MEM_DATA";
        case SYNC: return "SYNC";
        case WRITE_REG: return "WRITE_REG";
        case READ_REG: return "READ_REG";
        case SPI_SET_PARAMS: return "SPI_SET_PARAMS";
        case SPI_ATTACH: return "SPI_ATTACH";
        case READ_FLASH_SLOW: return "READ_FLASH_SLOW";
        case CHANGE_BAUDRATE: return "CHANGE_BAUDRATE";
        case FLASH_DEFL_BEGIN: return "FLASH_DEFL_BEGIN";
        case FLASH_DEFL_DATA: return "FLASH_DEFL_DATA";
        case FLASH_DEFL_END: return "FLASH_DEFL_END";
        case SPI_FLASH_MD5: return "SPI_FLASH_MD5";
        case GET_SECURITY_INFO: return "GET_SECURITY_INFO";
        case ERASE_FLASH: return "ERASE_FLASH";
        case ERASE_REGION: return "ERASE_REGION";
        case READ_FLASH: return "READ_FLASH";
        case RUN_USER_CODE: return "RUN_USER_CODE";
        case FLASH_ENCRYPT_DATA: return "FLASH_ENCRYPT_DATA";
        case SPI_NAND_ATTACH: return "SPI_NAND_ATTACH";
        case SPI_NAND_READ_SPARE: return "SPI_NAND_READ_SPARE";
        case SPI_NAND_WRITE_SPARE: return "SPI_NAND_WRITE_SPARE";
        case SPI_NAND_READ_FLASH: return "SPI_NAND_READ_FLASH";
        case SPI_NAND_WRITE_FLASH_BEGIN: return "SPI_NAND_WRITE_FLASH_BEGIN";
        case SPI_NAND_WRITE_FLASH_DATA: return "SPI_NAND_WRITE_FLASH_DATA";
        case SPI_NAND_ERASE_FLASH: return "SPI_NAND_ERASE_FLASH";
        case SPI_NAND_ERASE_REGION: return "SPI_NAND_ERASE_REGION";
        case SPI_NAND_READ_PAGE_DEBUG: return "SPI_NAND_READ_PAGE_DEBUG";
        case SPI_NAND_WRITE_FLASH_END: return "SPI_NAND_WRITE_FLASH_END";
        default: return "UNKNOWN";
    }
}
}  // namespace cmd

// Up to 16 bytes, or any size without auto_split, come out as one plain hex string. Longer data
// becomes a dump of 16 bytes a line, and each line starts with a line break so the dump sits below
// the caller's text.
std::string HexFormatter::str() const {
    static const char* digits = "0123456789abcdef";
    auto hex = [&](const uint8_t* p, std::size_t n) {
        std::string out;
        out.reserve(n * 2);
        for (std::size_t i = 0; i < n; ++i) {
            out.push_back(digits[p[i] >> 4]);
            out.push_back(digits[p[i] & 0xF]);
        }
        return out;
    };
    if (size <= 16 || !auto_split) return hex(data, size);
    std::string out;
    for (std::size_t line = 0; line < size; line += 16) {
        const std::size_t n = std::min<std::size_t>(16, size - line);
        // For 20 bytes the second line has n = 4, so the first column takes 4 bytes and the second
        // none; the fixed column widths still keep the ASCII part aligned.
        const std::size_t first = std::min<std::size_t>(8, n);
        std::string ascii;
        for (std::size_t i = 0; i < n; ++i) {
            const uint8_t c = data[line + i];
            ascii.push_back(c == ' ' || (c > 0x20 && c < 0x7F) ? char(c) : '.');
        }
        out += fmt::format("\n    {:<16} {:<16} | {}", hex(data + line, first),
                           hex(data + line + first, n - first), ascii);
    }
    return out;
}

namespace {

std::string open_failure_hint(const std::string& error_text) {
    std::string lower = error_text;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    // "Errno 2" as a whole number: "[Errno 22] Invalid argument" is not a missing port.
    bool no_such_file = lower.find("filenotfounderror") != std::string::npos;
    // The search goes on past a rejected match, since a text with "errno 22" may hold a real
    // "errno 2" further on.
    for (std::size_t at = lower.find("errno 2"); !no_such_file && at != std::string::npos;
         at = lower.find("errno 2", at + 1)) {
        // The search text is 7 characters long, so this is the character after it: a second "2" in
        // "errno 22" rejects the match, while the end of the text accepts it.
        const std::size_t next = at + 7;
        no_such_file = next >= lower.size() || !std::isdigit(static_cast<unsigned char>(lower[next]));
    }
    if (no_such_file)
        return "Check if the port is correct and ORV connected";
    if (lower.find("access is denied") != std::string::npos)
        return "Check if the port is not used by another task";
#ifdef __linux__
    if (lower.find("permission denied") != std::string::npos)
        return "Try to add user into dialout or uucp group.";
#endif
    return {};
}

// Puts the port's read timeout back when a command ends, however it ends.
class TimeoutGuard {
public:
    // A port without a timeout value gets the new one too. If the port already has the wanted
    // value, neither the constructor nor the destructor touches it.
    TimeoutGuard(SerialPort& port, double timeout) : port_(port), saved_(port.timeout()) {
        if (!saved_ || *saved_ != timeout) {
            port_.set_timeout(timeout);
            changed_ = true;
        }
    }
    ~TimeoutGuard() {
        if (changed_) {
            // An exception leaving a destructor ends the program, so a failed restore is dropped
            // and the command's own result or error survives.
            try {
                port_.set_timeout(saved_);
            } catch (...) {
            }
        }
    }

private:
    SerialPort& port_;
    std::optional<double> saved_;
    bool changed_ = false;
};

}  // namespace

// Given a name, it opens the port itself and stores it only once open has succeeded; given a port
// object, it shares that object and does not open it here. A standard exception while opening
// becomes a FatalError with the cause and, where one is known, a hint.
ORVLoader::ORVLoader(PortArg port, uint32_t baud, bool trace_enabled)
    : cache_(std::make_shared<LoaderCache>()), trace_enabled_(trace_enabled) {
    if (auto* name = std::get_if<std::string>(&port)) {
        port_name_ = *name;
        try {
            std::shared_ptr<SerialPort> p = serial_for_url(*name, true);
            p->open();
            port_ = std::move(p);
        } catch (const std::exception& e) {
            std::string message = "Could not open " + *name +
                                  ", the port is busy or doesn't exist.\n(" + e.what() + ")\n";
            const std::string hint = open_failure_hint(e.what());
            if (!hint.empty()) message += "\nHint: " + hint + "\n";
            throw FatalError(message);
        }
    } else {
        port_ = std::get<std::shared_ptr<SerialPort>>(port);
        port_name_ = port_->name();
    }
    // The reader is bound to *port_, so port_ must be set first. Its callback captures this, which
    // ties the reader to this loader object at its present address.
    reader_ = std::make_unique<SlipReader>(
        *port_, [this](const std::string& m) { trace(m); }, trace_enabled_);
    try {
        port_->set_baudrate(baud);
    } catch (const std::exception&) {
        throw FatalError(
            fmt::format("Failed to set baud rate {}. The driver may not support this rate.", baud));
    }
    if (port_->supports_write_timeout()) port_->set_write_timeout(DEFAULT_SERIAL_WRITE_TIMEOUT());
}

// Destroying the unique_ptr member needs the complete SlipReader type, which is known here.
ORVLoader::~ORVLoader() = default;

void ORVLoader::trace(const std::string& message, bool newline) {
    if (!trace_enabled_) return;
    const double now = monotonic_seconds();
    // The time shown is the gap since the previous trace line, so the first line shows +0.000.
    const double delta = last_trace_ ? now - *last_trace_ : 0.0;
    last_trace_ = now;
    if (newline) log.print("");
    log.print(fmt::format("  TRACE +{:.3f}   {}", delta, message));
}

// The traced size is that of the encoded frame, not of the packet. Testing trace_enabled_ here as
// well spares the hex dump when tracing is off.
void ORVLoader::write(const Bytes& packet) {
    const Bytes frame = slip_encode(packet);
    if (trace_enabled_)
        trace(fmt::format("{:<21} {}", fmt::format("Write {} bytes:", frame.size()),
                          HexFormatter(frame).str()));
    port_->write(frame);
}

Bytes ORVLoader::read() { return reader_->next(command_deadline_); }

// Old input can wait in the port's buffer or in a frame the reader has partly taken in, so the
// reader is replaced along with clearing the buffer.
void ORVLoader::flush_input() {
    port_->reset_input_buffer();
    reader_ = std::make_unique<SlipReader>(
        *port_, [this](const std::string& m) { trace(m); }, trace_enabled_);
}

// XORs the bytes into the low byte of state; the upper bits of state are ignored. Bytes 0x01 and
// 0x02 with state 0 give 0x03, and passing a result back as state continues the sum over a further
// block.
uint32_t ORVLoader::checksum(const uint8_t* data, std::size_t size, uint32_t state) {
    uint8_t c = uint8_t(state);
    for (std::size_t i = 0; i < size; ++i) c ^= data[i];
    return c;
}

// Without op nothing is sent and the next well-formed reply of whatever opcode is returned. The
// status inside a matching reply is not judged here; check_command does that. The result is empty
// only when wait_response is false.
std::optional<ORVLoader::Response> ORVLoader::command(std::optional<uint8_t> op, const Bytes& data,
                                                      uint32_t chk, bool wait_response,
                                                      std::optional<double> timeout) {
    const double requested = timeout.value_or(DEFAULT_TIMEOUT());
    const double effective = std::min(requested, MAX_TIMEOUT());
    TimeoutGuard guard(*port_, effective);
    if (op) {
        if (trace_enabled_)
            trace(fmt::format("--- Cmd {} (0x{:02x}) | data_len {} | wait_response {} | timeout "
                              "{:.3f} | data {} ---",
                              cmd::name(*op), *op, data.size(), wait_response ? 1 : 0, requested,
                              HexFormatter(data).str()),
                  true);
        // A request has 8 header bytes before the data: direction 0x00, the opcode, the 16-bit
        // data length and the 32-bit check value, both little-endian.
        Bytes packet;
        packet.reserve(8 + data.size());
        packet.push_back(0x00);
        packet.push_back(*op);
        put_le16(packet, uint16_t(data.size()));
        put_le32(packet, chk);
        packet.insert(packet.end(), data.begin(), data.end());
        write(packet);
    }
    if (!wait_response) return std::nullopt;

    // A chip that streams without ever finishing a frame must not hold the command forever.
    command_deadline_ = monotonic_seconds() + 2 * effective + 1;
    // Clears the deadline on return and on a throw alike, so that an expired one cannot cut short
    // a later read. With an effective timeout of 3 s the deadline lies 7 s ahead.
    struct DeadlineReset {
        std::optional<double>& d;
        ~DeadlineReset() { d.reset(); }
    } deadline_reset{command_deadline_};

    // Frames that do not fit are skipped, but 100 of them end the command even before the
    // deadline.
    for (int i = 0; i < 100; ++i) {
        Bytes p = read();
        // The length check must come first, because the opcode and the value at bytes 4 to 7 are
        // read from the header without further tests.
        if (p.size() < 8) continue;
        if (p[0] != 0x01) continue;
        const uint8_t resp_op = p[1];
        const uint32_t value = le32(p.data() + 4);
        if (!op || resp_op == *op) return Response{value, Bytes(p.begin() + 8, p.end())};
        // A reply under another opcode counts as a refusal of this command only if its status is
        // non-zero and its error code is the chip's invalid-message code. op is set here, since a
        // call without op has already returned.
        if (p.size() >= 10 && p[8] != 0 && p[9] == def().ROM_INVALID_RECV_MSG) {
            link_sleep(0.2);
            port_->set_timeout(0.001);
            port_->read(112);
            // Needed although TimeoutGuard exists: if the port already had this timeout, the guard
            // recorded no change and would leave 0.001 in place.
            port_->set_timeout(effective);
            flush_input();
            throw UnsupportedCommandError(secure_download_mode, *op);
        }
    }
    throw FatalError("Response doesn't match request.");
}

// Expects resp_data_len bytes of data followed by the status bytes, and returns the header value
// and the data without the status. The command is always sent with wait_response true, so resp
// holds a reply when it is dereferenced.
ORVLoader::Checked ORVLoader::check_command(const std::string& op_description,
                                            std::optional<uint8_t> op, const Bytes& data,
                                            uint32_t chk, std::size_t resp_data_len,
                                            std::optional<double> timeout) {
    auto resp = command(op, data, chk, true, timeout);
    const Bytes& d = resp->data;
    if (d.size() < resp_data_len + STATUS_BYTES_LENGTH) {
        // A failing command may answer with its status alone, so in a reply too short for the data
        // the status is looked for at the front.
        if (d.size() >= 2 && d[0] != 0)
            FatalError::throw_with_result("Failed to " + op_description, d[0], d[1]);
        throw FatalError(fmt::format("Failed to {}. Only got {} byte status response.",
                                     op_description, d.size()));
    }
    // With resp_data_len = 16 the status is d[16] and the error code d[17]; with 0 they are d[0]
    // and d[1].
    const uint8_t status = d[resp_data_len];
    if (status != 0)
        FatalError::throw_with_result("Failed to " + op_description, status,
                                      d[resp_data_len + 1]);
    Checked result;
    result.value = resp->value;
    if (resp_data_len > 0) result.data.assign(d.begin(), d.begin() + resp_data_len);
    return result;
}

// The request is four fixed bytes followed by 32 bytes of 0x55.
void ORVLoader::sync() {
    Bytes data(36, 0x55);
    data[0] = 0x07;
    data[1] = 0x07;
    data[2] = 0x12;
    data[3] = 0x20;
    auto first = command(cmd::SYNC, data, 0, true, SYNC_TIMEOUT());
    sync_stub_detected = first->value == 0;
    // Takes seven further replies so they do not stay queued ahead of the next command's answer.
    // The stub counts as detected only if all eight values are 0; one non-zero value settles it as
    // false.
    for (int i = 0; i < 7; ++i) {
        auto more = command();
        sync_stub_detected = sync_stub_detected && more->value == 0;
    }
}

void ORVLoader::stub_function_only(const std::string& function) const {
    if (!IS_STUB) throw NotImplementedInROMError(std::string(chip_name()), function);
}

// Without the stub only "ORV10" is turned away; every other chip name passes.
void ORVLoader::stub_and_orv20_function_only(const std::string& function) const {
    if (!IS_STUB && chip_name() == "ORV10")
        throw NotImplementedInROMError(std::string(chip_name()), function);
}

// Counts a megabyte as 1,000,000 bytes: 2,000,000 bytes at 3 s each give 6 s. Small sizes never
// get less than the default timeout, and command still caps the result at MAX_TIMEOUT.
double timeout_per_mb(double seconds_per_mb, uint64_t size_bytes) {
    const double result = seconds_per_mb * (double(size_bytes) / 1e6);
    return std::max(result, DEFAULT_TIMEOUT());
}

}  // namespace zelkor
