// kestrel: integrates the standard problems and users' models (model files
// and plug-ins) through the Kestrel libraries, loaded at run time, and
// reports what happened.
#include <cstdio>
#include <exception>

#include "app.hpp"
#include "interrupt.hpp"
#include "output_file.hpp"
#include "plot.hpp"
#include "usage_error.hpp"

namespace {

using namespace kestrel::cli;

// The help of the command or of one subcommand (CLI11's App::help would
// describe the subcommand parsed, `help` itself).
int print_help(const CLI::App& app, const std::vector<std::string>& topic) {
    if (topic.size() > 1) throw UsageError("help takes at most one subcommand");
    if (topic.empty()) {
        std::fputs(
            app.get_formatter()->make_help(&app, "kestrel", CLI::AppFormatMode::Normal).c_str(),
            stdout);
        return 0;
    }
    for (const CLI::App* sub : app.get_subcommands({})) {
        if (sub->get_name() == topic.front() && sub->get_name() != "help") {
            const std::string name = "kestrel " + sub->get_name();
            std::fputs(
                sub->get_formatter()->make_help(sub, name, CLI::AppFormatMode::Normal).c_str(),
                stdout);
            return 0;
        }
    }
    throw UsageError("no subcommand '" + topic.front() + "' (see 'kestrel help')");
}

int dispatch(const CLI::App& app, const Invocation& in) {
    if (in.version) return run_version(in.lib_dir);
    if (app.got_subcommand("problems")) return run_problems();
    if (app.got_subcommand("describe")) return run_describe(in.describe);
    if (app.got_subcommand("solve")) return run_solve(in.solve, in.lib_dir);
    if (app.got_subcommand("testset")) return run_testset(in.testset, in.lib_dir);
    return print_help(app, in.help_topic); // also `kestrel` alone
}

} // namespace

int main(int argc, char** argv) {
    CLI::App app;
    Invocation in;
    define_command_line(app, in);
    bool parsed = false;
    try {
        app.parse(argc, argv);
        parsed = true;
    } catch (const CLI::CallForHelp&) {
        std::fputs(app.help().c_str(), stdout);
    } catch (const CLI::CallForAllHelp&) {
        std::fputs(app.help("", CLI::AppFormatMode::All).c_str(), stdout);
    } catch (const CLI::ExtrasError& e) {
        const std::vector<std::string> extra = app.remaining();
        if (app.get_subcommands().empty() && !extra.empty() && extra.front().rfind('-', 0) != 0) {
            std::fprintf(stderr, "kestrel: unknown subcommand '%s' (see 'kestrel help')\n",
                         extra.front().c_str());
        } else {
            std::fprintf(stderr, "kestrel: %s\n", e.what());
        }
        return 2;
    } catch (const CLI::ParseError& e) {
        std::fprintf(stderr, "kestrel: %s\n", e.what());
        return 2;
    }

    // Before the libraries (and their BLAS threads) are loaded.
    if (parsed) watch_for_interrupts();
    int code = 0;
    try {
        if (parsed) code = dispatch(app, in);
        check_stdout();
    } catch (const UsageError& e) {
        std::fprintf(stderr, "kestrel: %s\n", e.what());
        code = 2;
    } catch (const std::invalid_argument& e) {
        std::fprintf(stderr, "kestrel: %s\n", e.what());
        code = 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kestrel: %s\n", e.what());
        code = 1;
    }
    if (const int signal = interrupt_signal()) end_by_interrupt(signal);
    return code;
}
