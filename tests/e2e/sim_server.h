// A zelkor-sim server for one test: started as a child process, its port read from the first
// line it prints, stopped (SIGTERM, then SIGKILL) when the object goes.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace zelkor::e2e {

class SimServer {
  public:
    // `args` follow the chip name, e.g. {"--listen", "rfc2217://127.0.0.1:0", "--start", "flash"}.
    // Fails the test (and throws) when the server does not say its port within a few seconds.
    SimServer(const std::string& chip, const std::vector<std::string>& args = {});
    ~SimServer();
    SimServer(const SimServer&) = delete;
    SimServer& operator=(const SimServer&) = delete;

    // The --port value: socket://127.0.0.1:N, rfc2217://127.0.0.1:N or /dev/pts/N.
    const std::string& port() const { return port_; }

  private:
    void stop();

    pid_t pid_ = -1;
    int out_fd_ = -1;
    std::string port_;
};

// A temporary working directory holding a zelkor.cfg, so that a run picks up short timeouts.
class ConfigDir {
  public:
    explicit ConfigDir(const std::map<std::string, std::string>& settings);
    ~ConfigDir();
    ConfigDir(const ConfigDir&) = delete;
    ConfigDir& operator=(const ConfigDir&) = delete;

    std::string path() const { return path_.string(); }

  private:
    std::filesystem::path path_;
};

// Timeouts and reset delays short enough for the tests, long enough for a loaded machine.
std::map<std::string, std::string> fast_link_settings();

}  // namespace zelkor::e2e
