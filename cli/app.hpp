// The command line of kestrel: its subcommands and options, defined once for
// the command itself and for the manual page and completion generated from it.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

#include "settings.hpp"

namespace kestrel::cli {

// The one-line summary and the description of the command.
inline constexpr const char* command_summary =
    "integrate standard ODE problems and users' models with the Kestrel step libraries";

// The exit statuses, as printed under --help and in the manual page: pairs
// of the status and its meaning.
struct ExitStatus {
    const char* code;
    const char* meaning;
};
inline constexpr ExitStatus exit_statuses[] = {
    {"0", "success"},
    {"1",
     "the run failed: a solver failure, a failed testset run, or a write error "
     "(reported with the system's reason)"},
    {"2",
     "nothing was run: a bad option or value, an unknown problem, a model file or "
     "plug-in that does not load, a library or plot driver that cannot be loaded, an "
     "output file that cannot be created"},
    {"130",
     "interrupted by SIGINT (143: by SIGTERM) after the step in progress; the "
     "outputs hold every completed step"},
};

// Defines the options and subcommands of `app`, storing into `into`.
void define_command_line(CLI::App& app, Invocation& into);

// The project version the command was built as.
inline constexpr const char* command_version = KESTREL_VERSION;

} // namespace kestrel::cli
