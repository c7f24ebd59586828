#include "interrupt.hpp"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "output_file.hpp"

namespace kestrel::cli {

namespace {

std::atomic<int> received{0};

// The default action of `signal`, taken now by the calling thread.
[[noreturn]] void die_by(int signal) {
    std::signal(signal, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, signal);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    raise(signal);
    std::_Exit(128 + signal); // not reached: the default action ends the process
}

// The two signals, less any that the command was started with ignored (a
// shell script starts a background job with SIGINT ignored): those stay so.
sigset_t interrupt_set() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : {SIGINT, SIGTERM}) {
        struct sigaction current {};
        if (sigaction(signal, nullptr, &current) == 0 && current.sa_handler != SIG_IGN) {
            sigaddset(&set, signal);
        }
    }
    return set;
}

} // namespace

void watch_for_interrupts() {
    const sigset_t set = interrupt_set();
    if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return;
    std::thread([set] {
        for (;;) {
            int signal = 0;
            if (sigwait(&set, &signal) != 0) continue;
            int expected = 0;
            if (!received.compare_exchange_strong(expected, signal)) {
                // The second signal: stop without finishing anything.
                discard_all_outputs();
                die_by(signal);
            }
        }
    }).detach();
}

int interrupt_signal() {
    return received.load();
}

void end_by_interrupt(int signal) {
    std::fflush(nullptr);
    die_by(signal);
}

} // namespace kestrel::cli
