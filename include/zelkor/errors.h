// Errors that a user or the chip can cause. _main maps them to messages and exit codes.
#pragma once

#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>

namespace zelkor {

// Every expected failure; the message is shown to the user as it is.
class FatalError : public std::runtime_error {
public:
    explicit FatalError(const std::string& message) : std::runtime_error(message) {}

    // The message with " (result was XXXX: meaning)" appended, for a loader's two result bytes.
    static std::string with_result_text(const std::string& message, uint8_t status, uint8_t error);
    // The error for a loader's result code: NANDProgramFailed for 0xCA00, NANDEraseFailed for
    // 0xCB00, a plain FatalError otherwise. Rethrow it with std::rethrow_exception.
    static std::exception_ptr WithResult(const std::string& message, uint8_t status, uint8_t error);
    [[noreturn]] static void throw_with_result(const std::string& message, uint8_t status,
                                               uint8_t error);
};

// The ROM loader cannot do this; only the stub (or a newer ROM) can.
class NotImplementedInROMError : public FatalError {
public:
    NotImplementedInROMError(const std::string& chip_name, const std::string& function_name)
        : FatalError(chip_name + " ROM does not support function " + function_name + ".") {}
};

// The chip model has no such feature.
class NotSupportedError : public FatalError {
public:
    NotSupportedError(const std::string& chip_name, const std::string& what)
        : FatalError(what + " is not supported by " + chip_name + ".") {}
};

class NANDProgramFailed : public FatalError {
public:
    using FatalError::FatalError;
};

class NANDEraseFailed : public FatalError {
public:
    using FatalError::FatalError;
};

// The loader rejected a command as invalid. Not a FatalError: connection and detection catch it
// to recognise Secure Download Mode and loaders without the security-info command.
class UnsupportedCommandError : public std::runtime_error {
public:
    UnsupportedCommandError(bool secure_download_mode, uint8_t op);
    uint8_t op() const { return op_; }

private:
    uint8_t op_;
};

// A failure of the serial-port layer (exit code 1).
class SerialError : public std::runtime_error {
public:
    explicit SerialError(const std::string& message, int os_errno = 0)
        : std::runtime_error(message), errno_(os_errno) {}
    int os_errno() const { return errno_; }

private:
    int errno_;
};

// The chip's packet stream ended in a way the framing did not turn into a FatalError.
class StreamEndedError : public std::runtime_error {
public:
    explicit StreamEndedError(const std::string& where) : std::runtime_error(where) {}
};

// The user pressed Ctrl-C; the run ends after its teardown.
class KeyboardInterrupt : public std::exception {
public:
    const char* what() const noexcept override { return "Run cancelled by user."; }
};

// A request to end the process with an exit code (a usage error, a bad environment value).
// The message, if any, has already been printed or is printed by _main.
class ExitRequest : public std::exception {
public:
    explicit ExitRequest(int code, std::string message = {})
        : code_(code), message_(std::move(message)) {}
    int code() const { return code_; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    int code_;
    std::string message_;
};

}  // namespace zelkor
