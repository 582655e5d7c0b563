// The base loader's answers to the operations the chip models override.
#include <fmt/format.h>

#include <cmath>

#include "zelkor/errors.h"
#include "zelkor/loader.h"
#include "zelkor/logger.h"

namespace zelkor {

// Packs both parts into one number, so version 3.1 becomes 301. A model has to override both
// getters, as the base versions throw.
uint32_t ORVLoader::get_chip_revision() {
    return get_major_chip_version() * 100 + get_minor_chip_version();
}

// The base answers use two errors: NotImplementedInROMError here and in similar getters, and
// NotSupportedError for features such as flash voltage or SPI pads.
uint32_t ORVLoader::get_major_chip_version() {
    throw NotImplementedInROMError(std::string(chip_name()), "get_major_chip_version");
}

uint32_t ORVLoader::get_minor_chip_version() {
    throw NotImplementedInROMError(std::string(chip_name()), "get_minor_chip_version");
}

std::optional<Bytes> ORVLoader::read_mac(const std::string&) {
    throw NotImplementedInROMError(std::string(chip_name()), "read_mac");
}

// A model without a clock divider register cannot be measured. One without XTAL_CLK_DIVIDER is
// treated as having a divider of 1.
int ORVLoader::get_crystal_freq() {
    if (!def().UART_CLKDIV_REG)
        throw NotSupportedError(std::string(chip_name()), "Reading crystal frequency");
    return estimate_crystal_freq(*def().UART_CLKDIV_REG, def().XTAL_CLK_DIVIDER.value_or(1));
}

int ORVLoader::estimate_crystal_freq(uint32_t uart_clkdiv_reg, uint32_t xtal_clk_divider) {
    // The ROM measured the host's baud rate and set this divider from its own clock.
    const uint32_t divider = read_reg(uart_clkdiv_reg) & def().UART_CLKDIV_MASK;
    // Baud rate times divider gives the clock in Hz: 115200 Bd with divider 347 is about 39.97
    // MHz. A clock divider of 0 is replaced by 1 to avoid dividing by zero.
    const double estimate =
        double(port_->baudrate()) * divider / 1e6 / double(xtal_clk_divider ? xtal_clk_divider : 1);
    // Picks the nominal crystal: above 45 gives 48, above 33 gives 40, the rest 26. An estimate of
    // 39.97 becomes 40 quietly, while 36.06 also becomes 40 but is more than 1 MHz off and logs a
    // warning. The nominal value is returned either way.
    const int normalised = estimate > 45 ? 48 : estimate > 33 ? 40 : 26;
    if (std::fabs(normalised - estimate) > 1)
        log.warning(
            fmt::format("Detected crystal freq {:.2f} MHz is quite different to "
                        "normalized freq {} MHz. Unsupported crystal in use?",
                        estimate, normalised));
    return normalised;
}

uint32_t ORVLoader::chip_id() {
    throw NotSupportedError(std::string(chip_name()), "Function chip_id");
}

uint32_t ORVLoader::get_flash_crypt_config() {
    throw NotImplementedInROMError(std::string(chip_name()), "get_flash_crypt_config");
}

bool ORVLoader::is_flash_encryption_key_valid() {
    throw NotSupportedError(std::string(chip_name()), "Flash encryption");
}

void ORVLoader::get_flash_voltage() {
    throw NotSupportedError(std::string(chip_name()), "Reading flash voltage");
}

void ORVLoader::override_vddsdio(const std::string&) {
    throw NotSupportedError(std::string(chip_name()), "Overriding VDDSDIO");
}

void ORVLoader::check_spi_connection(const std::array<int, 5>&) {
    throw NotSupportedError(std::string(chip_name()), "Setting --spi-connection");
}

std::array<int, 5> ORVLoader::get_chip_spi_pads() {
    throw NotSupportedError(std::string(chip_name()), "Reading chip SPI pad config");
}

Bytes ORVLoader::read_flash_slow(uint32_t, uint32_t, const ProgressFn&) {
    throw NotImplementedInROMError(std::string(chip_name()), "read_flash_slow");
}

}  // namespace zelkor
