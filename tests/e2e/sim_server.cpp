/*
 * Starts a simulator as a child process and waits until it has printed its port, so that a
 * constructed server is ready for a host to connect to. Stopping is shared by the destructor and
 * the failed start. The rest prepares the client's side: a temporary directory with a
 * configuration file that lives as long as its object, and settings with short timeouts to put in
 * it.
 */
#include "e2e/sim_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace zelkor::e2e {

SimServer::SimServer(const std::string& chip, const std::vector<std::string>& args) {
    int out_pipe[2];
    if (pipe(out_pipe)) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
        dup2(out_pipe[1], 1);
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 2);
        close(out_pipe[0]);
        std::vector<std::string> all{ZELKOR_SIM_BIN, chip};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(ZELKOR_SIM_BIN, argv.data());
        _exit(127);
    }
    // With the parent's write end closed, a server that dies early shows as end of file instead of
    // using up the whole ten seconds.
    close(out_pipe[1]);
    out_fd_ = out_pipe[0];

    // The first line is the port; the server prints nothing more on standard output.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::string line;
    while (line.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        pollfd fd{out_fd_, POLLIN, 0};
        char buf[256];
        ssize_t n = 0;
        // The time left is tested first, because a negative timeout would make poll wait forever.
        if (left <= 0 || poll(&fd, 1, int(left)) <= 0 ||
            (n = read(out_fd_, buf, sizeof buf)) <= 0) {
            // The destructor does not run when a constructor throws, so the child and the pipe are
            // released here.
            stop();
            throw std::runtime_error("zelkor-sim " + chip + " did not print its port");
        }
        line.append(buf, size_t(n));
    }
    port_ = line.substr(0, line.find('\n'));
}

SimServer::~SimServer() {
    stop();
}

// Both members go back to -1, so a second call does nothing. The polite wait lasts about 200 x 10
// ms = 2 s; after SIGKILL the wait can block.
void SimServer::stop() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        // A clean stop takes milliseconds; do not let a stuck server hold up the suite.
        for (int i = 0; i < 200; ++i) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }
    if (out_fd_ >= 0) close(out_fd_);
    out_fd_ = -1;
}

ConfigDir::ConfigDir(const std::map<std::string, std::string>& settings) {
    static std::atomic<int> counter{0};
    // The process ID separates test programs running side by side, the counter separates objects
    // within one.
    path_ = std::filesystem::temp_directory_path() /
            ("zelkor-e2e-cfg-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::create_directories(path_);
    std::ofstream cfg(path_ / "zelkor.cfg");
    cfg << "[zelkor]\n";
    for (const auto& [key, value] : settings) cfg << key << " = " << value << "\n";
}

ConfigDir::~ConfigDir() {
    // The error_code overload reports a failed removal without throwing from the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::map<std::string, std::string> fast_link_settings() {
    return {{"reset_delay", "0.01"},
            {"timeout", "0.5"},
            {"sync_timeout", "0.05"},
            {"connect_attempts", "3"}};
}

}  // namespace zelkor::e2e
