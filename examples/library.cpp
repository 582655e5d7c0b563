// Using zelkor as a library: connect a chip, read its MAC address, run a command line on the
// same connection, and keep the port open for more work.
//
//     example_library [PORT]
//
// Without PORT the host's serial ports are tried, the likeliest chip port first.
#include <zelkor/zelkor.h>

#include <cstdio>

int main(int argc, char** argv) {
    const std::optional<std::string> port =
        argc > 1 ? std::optional<std::string>(argv[1]) : std::nullopt;
    try {
        const std::vector<std::string> candidates =
            port ? std::vector<std::string>{*port} : zelkor::get_port_list();
        auto orv = zelkor::get_default_connected_device(candidates, port, 7, 115200);
        if (!orv) {
            zelkor::log.error("No chip found on any serial port.");
            return 1;
        }
        zelkor::read_mac(*orv);
        // The command uses the connection it is handed and leaves the chip in its loader.
        zelkor::main({"--after", "no-reset", "chip-id"}, orv.get());
        if (!orv->port().is_open()) {
            zelkor::log.error("The port was closed by the command.");
            return 1;
        }
        zelkor::log.print("The port is still open.");
        zelkor::reset_chip(*orv, "hard-reset");
        orv->port().close();
        return 0;
    } catch (const zelkor::ExitRequest& e) {
        return e.code();
    } catch (const std::exception& e) {
        zelkor::log.error(std::string("Error: ") + e.what());
        return 2;
    }
}
