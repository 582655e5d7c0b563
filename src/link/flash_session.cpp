// Opening and closing a flash download, and the baud-rate change.
#include <fmt/format.h>

#include "link/timeouts.h"
#include "util/helpers.h"
#include "zelkor/errors.h"
#include "zelkor/loader.h"
#include "zelkor/logger.h"

namespace zelkor {

uint32_t ORVLoader::flash_begin(uint32_t size, uint32_t offset, bool encrypted_write,
                                bool logging) {
    const uint32_t block_size = flash_write_size();
    const uint32_t num_blocks = uint32_t(div_roundup(size, block_size));
    const uint32_t erase_size = get_erase_size(offset, size);
    // The ROM erases the whole area before it answers.
    const double timeout =
        IS_STUB ? DEFAULT_TIMEOUT() : timeout_per_mb(ERASE_REGION_TIMEOUT_PER_MB(), size);
    Bytes data;
    put_le32(data, erase_size);
    put_le32(data, num_blocks);
    put_le32(data, block_size);
    put_le32(data, offset);
    // The two oldest ROMs know no encrypted-write word.
    const bool old_rom = !IS_STUB && (chip_name() == "ORV10" || chip_name() == "ORV20");
    if (!old_rom) put_le32(data, encrypted_write ? 1 : 0);
    const double start = monotonic_seconds();
    check_command("enter flash download mode", cmd::FLASH_BEGIN, data, 0, 0, timeout);
    if (size != 0 && !IS_STUB && logging)
        log.print(fmt::format("Took {:.2f}s to erase flash block.", monotonic_seconds() - start));
    return num_blocks;
}

void ORVLoader::flash_finish(bool reboot, std::optional<double> timeout) {
    Bytes data;
    put_le32(data, reboot ? 0 : 1);
    check_command("leave flash download mode", cmd::FLASH_END, data, 0, 0, timeout);
}

void ORVLoader::change_baud(uint32_t baud) {
    stub_and_orv20_function_only("change_baud");
    log.print(fmt::format("Changing baud rate to {}...", baud));
    Bytes data;
    put_le32(data, baud);
    put_le32(data, IS_STUB ? port_->baudrate() : 0);
    // Only an answer is needed; it arrives at the old rate, so the port switches after it.
    command(cmd::CHANGE_BAUDRATE, data);
    log.print("Changed.");
    try {
        port_->set_baudrate(baud);
    } catch (const std::exception&) {
        throw FatalError(
            fmt::format("Failed to set baud rate {}. The driver may not support this rate.", baud));
    }
    sleep_seconds(0.05);
    flush_input();
}

}  // namespace zelkor
