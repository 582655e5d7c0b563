// After connecting: is the chip the model this loader was made for?
#include <fmt/format.h>

#include "zelkor/errors.h"
#include "zelkor/loader.h"
#include "zelkor/logger.h"
#include "zelkor/targets.h"

namespace zelkor {
namespace {

// Skips models identified by a magic value, so their IMAGE_CHIP_ID cannot produce a false match.
// Returns null when no model fits.
const ChipDef* model_by_chip_id(uint32_t chip_id) {
    for (const ChipEntry& entry : ROM_LIST)
        if (!entry.def->USES_MAGIC_VALUE && entry.def->IMAGE_CHIP_ID == chip_id) return entry.def;
    return nullptr;
}

const ChipDef* model_by_magic(uint32_t magic) {
    for (const ChipEntry& entry : ROM_LIST)
        if (entry.def->USES_MAGIC_VALUE && entry.def->MAGIC_VALUE == magic) return entry.def;
    return nullptr;
}

}  // namespace

// Compares the chip with this loader's model by the best evidence available: the chip ID, else the
// magic register, else the fact that register reads are refused. A mismatch with a known model
// throws; with an unknown one it only warns.
void ORVLoader::_check_chip(bool warnings) {
    std::optional<uint32_t> chip_id;
    try {
        const SecurityInfo& info = get_security_info();
        // Stored before the chip ID is requested, so the mode is kept even if that request throws.
        secure_download_mode = info.flag("SECURE_DOWNLOAD_ENABLE");
        chip_id = get_chip_id();
    } catch (const UnsupportedCommandError&) {
        // Older ROMs have no security-info command.
    } catch (const FatalError&) {
        // An answer without a chip ID.
    }
    // A chip ID of 0 counts as none, which sends the check on to the magic register.
    if (chip_id == 0u) chip_id.reset();

    std::optional<uint32_t> magic;
    if (!chip_id && !secure_download_mode) {
        try {
            magic = read_reg(def().CHIP_DETECT_MAGIC_REG_ADDR);
        } catch (const UnsupportedCommandError&) {
            // Register reads refused: the chip is in Secure Download Mode.
            secure_download_mode = true;
        }
    }

    // From here on, no chip ID and no Secure Download Mode means that the register read succeeded,
    // so magic holds a value and may be dereferenced.
    const ChipDef& me = def();
    bool wrong = false;
    const ChipDef* identified = nullptr;
    std::string specifier;
    if (chip_id) {
        // A loader whose model is identified by magic value is wrong for any chip that reports an
        // ID, whatever its own IMAGE_CHIP_ID says.
        if (me.USES_MAGIC_VALUE || me.IMAGE_CHIP_ID != *chip_id) {
            wrong = true;
            identified = model_by_chip_id(*chip_id);
            specifier = fmt::format("(read chip ID {})", *chip_id);
        }
    } else if (!secure_download_mode) {
        if (!me.USES_MAGIC_VALUE || me.MAGIC_VALUE != *magic) {
            wrong = true;
            identified = model_by_magic(*magic);
            specifier = fmt::format("(read chip magic value 0x{:06x})", *magic);
        }
    } else if (me.CHIP_NAME != "ORV20-M1") {
        // Only ORV20-M1 answers security info without a chip ID and refuses register reads.
        wrong = true;
        if (const ChipEntry* m1 = find_chip("orv20m1")) identified = m1->def;
        specifier = "(in Secure Download Mode)";
    }
    if (!wrong) return;
    // Finding the real model stops the connection even when warnings are off.
    if (identified)
        throw FatalError(fmt::format("This chip is {}, not {}. Wrong chip argument?",
                                     identified->CHIP_NAME, me.CHIP_NAME));
    if (warnings)
        log.warning(
            fmt::format("This chip doesn't appear to be an {} {}. Probably it is "
                        "unsupported by this version of zelkor. Will attempt to continue "
                        "anyway.",
                        me.CHIP_NAME, specifier));
}

}  // namespace zelkor
