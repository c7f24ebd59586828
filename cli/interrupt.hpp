// SIGINT and SIGTERM end a run between two steps. Both signals are blocked
// in every thread of the command (the BLAS threads that the libraries bring
// inherit the mask) and taken by one thread that only records them, so no
// handler ever runs inside a library call. The integration loop looks at the
// record after each accepted step; a second signal ends the process at once.
#pragma once

namespace kestrel::cli {

// Call before anything starts a thread or loads the libraries.
void watch_for_interrupts();

// 0, or the first of SIGINT and SIGTERM received.
int interrupt_signal();

// Thrown from the integration loop after the step in progress is complete.
struct Interrupted {
    double t; // where the run stopped
};

// Ends the process by the recorded signal with its default action, as a shell
// expects of an interrupted program (exit status 128 + the signal's number).
[[noreturn]] void end_by_interrupt(int signal);

} // namespace kestrel::cli
