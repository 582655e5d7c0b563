// SEAM(connect): stand-ins for the loader's register, RAM, restart and identity methods until
// they are part of ORVLoader. Each forwards to the name the loader will carry; once the loader
// has them, the calls become orv.read_reg(...) and so on, and this file goes.
#pragma once

#include <fmt/format.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "link/reset.h"
#include "util/helpers.h"
#include "zelkor/errors.h"
#include "zelkor/loader.h"

namespace zelkor::seam {

inline uint32_t read_reg(ORVLoader& orv, uint32_t addr) {
    Bytes data;
    put_le32(data, addr);
    return orv.check_command("read target memory", cmd::READ_REG, data).value;
}

inline void write_reg(ORVLoader& orv, uint32_t addr, uint32_t value, uint32_t mask = 0xFFFFFFFF,
                      uint32_t delay_us = 0) {
    Bytes data;
    for (uint32_t word : {addr, value, mask, delay_us}) put_le32(data, word);
    orv.check_command("write target memory", cmd::WRITE_REG, data);
}

inline void mem_begin(ORVLoader& orv, uint32_t size, uint32_t blocks, uint32_t blocksize,
                      uint32_t offset) {
    Bytes data;
    for (uint32_t word : {size, blocks, blocksize, offset}) put_le32(data, word);
    orv.check_command("enter RAM download mode", cmd::MEM_BEGIN, data);
}

inline void mem_block(ORVLoader& orv, const Bytes& block, uint32_t seq) {
    Bytes data;
    for (uint32_t word : {uint32_t(block.size()), seq, 0u, 0u}) put_le32(data, word);
    data.insert(data.end(), block.begin(), block.end());
    orv.check_command("write to target RAM", cmd::MEM_DATA, data, ORVLoader::checksum(block));
}

inline void mem_finish(ORVLoader& orv, uint32_t entrypoint) {
    Bytes data;
    put_le32(data, entrypoint == 0 ? 1 : 0);
    put_le32(data, entrypoint);
    try {
        orv.check_command("leave RAM download mode", cmd::MEM_END, data, 0, 0, 0.2);
    } catch (const FatalError&) {
        if (orv.IS_STUB) throw;  // a ROM may jump without answering
    }
}

inline void hard_reset(ORVLoader& orv) {
    log.print("Hard resetting via RTS pin...");
    HardReset reset(orv.port());
    reset();
}

inline void soft_reset(ORVLoader& orv, bool stay_in_bootloader) {
    (void)orv;
    (void)stay_in_bootloader;
}

inline void watchdog_reset(ORVLoader& orv) {
    log.note(fmt::format(
        "Watchdog hard reset is not supported on {}, attempting classic hard reset instead.",
        orv.chip_name()));
    hard_reset(orv);
}

inline void run(ORVLoader& orv) { soft_reset(orv, false); }

inline std::optional<Bytes> read_mac(ORVLoader& orv, const std::string& mac_type) {
    if (mac_type == "BASE_MAC") return Bytes(6, 0);
    (void)orv;
    return std::nullopt;
}

inline uint32_t chip_id(ORVLoader& orv) {
    throw NotSupportedError(std::string(orv.chip_name()), "Function chip_id");
}

inline std::string get_chip_description(ORVLoader& orv) { return std::string(orv.chip_name()); }
inline std::vector<std::string> get_chip_features(ORVLoader&) { return {}; }
inline int get_crystal_freq(ORVLoader&) { return 40; }
inline std::optional<std::string> get_usb_mode(ORVLoader&) { return std::nullopt; }

}  // namespace zelkor::seam

namespace zelkor::seam {

// Connects a model-neutral loader and returns the attached chip's (detection arrives with the
// connection code; until then the neutral loader itself is returned).
inline std::unique_ptr<ORVLoader> detect_chip(const std::string& port, uint32_t baud,
                                              const std::string& before, bool trace,
                                              int connect_attempts) {
    auto orv = std::make_unique<ORVLoader>(port, baud, trace);
    orv->connect(before, connect_attempts, true);
    return orv;
}

inline void override_vddsdio(ORVLoader& orv, const std::string&) {
    throw NotSupportedError(std::string(orv.chip_name()), "Overriding VDDSDIO");
}

inline void change_baud(ORVLoader&, uint32_t) {}

// The stub flasher start: the stub loader that takes over the port, or nullptr to go on with
// the same loader (until the stub flasher is part of the library, always).
inline std::unique_ptr<ORVLoader> run_stub(ORVLoader&, const std::optional<std::vector<std::string>>&) {
    return nullptr;
}

inline void set_stub_subdir(const std::string&) {}

}  // namespace zelkor::seam
