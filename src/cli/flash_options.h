// The option families that several commands share (flash size, mode and frequency; SPI
// connection; flash type; the NAND-only command wrapper) and the flash-range check.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli/command.h"
#include "zelkor/loader.h"

namespace zelkor {

// Choices of the flash options, without "keep" and "detect".
extern const std::vector<std::string> FLASH_FREQ_CHOICES;
extern const std::vector<std::string> FLASH_MODE_CHOICES;
extern const std::vector<std::string> FLASH_SIZE_CHOICES;

// The values of the three flash options.
struct FlashOptions {
    std::string flash_freq_text;  // empty: no frequency (neither given, nor ZELKOR_FF, nor keep)
    std::string flash_mode;
    std::string flash_size;

    std::optional<std::string> flash_freq() const {
        if (flash_freq_text.empty()) return std::nullopt;
        return flash_freq_text;
    }
};

// --spi-connection / -sc: SPI, HSPI or five pins; stored as the canonical text.
CLI::Option* add_spi_connection_arg(CommandBuilder& b, std::optional<std::string>& value);

// The hidden --flash-type / -ft (nor or nand); nand puts the "nand" plugin into the run.
CLI::Option* add_flash_type_arg(CommandBuilder& b, std::string& value);

// --flash-freq, --flash-mode (unless size_only) and --flash-size, in the "Flash options" panel,
// with their ZELKOR_FF, ZELKOR_FM and ZELKOR_FS defaults.
void add_spi_flash_options(CommandBuilder& b, FlashOptions& values, bool allow_keep = false,
                           bool auto_detect = false, bool size_only = false);

// NAND needs the pins spelt out: a usage error when flash_type is nand without --spi-connection.
void _require_spi_connection_for_nand(const std::string& flash_type,
                                      const std::optional<std::string>& spi_connection);

// Wraps a hidden NAND-only command: --spi-connection is required and the "nand" plugin is used.
// The command must add --spi-connection itself.
CommandSpec nand_command(CommandSpec spec);

// Detects the attached flash's size text ("4MB"), or nothing when the flash ID is unknown.
using FlashSizeDetector = std::function<std::optional<std::string>(ORVLoader& orv)>;

// The range check of read-flash and erase-region: refuses a range past 16MB (except on the stub
// loaders of chips that map larger flash) and past the detected flash size.
void check_flash_size(ORVLoader& orv, uint64_t address, uint64_t size,
                      const FlashSizeDetector& detect_flash_size);

// The same check on plain facts: whether the 16MB limit applies, and the detected size text
// (ignored in Secure Download Mode, where nothing is detected).
void check_flash_size(uint64_t address, uint64_t size, bool limit_16mb,
                      const std::optional<std::string>& detected_size);

}  // namespace zelkor
