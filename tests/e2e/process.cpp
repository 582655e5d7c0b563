/*
 * Runs a child program with pipes on its three standard streams, collects what it prints, and
 * reports how it ended. The general function builds the child's environment, forks, feeds the
 * input, gathers output until both output streams close or the time limit passes, and then reaps
 * the child. A thin wrapper runs the zelkor binary through it, after filling in a separate home
 * directory and dropping settings inherited from the shell, except where the caller chose a value.
 */
#include "e2e/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <stdexcept>

extern char** environ;

namespace zelkor::e2e {

RunResult run(const std::string& program, const std::vector<std::string>& args,
              const RunOptions& options) {
    int out_pipe[2], err_pipe[2], in_pipe[2];
    if (pipe(out_pipe) || pipe(err_pipe) || pipe(in_pipe)) throw std::runtime_error("pipe");
    // The child's environment starts as a copy of the parent's. Removals come before additions, so
    // a name in both lists ends up set.
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string kv = *e;
        const auto eq = kv.find('=');
        if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    for (const auto& k : options.unset_env) env.erase(k);
    for (const auto& [k, v] : options.env) env[k] = v;
    std::vector<std::string> env_strings;
    for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);

    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        dup2(in_pipe[0], 0);
        close(out_pipe[0]);
        close(err_pipe[0]);
        // If the child kept the write end of its own standard input, it would never see the end of
        // that stream.
        close(in_pipe[1]);
        // _exit leaves without running the parent's exit handlers or flushing stdio buffers copied
        // by fork. The shell also uses 127 for a command it cannot find.
        if (options.cwd && chdir(options.cwd->c_str()) != 0) _exit(127);
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (auto& s : env_strings) envp.push_back(s.data());
        envp.push_back(nullptr);
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    // The parent drops its copies of the write ends; otherwise the reads below would not reach end
    // of file when the child exits.
    close(out_pipe[1]);
    close(err_pipe[1]);
    close(in_pipe[0]);
    if (!options.input.empty()) {
        ssize_t w = write(in_pipe[1], options.input.data(), options.input.size());
        (void)w;
    }
    close(in_pipe[1]);

    RunResult result;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration<double>(options.timeout_s);
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    int open_fds = 2;
    char buf[65536];
    while (open_fds > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) {
            kill(pid, SIGKILL);
            break;
        }
        // A timeout or an interrupted poll goes back to the top, where the deadline decides.
        if (poll(fds, 2, int(left)) <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            // A closed stream may report POLLHUP alone; read then returns 0 once the remaining
            // data is taken.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
            const ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n <= 0) {
                close(fds[i].fd);
                // poll ignores a negative descriptor, so the other stream can go on alone.
                fds[i].fd = -1;
                --open_fds;
            } else {
                (i == 0 ? result.out : result.err).append(buf, size_t(n));
            }
        }
    }
    for (auto& f : fds)
        if (f.fd >= 0) close(f.fd);
    int status = 0;
    waitpid(pid, &status, 0);
    // An exit with 2 gives 2; a child killed at the deadline (SIGKILL, 9) gives 137.
    result.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

// `options` is a copy, so the defaults do not reach the caller's object.
RunResult zelkor(const std::vector<std::string>& args, RunOptions options) {
    // Keep the user's own configuration and port settings out of the tests.
    static const std::string home = [] {
        auto dir = std::filesystem::temp_directory_path() / "zelkor-e2e-home";
        std::filesystem::create_directories(dir);
        return dir.string();
    }();
    if (!options.env.count("HOME")) options.env["HOME"] = home;
    if (!options.cwd) options.cwd = home;
    for (const char* k : {"ZELKOR_CHIP", "ZELKOR_PORT", "ZELKOR_BAUD", "ZELKOR_BEFORE",
                          "ZELKOR_AFTER", "ZELKOR_CONNECT_ATTEMPTS", "ZELKOR_STUB_VERSION",
                          "ZELKOR_OPEN_PORT_ATTEMPTS", "ZELKOR_CFGFILE", "ZELKOR_FF", "ZELKOR_FM",
                          "ZELKOR_FS", "COLUMNS"})
        if (!options.env.count(k)) options.unset_env.push_back(k);
    if (!options.env.count("TERM")) options.env["TERM"] = "dumb";
    return run(ZELKOR_BIN, args, options);
}

}  // namespace zelkor::e2e
