// ORVLoader: the host end of the serial bootloader link, and the base of every chip class.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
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
    // Each flag name of SECURITY_INFO_FLAG_MAP with whether its bit is set, in table order.
    std::vector<std::pair<std::string_view, bool>> parsed_flags;

    // Whether the named flag is set (false for a name that is not a flag).
    bool flag(std::string_view name) const;
};

// The security flag bits GET_SECURITY_INFO reports, in bit order.
struct SecurityFlag {
    uint32_t mask;
    std::string_view name;
};
extern const std::array<SecurityFlag, 11> SECURITY_INFO_FLAG_MAP;

// A half-open address range [start, end).
struct AddressRange {
    uint32_t start = 0;
    uint32_t end = 0;
};

// Called with (bytes done, total bytes, offset) while a transfer runs.
using ProgressFn = std::function<void(uint64_t done, uint64_t total, uint32_t offset)>;

// Values read once per connection; a stub loader made from a loader shares them.
struct LoaderCache {
    std::optional<uint32_t> flash_id;
    std::optional<uint16_t> usb_vid;
    std::optional<uint16_t> usb_pid;
    std::optional<SecurityInfo> security_info;
};

class SlipReader;
class ResetStrategy;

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
    // --- connection ---
    // Brings the chip into its loader: resets it as `mode` says, reads its boot messages and
    // synchronises, up to `attempts` times (0 or less: no limit). Unless `detecting`, then
    // checks that the chip is this loader's model and runs _post_connect. A failure closes the
    // port and raises FatalError "Failed to connect to {chip name}: {reason}".
    virtual void connect(const std::string& mode = "default-reset", int attempts = 7,
                         bool detecting = false, bool warnings = true);
    // One attempt with one strategy; the error text of a failed attempt, or nothing.
    std::optional<std::string> _connect_attempt(ResetStrategy& reset_strategy,
                                                const std::string& mode = "default-reset");
    // The strategies the attempts cycle through for this port and mode.
    std::vector<std::unique_ptr<ResetStrategy>> _construct_reset_strategy_sequence(
        const std::string& mode);
    // Reads the security information or the magic value and compares them with this model.
    void _check_chip(bool warnings);

    // The port's USB vendor and product IDs from the host's port list; cached once found.
    std::pair<std::optional<uint16_t>, std::optional<uint16_t>> get_usb_vid_pid();
    // The port is the chip's own USB-Serial/JTAG port.
    bool uses_usb_jtag_serial();
    // The port is the chip's own USB-OTG port (product ID = the chip's IMAGE_CHIP_ID).
    bool uses_usb_otg();
    // The port's adapter drives DTR from RTS/CTS handshaking (HARDWARE_FLOW_CONTROL_VID_PIDS).
    bool uses_hardware_flow_control();
    // "USB-Serial/JTAG", "USB-OTG" or nothing.
    std::optional<std::string> get_usb_mode();

    // --- registers and RAM ---
    uint32_t read_reg(uint32_t addr, std::optional<double> timeout = std::nullopt);
    // Writes the bits of `mask`; the loader waits delay_us after the write, and with
    // delay_after_us > 0 waits that long again before it answers.
    void write_reg(uint32_t addr, uint32_t value, uint32_t mask = 0xFFFFFFFF, uint32_t delay_us = 0,
                   uint32_t delay_after_us = 0);
    // Replaces the bits of `mask` with new_val shifted to the mask's lowest bit; returns the word
    // written.
    uint32_t update_reg(uint32_t addr, uint32_t mask, uint32_t new_val);
    // RAM download: announces `size` bytes in `blocks` blocks of `blocksize` at `offset`.
    // On a stub loader a range overlapping the stub's own memory is refused before anything
    // is sent.
    void mem_begin(uint32_t size, uint32_t blocks, uint32_t blocksize, uint32_t offset);
    void mem_block(const Bytes& data, uint32_t seq);
    // Ends the download and jumps to `entrypoint` (0: stay in the loader).
    void mem_finish(uint32_t entrypoint = 0);
    // The address ranges the running stub occupies; empty for a ROM loader.
    virtual std::vector<AddressRange> stub_resident_ranges() { return {}; }
    // Leaves the loader for the program in flash (reboot: restart the chip instead).
    void run(bool reboot = false);
    // The first MEMORY_MAP region of that name.
    std::optional<AddressRange> get_memory_region(std::string_view name) const;

    // --- flash session start and end (used here to leave the loader) ---
    // Announces a flash write of `size` bytes at `offset`; returns the block count.
    virtual uint32_t flash_begin(uint32_t size, uint32_t offset, bool encrypted_write = false,
                                 bool logging = true);
    virtual void flash_finish(bool reboot = false, std::optional<double> timeout = std::nullopt);

    // --- restarting the chip ---
    // The chip model's reset into its program after a command; the base pulses RTS.
    virtual void hard_reset();
    // The base loader's hard reset: the configured custom hard-reset sequence, or an RTS pulse
    // (the longer one for a chip's own USB port).
    void rts_hard_reset(bool uses_usb = false);
    // ROM: runs the flash program (or nothing when staying); stub: reboots into the ROM loader
    // when staying; leaving a stub for the program works only on ORV10.
    void soft_reset(bool stay_in_bootloader);
    // Resets through the RTC watchdog where the model can; the base falls back to the RTS
    // pulse of rts_hard_reset, never to a model's own hard_reset.
    virtual void watchdog_reset();
    // The model's work after identification (watchdogs, block sizes, flash power).
    virtual void _post_connect() {}

    // --- chip identity (every model supplies its own) ---
    virtual uint32_t get_chip_revision();
    virtual uint32_t get_major_chip_version();
    virtual uint32_t get_minor_chip_version();
    // "BASE_MAC", "EUI64" or "MAC_EXT"; nothing when the chip has no address of that type.
    virtual std::optional<Bytes> read_mac(const std::string& mac_type = "BASE_MAC");
    virtual std::string get_chip_description() { return {}; }
    virtual std::vector<std::string> get_chip_features() { return {}; }
    // Crystal frequency in MHz.
    virtual int get_crystal_freq();
    virtual uint32_t chip_id();

    // --- security state from the eFuses (the models override) ---
    virtual bool get_secure_boot_enabled() { return false; }
    virtual bool get_secure_boot_v1_enabled() { return false; }
    virtual bool get_flash_encryption_enabled() { return false; }
    virtual bool uses_key_manager_for_flash_encryption() { return false; }
    virtual bool get_encrypted_download_disabled() { return false; }
    virtual uint32_t get_flash_crypt_config();
    virtual bool is_flash_encryption_key_valid();
    // GET_SECURITY_INFO, read once per connection unless cache is false.
    const SecurityInfo& get_security_info(bool cache = true);
    // The chip ID of the security information; FatalError when the answer carried none.
    uint32_t get_chip_id();

    // --- link and flash hooks of the models ---
    virtual void get_flash_voltage();
    virtual void override_vddsdio(const std::string& new_voltage);
    // Five GPIO numbers: CLK, Q, D, HD, CS.
    virtual void check_spi_connection(const std::array<int, 5>& spi_connection);
    virtual std::array<int, 5> get_chip_spi_pads();
    virtual uint32_t get_erase_size(uint32_t offset, uint32_t size) { (void)offset; return size; }
    virtual Bytes read_flash_slow(uint32_t offset, uint32_t length, const ProgressFn& progress_fn);
    // 0 (quad), 1 (octal) or nothing.
    virtual std::optional<int> flash_type() { return std::nullopt; }
    virtual void change_baud(uint32_t baud);

    // Block sizes in force: the model's constants unless a USB-OTG port shrank them.
    uint32_t ram_block() const { return ram_block_.value_or(def().ORV_RAM_BLOCK); }
    uint32_t flash_write_size() const { return flash_write_size_.value_or(def().FLASH_WRITE_SIZE); }
    void set_ram_block(uint32_t size) { ram_block_ = size; }
    void set_flash_write_size(uint32_t size) { flash_write_size_ = size; }
    // Marks the loader as running over RFC 2217 (its attempts keep pending input).
    bool uses_rfc2217() const { return uses_rfc2217_ || def().USES_RFC2217; }
    void set_uses_rfc2217(bool on) { uses_rfc2217_ = on; }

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
    std::optional<uint32_t> ram_block_;
    std::optional<uint32_t> flash_write_size_;
    bool uses_rfc2217_ = false;

    // The crystal estimate from the UART divider the ROM set when it measured the baud rate.
    int estimate_crystal_freq(uint32_t uart_clkdiv_reg, uint32_t xtal_clk_divider);
    // The RTC watchdog reset with this model's registers: the chip restarts when it fires.
    void rtc_watchdog_reset();
    // On the chip's own USB-Serial/JTAG port: switches the RTC watchdog off and lets the super
    // watchdog feed itself, so a long exchange is not cut short by a reset.
    void disable_rtc_watchdogs();
    // True when the boot strap selects download boot (strap bit clear) and the force-download
    // bit is clear: a pulse on RTS would not leave download mode, a watchdog reset does.
    bool usb_otg_strapped_for_download();
};

// Seconds per MB (1000000 bytes) scaled by size, never below DEFAULT_TIMEOUT.
double timeout_per_mb(double seconds_per_mb, uint64_t size_bytes);

}  // namespace zelkor
