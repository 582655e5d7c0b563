// The device-side loader: the ROM bootloader's command set and, once an uploaded stub image has
// been entered, the stub flasher's. It turns one received packet into the frames to send back,
// their timing, and what the chip does next (jump, reboot, change rate).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/address_space.h"
#include "sim/bytes.h"
#include "sim/chip_data.h"
#include "sim/efuse.h"
#include "sim/options.h"
#include "sim/spi_flash.h"
#include "sim/stub_image.h"

namespace zelkor::sim {

// Opcodes of the commands.
enum Op : uint8_t {
    FLASH_BEGIN = 0x02,
    FLASH_DATA = 0x03,
    FLASH_END = 0x04,
    MEM_BEGIN = 0x05,
    MEM_END = 0x06,
    MEM_DATA = 0x07,
    SYNC = 0x08,
    WRITE_REG = 0x09,
    READ_REG = 0x0A,
    SPI_SET_PARAMS = 0x0B,
    SPI_ATTACH = 0x0D,
    READ_FLASH_SLOW = 0x0E,
    CHANGE_BAUDRATE = 0x0F,
    FLASH_DEFL_BEGIN = 0x10,
    FLASH_DEFL_DATA = 0x11,
    FLASH_DEFL_END = 0x12,
    SPI_FLASH_MD5 = 0x13,
    GET_SECURITY_INFO = 0x14,
    ERASE_FLASH = 0xD0,
    ERASE_REGION = 0xD1,
    READ_FLASH = 0xD2,
    RUN_USER_CODE = 0xD3,
};

// Failures a loader reports, each mapped to the ROM's or the stub's two result bytes.
enum class Failure {
    BadFormat,
    BadChecksum,
    BadBlockSize,
    MissingBlock,
    ExtraBlock,
    NotActive,
    BadRamAddress,
    BadRamSize,
    FlashWrite,
    FlashRead,
    ReadLength,
    Inflate,
    InflateCheck,
    NotEnoughData,
    TooMuchData,
    BadParameter,
};

struct Outcome {
    struct Frame {
        Bytes packet;  // unframed
        double at_s;   // seconds after the packet was taken in
    };
    enum class Next { Stay, RunFlash, Reboot, RebootToLoader, StartStub, RunRam, Crash };

    std::vector<Frame> frames;
    double busy_s = 0;                 // no further packet is taken in before this
    std::optional<uint32_t> new_baud;  // the UART switches after the frames have gone
    Next next = Next::Stay;
    std::string crash_cause;
};

class Loader {
  public:
    Loader(const ChipModel& chip, const SimOptions& options, AddressSpace& memory,
           SpiNorFlash& flash);
    ~Loader();

    // Back to a freshly booted ROM loader.
    void reset();
    void start_stub(const StubStart& start);
    bool is_stub() const { return is_stub_; }
    bool streaming() const { return read_.active; }
    const std::vector<uint8_t>& plugin_opcodes() const { return plugin_opcodes_; }

    // Handles one packet; `uart_baud` is the rate the chip's UART runs at now.
    Outcome handle(ByteView packet, uint32_t uart_baud);

  private:
    struct Request {
        uint8_t op;
        uint32_t checksum;
        ByteView data;
    };
    struct MemSession {
        bool active = false;
        uint32_t size = 0, blocks = 0, block_size = 0, addr = 0, next_seq = 0, received = 0;
    };
    struct FlashSession;
    struct ReadStream {
        bool active = false;
        uint32_t offset = 0, length = 0, packet = 0, max_unacked = 0, sent = 0, acked = 0;
    };

    Outcome dispatch(const Request& r, uint32_t uart_baud);
    bool supports(uint8_t op) const;
    bool refused_in_secure_download(uint8_t op) const;

    Outcome answer(const Request& r, uint32_t value = 0, ByteView data = {});
    Outcome fail(const Request& r, Failure f);
    Outcome invalid(const Request& r);
    Bytes response(uint8_t op, uint32_t value, ByteView data, uint8_t status, uint8_t error) const;

    Outcome sync(const Request& r);
    Outcome read_reg(const Request& r);
    Outcome write_reg(const Request& r);
    Outcome mem_begin(const Request& r);
    Outcome mem_data(const Request& r);
    Outcome mem_end(const Request& r);
    Outcome security_info(const Request& r);
    Outcome spi_attach(const Request& r);
    Outcome spi_set_params(const Request& r);
    Outcome change_baud(const Request& r);
    Outcome jump(uint32_t entry, Outcome out);

    // Flash commands (loader_flash.cpp).
    Outcome flash_begin(const Request& r, bool compressed);
    Outcome flash_data(const Request& r);
    Outcome flash_defl_data(const Request& r);
    Outcome flash_end(const Request& r);
    Outcome flash_md5(const Request& r);
    Outcome read_flash_slow(const Request& r);
    Outcome read_flash(const Request& r);
    Outcome read_ack(ByteView packet);
    Outcome erase_flash(const Request& r);
    Outcome erase_region(const Request& r);
    Outcome run_user_code(const Request& r);
    static bool block_format_ok(const Request& r);
    std::optional<Failure> check_block(const Request& r, uint32_t block_size, uint32_t next_seq,
                                       bool& duplicate) const;
    void stream_packets(Outcome& out);
    double write_flash(uint64_t addr, ByteView data);
    bool in_flash(uint64_t addr, uint64_t size) const;

    const ChipModel& chip_;
    const SimOptions& options_;
    AddressSpace& memory_;
    SpiNorFlash& flash_;
    SecuritySummary security_;

    bool is_stub_ = false;
    unsigned stub_generation_ = 0;
    std::vector<uint8_t> plugin_opcodes_;
    MemSession mem_;
    std::vector<Upload> uploads_;
    std::unique_ptr<FlashSession> flash_session_;
    ReadStream read_;
    uint64_t param_flash_size_;
    uint32_t spi_attach_arg_ = 0;
};

}  // namespace zelkor::sim
