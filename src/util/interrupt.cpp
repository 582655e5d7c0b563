/*
 * Records SIGINT in a flag that check_interrupt() turns into an exception in ordinary code,
 * because a signal handler must not throw.
 */
#include "util/interrupt.h"

#include <unistd.h>

#include <csignal>

#include "zelkor/errors.h"

namespace zelkor {
namespace {

volatile std::sig_atomic_t g_interrupts = 0;
volatile std::sig_atomic_t g_reported = 0;

void on_interrupt(int) {
    if (g_interrupts > 0) {
        static const char message[] = "\nKeyboardInterrupt: Run cancelled by user.\n";
        // Only async-signal-safe calls may run here, hence write and _exit; the minus 1 leaves out
        // the terminating NUL.
        ssize_t ignored = ::write(STDERR_FILENO, message, sizeof message - 1);
        (void)ignored;
        _exit(2);
    }
    g_interrupts = 1;
}

}  // namespace

void install_interrupt_handler() {
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: poll and sleeps return EINTR
    sigaction(SIGINT, &action, nullptr);
}

void check_interrupt() {
    if (g_interrupts && !g_reported) {
        // Neither flag is cleared, so the exception is thrown at most once and cleanup may call
        // this again.
        g_reported = 1;
        throw KeyboardInterrupt();
    }
}

}  // namespace zelkor
