// Watchdog resets and watchdog taming, with the registers of the loader's chip model.
#include "link/link_sleep.h"
#include "zelkor/errors.h"
#include "zelkor/loader.h"
#include "zelkor/logger.h"

namespace zelkor {

namespace {

// Fires after this many slow-clock ticks, resetting the whole chip.
constexpr uint32_t WDT_TIMEOUT_TICKS = 2000;
// Enabled, system-reset stage, flash-boot mode protection.
constexpr uint32_t WDT_CONFIG0_RESET = 0xD0000102;

// Unwraps a register address, key or mask that a chip model may lack. Throwing with the register's
// name keeps a missing entry from turning into an access at a wrong address.
uint32_t reg(const std::optional<uint32_t>& value, const char* name, const ChipDef& def) {
    if (!value)
        throw NotSupportedError(std::string(def.CHIP_NAME), std::string("Register ") + name);
    return *value;
}

}  // namespace

void ORVLoader::rtc_watchdog_reset() {
    const ChipDef& d = def();
    log.print("Hard resetting with a watchdog...");
    // The key must be in the protect register before the configuration writes, and the zero
    // written at the end takes it out again.
    const uint32_t protect = reg(d.RTC_CNTL_WDTWPROTECT_REG, "RTC_CNTL_WDTWPROTECT_REG", d);
    write_reg(protect, reg(d.RTC_CNTL_WDT_WKEY, "RTC_CNTL_WDT_WKEY", d));
    // The timeout goes in before the enabling write below, so the countdown starts with the
    // intended length.
    write_reg(reg(d.RTC_CNTL_WDTCONFIG1_REG, "RTC_CNTL_WDTCONFIG1_REG", d), WDT_TIMEOUT_TICKS);
    write_reg(reg(d.RTC_CNTL_WDTCONFIG0_REG, "RTC_CNTL_WDTCONFIG0_REG", d), WDT_CONFIG0_RESET);
    write_reg(protect, 0);
    // Leaves time for the watchdog to fire before the caller goes on.
    link_sleep(0.5);
}

void ORVLoader::disable_rtc_watchdogs() {
    // On another kind of port this returns before any register is looked up or written.
    if (!uses_usb_jtag_serial()) return;
    const ChipDef& d = def();
    const uint32_t protect = reg(d.RTC_CNTL_WDTWPROTECT_REG, "RTC_CNTL_WDTWPROTECT_REG", d);
    write_reg(protect, reg(d.RTC_CNTL_WDT_WKEY, "RTC_CNTL_WDT_WKEY", d));
    write_reg(reg(d.RTC_CNTL_WDTCONFIG0_REG, "RTC_CNTL_WDTCONFIG0_REG", d), 0);
    write_reg(protect, 0);

    const uint32_t swd_protect = reg(d.RTC_CNTL_SWD_WPROTECT_REG, "RTC_CNTL_SWD_WPROTECT_REG", d);
    const uint32_t swd_conf = reg(d.RTC_CNTL_SWD_CONF_REG, "RTC_CNTL_SWD_CONF_REG", d);
    write_reg(swd_protect, reg(d.RTC_CNTL_SWD_WKEY, "RTC_CNTL_SWD_WKEY", d));
    // Reads the register first so that only the auto-feed bit is added and the other settings
    // survive. This watchdog is fed automatically, whereas the one above is switched off.
    write_reg(swd_conf, read_reg(swd_conf) |
                            reg(d.RTC_CNTL_SWD_AUTO_FEED_EN, "RTC_CNTL_SWD_AUTO_FEED_EN", d));
    write_reg(swd_protect, 0);
}

bool ORVLoader::usb_otg_strapped_for_download() {
    const ChipDef& d = def();
    const uint32_t strap = read_reg(reg(d.GPIO_STRAP_REG, "GPIO_STRAP_REG", d));
    const uint32_t option1 = read_reg(reg(d.RTC_CNTL_OPTION1_REG, "RTC_CNTL_OPTION1_REG", d));
    // Both masked values must be zero: a set force-download bit gives false even when the strap
    // bits read zero.
    return (strap & reg(d.GPIO_STRAP_SPI_BOOT_MASK, "GPIO_STRAP_SPI_BOOT_MASK", d)) == 0 &&
           (option1 &
            reg(d.RTC_CNTL_FORCE_DOWNLOAD_BOOT_MASK, "RTC_CNTL_FORCE_DOWNLOAD_BOOT_MASK", d)) == 0;
}

}  // namespace zelkor
