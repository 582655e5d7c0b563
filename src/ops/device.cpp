// The memory and device operations: RAM loading, memory words, running the flash program, MAC
// address, chip ID, version, and the end-of-command reset.
#include <fmt/format.h>

#include <fstream>

#include "util/helpers.h"
#include "zelkor/errors.h"
#include "zelkor/image.h"
#include "zelkor/logger.h"
#include "zelkor/ops.h"
#include "zelkor/version.h"

namespace zelkor {

namespace {

// Carries out the device commands on a loader that is already connected: loading an image to RAM,
// reading, writing and dumping memory, showing identity, and the closing reset. The functions
// borrow the loader by reference, talk to the chip through it and report through log, keeping no
// state between calls. Loader errors pass to the caller, except that chip_id answers a missing ID
// by printing the MAC address. Resetting is a separate step, reset_chip, which the other functions
// here do not call.
std::string addr_text(uint32_t value) {
    return fmt::format("{:#010x}", value);
}

// The text is empty only before the first byte, so colons fall between bytes: 0x0a, 0xff gives
// "0a:ff".
std::string mac_text(const Bytes& mac) {
    std::string out;
    for (uint8_t b : mac) out += fmt::format("{}{:02x}", out.empty() ? "" : ":", b);
    return out;
}

// The label and its colon are padded to 20 columns, so addresses under different labels line up.
void print_mac_line(const std::string& label, const Bytes& mac) {
    log.print(fmt::format("{:<20}{}", label + ":", mac_text(mac)));
}

}  // namespace

// Each segment is announced with mem_begin and followed by its blocks; mem_finish comes once,
// after the last segment, with the entry point.
void load_ram(ORVLoader& orv, const ImageSource& input) {
    SourceBytes source = get_bytes(input);
    // Parsed for the connected chip before anything is sent, so a file that fails to parse leaves
    // the chip's RAM untouched.
    const auto image = image::LoadFirmwareImage(orv.chip_name(), source.data);
    const std::string label = source.name ? "'" + *source.name + "'" : "image";
    const uint32_t block_size = orv.ram_block();

    log.stage();
    log.print(fmt::format("Loading {} to RAM...", label));
    const std::size_t count = image->segments.size();
    for (std::size_t i = 0; i < count; ++i) {
        const uint32_t load_addr = image->segments[i].addr;
        const Bytes& data = image->segments[i].data;
        const uint32_t size = uint32_t(data.size());
        log.progress_bar(i + 1, count,
                         fmt::format("Downloading {} bytes at {} ", size, addr_text(load_addr)),
                         "...");
        // Rounded up so that the tail gets a block of its own: 5000 bytes in blocks of 2048 make 3
        // blocks. An empty segment makes none.
        const uint32_t blocks = uint32_t(div_roundup(size, block_size));
        orv.mem_begin(size, blocks, block_size, load_addr);
        // Sequence numbers start again at 0 for every segment, matching the mem_begin sent just
        // before.
        for (uint32_t seq = 0; seq < blocks; ++seq) {
            const std::size_t from = std::size_t(seq) * block_size;
            // The last block is cut at the end of the data and not padded: with 5000 bytes and
            // 2048-byte blocks it runs from 4096 to 5000, 904 bytes.
            const std::size_t to = std::min<std::size_t>(from + block_size, size);
            orv.mem_block(Bytes(data.begin() + from, data.begin() + to), seq);
        }
    }
    log.stage(true);
    log.print(fmt::format("Loaded {} segments from {} to RAM, executing at {}.", count, label,
                          addr_text(image->entrypoint)));
    orv.mem_finish(image->entrypoint);
}

void read_mem(ORVLoader& orv, uint32_t address) {
    const uint32_t value = orv.read_reg(address);
    log.print(fmt::format("{} = {}", addr_text(address), addr_text(value)));
}

void write_mem(ORVLoader& orv, uint32_t address, uint32_t value, uint32_t mask) {
    orv.write_reg(address, value, mask, 0);
    log.print(fmt::format("Wrote {} with mask {} to {}.", addr_text(value), addr_text(mask),
                          addr_text(address)));
}

// Returns the bytes when no output file is given; otherwise writes them there and returns nothing.
std::optional<Bytes> dump_mem(ORVLoader& orv, uint32_t address, uint32_t size,
                              const std::optional<std::string>& output) {
    log.stage();
    log.print(fmt::format("Dumping {} bytes from {}{}", size, addr_text(address),
                          output ? fmt::format(" to file '{}'...", *output) : "..."));
    const double started = monotonic_seconds();
    Bytes data;
    data.reserve(size);
    // A remainder below a whole word is not read.
    for (uint32_t offset = 0; offset + 4 <= size; offset += 4) {
        const uint32_t word_addr = address + offset;
        // The word is stored lowest byte first, so 0x11223344 is dumped as 44 33 22 11.
        put_le32(data, orv.read_reg(word_addr));
        // Reports once per 256 words, and when the full size is reached, to keep logging from
        // slowing the reads.
        if (data.size() % 1024 == 0 || data.size() == size)
            log.progress_bar(data.size(), size,
                             fmt::format("Dumping from {} ", addr_text(word_addr)),
                             fmt::format(" {}/{} bytes...", data.size(), size));
    }
    const double seconds = monotonic_seconds() - started;
    log.stage(true);
    // No rate is shown for a zero duration, which would divide by zero. 4096 bytes in 0.5 seconds
    // give 4096 * 8 / 1000 / 0.5, shown as 65.5 kbit/s.
    const std::string speed =
        seconds > 0 ? fmt::format(" ({:.1f} kbit/s)", data.size() * 8 / 1000.0 / seconds) : "";
    log.print(fmt::format("Dumped {} bytes from {} in {:.1f} seconds{}{}.", data.size(),
                          addr_text(address), seconds, speed,
                          output ? fmt::format(" to '{}'", *output) : ""));
    if (!output) return data;
    // Written only after every word has been read, so a failed read does not touch an existing
    // file.
    write_file(*output, data);
    return std::nullopt;
}

void run(ORVLoader& orv) {
    orv.run();
}

// A chip with an EUI64 address shows that one as its MAC, with the base address and extension on
// extra lines if present. Without it, the base address itself is labelled MAC. Addresses the
// loader does not return are left out.
void read_mac(ORVLoader& orv) {
    if (const auto eui64 = orv.read_mac("EUI64")) {
        print_mac_line("MAC", *eui64);
        if (const auto base = orv.read_mac("BASE_MAC")) print_mac_line("BASE MAC", *base);
        if (const auto ext = orv.read_mac("MAC_EXT")) print_mac_line("MAC_EXT", *ext);
        return;
    }
    if (const auto base = orv.read_mac("BASE_MAC")) print_mac_line("MAC", *base);
}

void chip_id(ORVLoader& orv) {
    try {
        // Only NotSupportedError leads to the MAC address; a communication failure still reaches
        // the caller.
        const uint32_t id = orv.chip_id();
        log.print(fmt::format("Chip ID: {}", addr_text(id)));
    } catch (const NotSupportedError&) {
        log.warning(
            fmt::format("{} has no chip ID. Reading MAC address instead.", orv.chip_name()));
        read_mac(orv);
    }
}

void version() {
    log.print(VERSION);
}

// The mode is matched by its exact text, and an unknown one throws before the chip is touched.
void reset_chip(ORVLoader& orv, const std::string& reset_mode) {
    if (reset_mode == "hard-reset") {
        orv.hard_reset();
    } else if (reset_mode == "soft-reset") {
        log.print("Soft resetting...");
        orv.soft_reset(false);
    } else if (reset_mode == "no-reset") {
        log.print("Staying in bootloader.");
        // A running stub reboots the chip into its ROM loader; a ROM loader already is one.
        if (orv.IS_STUB) orv.soft_reset(true);
    } else if (reset_mode == "no-reset-stub") {
        // The stub keeps running; the next run's synchronisation finds it.
        log.print("Staying in flasher stub.");
    } else if (reset_mode == "watchdog-reset") {
        // Secure Download Mode rules out the watchdog route, so the request falls back to a hard
        // reset with a warning and does not fail.
        if (orv.secure_download_mode) {
            log.warning(
                "Watchdog hard reset is not supported in Secure Download Mode, attempting classic "
                "hard reset instead.");
            orv.hard_reset();
        } else {
            orv.watchdog_reset();
        }
    } else {
        throw FatalError("Invalid reset mode: " + reset_mode);
    }
}

}  // namespace zelkor
