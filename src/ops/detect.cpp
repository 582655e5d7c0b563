// Chip detection: connect with a model-neutral loader, ask the chip who it is, and hand back the
// matching model's loader on the same port.
#include <fmt/format.h>

#include "zelkor/connect.h"
#include "zelkor/errors.h"
#include "zelkor/logger.h"
#include "zelkor/targets.h"

namespace zelkor {
namespace {

// Finds out which chip answers on a serial port and returns a loader for that model on the same
// port. A model-neutral probe connects first, then Detection looks the chip up in ROM_LIST by chip
// ID or, when no ID can be read, by a magic register value. The matching entry builds the model's
// loader, which may be exchanged for a stub loader before its post-connection work runs. The stub
// factory is one process-wide slot, so it has to be set before a detection that should use it.
StubLoaderFactory& stub_factory_slot() {
    static StubLoaderFactory factory;
    return factory;
}

class Detection {
  public:
    Detection(std::unique_ptr<ORVLoader> probe, uint32_t baud, bool trace)
        : probe_(std::move(probe)), baud_(baud), trace_(trace) {}

    std::unique_ptr<ORVLoader> run(const std::string& mode, int attempts) {
        // Set before connect(), so that the connection attempt already runs with the flag in
        // place.
        if (probe_->serial_port().starts_with("rfc2217:")) probe_->set_uses_rfc2217(true);
        probe_->connect(mode, attempts, true);
        // The empty ending keeps the line open; finish() completes it with the chip's name.
        log.print("Detecting chip type...", "", stdout, true);

        std::optional<uint32_t> chip_id;
        try {
            // Either caught error leaves chip_id empty, which leads to the magic value lookup.
            // Other exceptions pass through to detect_on.
            chip_id = probe_->get_chip_id();
        } catch (const UnsupportedCommandError&) {
            // A ROM without the security-info command: identified by its magic value.
        } catch (const FatalError&) {
            // ORV20-M1 answers without a chip ID.
        }
        // An ID that was read is final: if no model matches it, by_chip_id throws and the magic
        // value is not tried.
        if (chip_id) return by_chip_id(*chip_id);
        return by_magic_value(mode, attempts);
    }

  private:
    std::unique_ptr<ORVLoader> by_chip_id(uint32_t chip_id) {
        for (const ChipEntry& entry : ROM_LIST) {
            // Models identified by magic value are skipped even if their image chip ID equals the
            // number read.
            if (entry.def->USES_MAGIC_VALUE || entry.def->IMAGE_CHIP_ID != chip_id) continue;
            auto orv = make(entry);
            // Asked through the new loader and stored before finish(), so the flag is already
            // right when _post_connect() runs.
            orv->secure_download_mode = orv->get_security_info().flag("SECURE_DOWNLOAD_ENABLE");
            return finish(std::move(orv));
        }
        fail(fmt::format("Unexpected chip ID value {}.", chip_id));
    }

    std::unique_ptr<ORVLoader> by_magic_value(const std::string& mode, int attempts) {
        const uint32_t addr = probe_->def().CHIP_DETECT_MAGIC_REG_ADDR;
        uint32_t magic = 0;
        try {
            magic = probe_->read_reg(addr);
        } catch (const UnsupportedCommandError&) {
            // Register reads refused: an ORV20-M1 in Secure Download Mode.
            auto orv = make(*find_chip("orv20m1"));
            orv->secure_download_mode = orv->get_security_info().flag("SECURE_DOWNLOAD_ENABLE");
            return finish(std::move(orv));
        } catch (const FatalError&) {
            log.print(" Autodetection failed, trying again...");
            // One reconnection is tried. The second read lies outside the try block, so a repeated
            // failure leaves this method and ends the detection.
            probe_->connect(mode, attempts, true, false);
            log.print("Detecting chip type...", "", stdout, true);
            magic = probe_->read_reg(addr);
        }
        for (const ChipEntry& entry : ROM_LIST) {
            if (!entry.def->USES_MAGIC_VALUE || entry.def->MAGIC_VALUE != magic) continue;
            return finish(make(entry));
        }
        fail(fmt::format("Unexpected chip magic value {:#010x}.", magic));
    }

    std::unique_ptr<ORVLoader> make(const ChipEntry& entry) {
        return entry.make(probe_->port_ptr(), baud_, trace_);
    }

    // Switches to the stub loader when the synchronisation found a stub running, then runs the
    // model's own connection work.
    std::unique_ptr<ORVLoader> finish(std::unique_ptr<ORVLoader> orv) {
        // Ends the "Detecting chip type..." line once the model's own questions are answered.
        log.print(fmt::format(" {}", orv->chip_name()));
        // The flag comes from the probe, because the probe did the synchronising and the new
        // loader has not.
        if (probe_->sync_stub_detected) {
            // The factory takes ownership of the ROM loader and its result replaces it. With no
            // factory set, the ROM loader stays and is only marked as having met a stub.
            if (stub_factory_slot()) orv = stub_factory_slot()(std::move(orv));
            orv->sync_stub_detected = true;
        }
        // Runs last, so it acts on the loader that is really returned, stub or ROM.
        orv->_post_connect();
        return orv;
    }

    // Never returns, which is why the lookup methods can end with a call to it and no return
    // statement.
    [[noreturn]] void fail(const std::string& error_text) {
        throw FatalError(error_text +
                         " Failed to autodetect chip type.\nProbably it is unsupported by this "
                         "version of zelkor.");
    }

    std::unique_ptr<ORVLoader> probe_;
    uint32_t baud_;
    bool trace_;
};

std::unique_ptr<ORVLoader> detect_on(std::unique_ptr<ORVLoader> probe, uint32_t baud,
                                     const std::string& mode, bool trace, int attempts) {
    // Taken before the probe is moved away. By the time the handler runs, the Detection object and
    // its probe are destroyed, and this pointer is what still reaches the port.
    std::shared_ptr<SerialPort> port = probe->port_ptr();
    try {
        return Detection(std::move(probe), baud, trace).run(mode, attempts);
    } catch (...) {
        // Only a failed detection closes the port; on success it stays open for the returned
        // loader.
        port->close();
        throw;
    }
}

}  // namespace

void set_stub_loader_factory(StubLoaderFactory factory) {
    stub_factory_slot() = std::move(factory);
}

std::unique_ptr<ORVLoader> detect_chip(const std::string& port, uint32_t baud,
                                       const std::string& connect_mode, bool trace_enabled,
                                       int connect_attempts) {
    return detect_on(std::make_unique<ORVLoader>(port, baud, trace_enabled), baud, connect_mode,
                     trace_enabled, connect_attempts);
}

// Works on a port the caller already holds. If detection fails, that shared port is closed for the
// caller as well.
std::unique_ptr<ORVLoader> detect_chip(std::shared_ptr<SerialPort> port, uint32_t baud,
                                       const std::string& connect_mode, bool trace_enabled,
                                       int connect_attempts) {
    return detect_on(std::make_unique<ORVLoader>(std::move(port), baud, trace_enabled), baud,
                     connect_mode, trace_enabled, connect_attempts);
}

}  // namespace zelkor
