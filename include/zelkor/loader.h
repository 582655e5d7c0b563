// ORVLoader: the host end of the serial bootloader link, and the base of every chip class.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "zelkor/chip_def.h"
#include "zelkor/serial_port.h"

namespace zelkor {

using Bytes = std::vector<uint8_t>;

// Command opcodes (ORV_CMDS).
namespace cmd {
inline constexpr uint8_t FLASH_BEGIN = 0x02;
inline constexpr uint8_t FLASH_DATA = 0x03;
inline constexpr uint8_t FLASH_END = 0x04;
inline constexpr uint8_t MEM_BEGIN = 0x05;
inline constexpr uint8_t MEM_END = 0x06;
inline constexpr uint8_t MEM_DATA = 0x07;
inline constexpr uint8_t SYNC = 0x08;
inline constexpr uint8_t WRITE_REG = 0x09;
inline constexpr uint8_t READ_REG = 0x0A;
inline constexpr uint8_t SPI_SET_PARAMS = 0x0B;
inline constexpr uint8_t SPI_ATTACH = 0x0D;
inline constexpr uint8_t READ_FLASH_SLOW = 0x0E;
inline constexpr uint8_t CHANGE_BAUDRATE = 0x0F;
inline constexpr uint8_t FLASH_DEFL_BEGIN = 0x10;
inline constexpr uint8_t FLASH_DEFL_DATA = 0x11;
inline constexpr uint8_t FLASH_DEFL_END = 0x12;
inline constexpr uint8_t SPI_FLASH_MD5 = 0x13;
inline constexpr uint8_t GET_SECURITY_INFO = 0x14;
inline constexpr uint8_t ERASE_FLASH = 0xD0;
inline constexpr uint8_t ERASE_REGION = 0xD1;
inline constexpr uint8_t READ_FLASH = 0xD2;
inline constexpr uint8_t RUN_USER_CODE = 0xD3;
inline constexpr uint8_t FLASH_ENCRYPT_DATA = 0xD4;
inline constexpr uint8_t SPI_NAND_ATTACH = 0xD5;
inline constexpr uint8_t SPI_NAND_READ_SPARE = 0xD6;
inline constexpr uint8_t SPI_NAND_WRITE_SPARE = 0xD7;
inline constexpr uint8_t SPI_NAND_READ_FLASH = 0xD8;
inline constexpr uint8_t SPI_NAND_WRITE_FLASH_BEGIN = 0xD9;
inline constexpr uint8_t SPI_NAND_WRITE_FLASH_DATA = 0xDA;
inline constexpr uint8_t SPI_NAND_ERASE_FLASH = 0xDB;
inline constexpr uint8_t SPI_NAND_ERASE_REGION = 0xDC;
inline constexpr uint8_t SPI_NAND_READ_PAGE_DEBUG = 0xDD;
inline constexpr uint8_t SPI_NAND_WRITE_FLASH_END = 0xDE;

// The command's name for trace lines ("READ_REG"), or "UNKNOWN".
const char* name(uint8_t op);
}  // namespace cmd

inline constexpr int STATUS_BYTES_LENGTH = 2;
inline constexpr uint32_t NAND_PAGES_PER_BLOCK = 64;
inline constexpr uint32_t NAND_BLOCK_SIZE = 0x20000;
// A frame longer than this is not a loader's answer but a runaway stream.
inline constexpr std::size_t MAX_FRAME_LENGTH = 64 * 1024;

// Security information as GET_SECURITY_INFO reports it.
struct SecurityInfo {
    uint32_t flags = 0;
    uint8_t flash_crypt_cnt = 0;
    std::vector<uint8_t> key_purposes;
    std::optional<uint32_t> chip_id;
    std::optional<uint32_t> api_version;
};

// Values read once per connection; a stub loader made from a loader shares them.
struct LoaderCache {
    std::optional<uint32_t> flash_id;
    std::optional<uint16_t> usb_vid;
    std::optional<uint16_t> usb_pid;
    std::optional<SecurityInfo> security_info;
};

class SlipReader;

// A deferred hex dump: the text is built only when a trace line is printed.
struct HexFormatter {
    const uint8_t* data;
    std::size_t size;
    bool auto_split = true;
    HexFormatter(const uint8_t* d, std::size_t n, bool split = true) : data(d), size(n), auto_split(split) {}
    explicit HexFormatter(const Bytes& b, bool split = true) : data(b.data()), size(b.size()), auto_split(split) {}
    std::string str() const;
};

using PortArg = std::variant<std::string, std::shared_ptr<SerialPort>>;

class ORVLoader {
public:
    // Opens the port (a name or URL), or takes over an already open port object.
    explicit ORVLoader(PortArg port = std::string("/dev/ttyUSB0"), uint32_t baud = 115200,
                       bool trace_enabled = false);
    virtual ~ORVLoader();
    ORVLoader(const ORVLoader&) = delete;
    ORVLoader& operator=(const ORVLoader&) = delete;

    // The resolved class constants of this loader's chip class.
    virtual const ChipDef& def() const { return BASE_CHIP_DEF; }
    std::string_view chip_name() const { return def().CHIP_NAME; }

    // --- framing and trace ---
    // Frames and escapes one packet and writes it in one write.
    void write(const Bytes& packet);
    // The next complete, unescaped packet.
    Bytes read();
    void trace(const std::string& message, bool newline = false);
    bool trace_enabled() const { return trace_enabled_; }

    // --- command exchange ---
    struct Response {
        uint32_t value = 0;
        Bytes data;
    };
    // Sends one command (unless op is absent) and returns the matching response, or nothing
    // when no response is awaited.
    std::optional<Response> command(std::optional<uint8_t> op = std::nullopt,
                                    const Bytes& data = {}, uint32_t chk = 0,
                                    bool wait_response = true,
                                    std::optional<double> timeout = std::nullopt);
    // Sends one command and checks its status bytes. Returns the value field, or with
    // resp_data_len > 0 the first resp_data_len data bytes.
    struct Checked {
        uint32_t value = 0;
        Bytes data;
    };
    Checked check_command(const std::string& op_description, std::optional<uint8_t> op = std::nullopt,
                          const Bytes& data = {}, uint32_t chk = 0, std::size_t resp_data_len = 0,
                          std::optional<double> timeout = std::nullopt);
    // Discards everything waiting and replaces the packet reader.
    void flush_input();
    // The synchronisation handshake; sets sync_stub_detected when a stub answers.
    void sync();
    // Brings the chip into its loader (reset, boot-message check, sync with retries).
    virtual void connect(const std::string& mode = "default-reset", int attempts = 7,
                         bool detecting = false, bool warnings = true);

    static uint32_t checksum(const uint8_t* data, std::size_t size, uint32_t state = 0xEF);
    static uint32_t checksum(const Bytes& data, uint32_t state = 0xEF) {
        return checksum(data.data(), data.size(), state);
    }

    // The port as it was named when opened.
    const std::string& serial_port() const { return port_name_; }
    SerialPort& port() { return *port_; }
    const std::shared_ptr<SerialPort>& port_ptr() const { return port_; }
    std::shared_ptr<LoaderCache>& cache() { return cache_; }

    // Run-time flags.
    bool IS_STUB = false;
    bool secure_download_mode = false;
    bool stub_is_disabled = false;
    bool sync_stub_detected = false;

    // Fails with NotImplementedInROMError unless this loader is a stub.
    void stub_function_only(const std::string& function) const;
    // Fails with NotImplementedInROMError on the ORV10 ROM.
    void stub_and_orv20_function_only(const std::string& function) const;

protected:
    std::shared_ptr<SerialPort> port_;
    std::string port_name_;
    std::unique_ptr<SlipReader> reader_;
    std::shared_ptr<LoaderCache> cache_;
    bool trace_enabled_ = false;
    std::optional<double> last_trace_;
    std::optional<double> command_deadline_;
};

// Seconds per MB (1000000 bytes) scaled by size, never below DEFAULT_TIMEOUT.
double timeout_per_mb(double seconds_per_mb, uint64_t size_bytes);

}  // namespace zelkor
