/*
 * Turns a two-byte result, status and error, into readable text and a matching exception. Both
 * bytes are joined into one 16-bit code, which selects the wording from a table and, for two NAND
 * codes, a more specific exception type. Throwing goes through the same function that builds the
 * exception, so stored and thrown errors agree.
 */
#include "zelkor/errors.h"

#include <fmt/format.h>

#include <array>
#include <utility>

namespace zelkor {
namespace {

// The declared size must equal the number of rows. A larger one would add rows with code 0 and a
// null text, which a result of 0 would then match.
constexpr std::array<std::pair<uint16_t, const char*>, 34> RESULT_MEANINGS{{
    {0x0100, "Undefined errors"},
    {0x0101, "The input parameter is invalid"},
    {0x0102, "Failed to malloc memory from system"},
    {0x0103, "Failed to send out message"},
    {0x0104, "Failed to receive message"},
    {0x0105, "The format of the received message is invalid"},
    {0x0106, "Message is ok, but the running result is wrong"},
    {0x0107, "Checksum error"},
    {0x0108, "Flash write error"},
    {0x0109, "Flash read error"},
    {0x010A, "Flash read length error"},
    {0x010B, "Deflate failed error"},
    {0x010C, "Deflate Adler32 error"},
    {0x010D, "Deflate parameter error"},
    {0x010E, "Invalid RAM binary size"},
    {0x010F, "Invalid RAM binary address"},
    {0x0164, "Invalid parameter"},
    {0x0165, "Invalid format"},
    {0x0166, "Description too long"},
    {0x0167, "Bad encoding description"},
    {0x0169, "Insufficient storage"},
    {0xC000, "Bad data length"},
    {0xC100, "Bad data checksum"},
    {0xC200, "Bad blocksize"},
    {0xC300, "Invalid command"},
    {0xC400, "Failed SPI operation"},
    {0xC500, "Failed SPI unlock"},
    {0xC600, "Not in flash mode"},
    {0xC700, "Inflate error"},
    {0xC800, "Not enough data"},
    {0xC900, "Too much data"},
    {0xCA00, "NAND program failed (P_FAIL)"},
    {0xCB00, "NAND erase failed (E_FAIL)"},
    {0xFF00, "Command not implemented"},
}};

// Matches the full 16 bits: 0xC100 has a text, while 0xC101 falls through to "Unknown result".
const char* result_meaning(uint16_t code) {
    for (const auto& [c, meaning] : RESULT_MEANINGS)
        if (c == code) return meaning;
    return "Unknown result";
}

}  // namespace

std::string FatalError::with_result_text(const std::string& message, uint8_t status,
                                         uint8_t error) {
    // The status is the high byte: status 0x01 with error 0x07 gives 0x0107, and the message ends
    // in "(result was 0107: Checksum error)".
    const uint16_t code = static_cast<uint16_t>(status << 8 | error);
    return fmt::format("{} (result was {:04X}: {})", message, code, result_meaning(code));
}

// Returns an exception_ptr so that the derived type survives; returning a FatalError by value
// would slice it off.
std::exception_ptr FatalError::WithResult(const std::string& message, uint8_t status,
                                          uint8_t error) {
    const std::string text = with_result_text(message, status, error);
    const uint16_t code = static_cast<uint16_t>(status << 8 | error);
    // Only the exact code selects the NAND types. Status 0xCA with a non-zero error byte becomes a
    // plain FatalError.
    if (code == 0xCA00) return std::make_exception_ptr(NANDProgramFailed(text));
    if (code == 0xCB00) return std::make_exception_ptr(NANDEraseFailed(text));
    return std::make_exception_ptr(FatalError(text));
}

void FatalError::throw_with_result(const std::string& message, uint8_t status, uint8_t error) {
    // Rethrowing keeps the concrete type, so a handler for NANDProgramFailed catches it as well as
    // one for its base.
    std::rethrow_exception(WithResult(message, status, error));
}

// The mode only selects the wording; the opcode is kept in op_ either way. It is printed as a
// number in hex, so 0x0A appears as 0xa.
UnsupportedCommandError::UnsupportedCommandError(bool secure_download_mode, uint8_t op)
    : std::runtime_error(secure_download_mode
                             ? fmt::format("This command ({:#x}) is not supported in Secure "
                                           "Download Mode",
                                           op)
                             : fmt::format("Invalid (unsupported) command {:#x}", op)),
      op_(op) {}

}  // namespace zelkor
