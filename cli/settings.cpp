#include "settings.hpp"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "interrupt.hpp"
#include "output_file.hpp"
#include "usage_error.hpp"

namespace kestrel::cli {

namespace {

// libkestrel_stiff.so.0: the name the loader knows a library by at run time.
std::string run_time_name(const char* link_name) {
    return std::string(link_name) + "." + KESTREL_SOVERSION;
}

// The file of a library in `folder` (or, for an empty folder, the name for
// the loader's search).
std::string library_file(const std::string& folder, const char* link_name) {
    if (folder.empty()) return run_time_name(link_name);
    const std::filesystem::path dir(folder);
    std::error_code ec;
    if (std::filesystem::exists(dir / run_time_name(link_name), ec)) {
        return (dir / run_time_name(link_name)).string();
    }
    return (dir / link_name).string();
}

} // namespace

std::string library_folder(const std::string& requested) {
    if (!requested.empty()) return requested;
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        for (const char* relative : {KESTREL_RELATIVE_LIBDIR, "../lib"}) {
            const std::filesystem::path folder = exe.parent_path() / relative;
            for (const std::string& name :
                 {run_time_name(host::stiff_library_name), std::string(host::stiff_library_name)}) {
                if (std::filesystem::exists(folder / name, ec))
                    return folder.lexically_normal().string();
            }
        }
    }
    return ""; // the loader's own search by name
}

Solvers::Solvers(host::Library stiff, host::Library rk)
    : stiff_(std::move(stiff)),
      rk_(std::move(rk)),
      exports_(host::bind_rk(rk_, host::bind_stiff(stiff_))) {}

Solvers load_solvers(const std::string& requested) {
    const std::string folder = library_folder(requested);
    try {
        host::Library stiff(library_file(folder, host::stiff_library_name));
        host::Library rk(library_file(folder, host::rk_library_name));
        return Solvers(std::move(stiff), std::move(rk));
    } catch (const host::LoadError& e) {
        throw UsageError(e.what());
    }
}

host::Method choose_method(const problems::Entry& entry, const std::string& method) {
    const bool rosenbrock = method.empty() ? entry.stiff : method == "rosenbrock";
    if (!rosenbrock) return host::Method::sengl;
    return entry.autonomous ? host::Method::srosa : host::Method::srosn;
}

AbsoluteTolerances parse_atol(const std::vector<std::string>& texts) {
    AbsoluteTolerances a;
    std::vector<std::string> by_name;
    for (const std::string& text : texts) {
        if (text.find('=') != std::string::npos) {
            by_name.push_back(text);
            continue;
        }
        if (a.all) throw UsageError("--atol without a name is given twice: '" + text + "'");
        char* end = nullptr;
        const double value = std::strtod(text.c_str(), &end);
        if (text.empty() || *end != '\0' || !std::isfinite(value) || value < 0.0) {
            throw UsageError("--atol: must be a finite number >= 0: " + text);
        }
        a.all = value;
    }
    a.by_name = models::parse_assignments(by_name, "--atol");
    for (const models::Assignment& named : a.by_name) {
        if (!(named.value >= 0.0)) {
            throw UsageError("--atol " + named.name + "=" + exact_number(named.value) +
                             ": the absolute tolerance must not be negative");
        }
    }
    return a;
}

host::Tolerances choose_tolerances(const models::Model& model, const problems::Entry& entry,
                                   const SolveSettings& s) {
    const AbsoluteTolerances given = parse_atol(s.atol);
    const std::optional<double> atol = given.all;
    const std::vector<models::Assignment>& named = given.by_name;
    const bool plain = s.eps || s.threshold;
    const bool componentwise = atol || !named.empty() || s.rtol;
    if (plain && componentwise) {
        throw UsageError("use either --eps/--threshold or --atol/--rtol, not both");
    }
    if (plain) return host::Tolerances::plain(s.eps.value_or(1e-6), s.threshold.value_or(1.0));
    const double rtol = s.rtol.value_or(atol ? 0.0 : 1e-6);
    const double fallback = atol.value_or(rtol * entry.atol_scale);
    const std::vector<double> atols = models::per_variable(model, named, fallback, "--atol");
    // atol 0 with rtol > 0 is pure relative control, which the kit ends with
    // a zero weight (a run failure) should a component be 0 at a step.
    if (!(rtol > 0.0)) {
        if (!(fallback > 0.0) && named.size() < model.size()) {
            throw UsageError("--atol must be positive when --rtol is 0");
        }
        for (const models::Assignment& a : named) {
            if (a.value == 0.0) {
                throw UsageError("--atol " + a.name + "=0 leaves '" + a.name +
                                 "' no tolerance when --rtol is 0");
            }
        }
    }
    // One value when all are equal: the summary then shows the one atol.
    if (std::all_of(atols.begin(), atols.end(), [&](double a) { return a == atols.front(); })) {
        return host::Tolerances::componentwise({atols.front()}, {rtol});
    }
    return host::Tolerances::componentwise(atols, {rtol});
}

BlasSetting::BlasSetting(const std::string& setting, const Solvers& solvers)
    : blas_(&solvers.stiff_library()) {
    if (setting != "auto") {
        int count = 0;
        const auto [end, ec] = std::from_chars(setting.data(), setting.data() + setting.size(), count);
        if (ec != std::errc() || end != setting.data() + setting.size() || count < 1) {
            throw UsageError("--blas-threads must be auto or a whole number >= 1: " + setting);
        }
        requested_ = count;
    }
    if (requested_ > 1 && !blas_.adjustable()) {
        std::fprintf(stderr, "kestrel: --blas-threads %d ignored: %s\n", requested_,
                     blas_.describe().c_str());
    }
}

std::string BlasSetting::apply(std::size_t n) const {
    if (!blas_.adjustable()) return blas_.describe();
    blas_.set(requested_ > 0 ? requested_
                             : host::automatic_blas_threads(n, blas_.initial_threads()));
    if (requested_ > 0) return blas_.describe();
    return blas_.describe() + " (auto for n = " + std::to_string(n) +
           "; the BLAS's own choice: " + std::to_string(blas_.initial_threads()) + ")";
}

void rethrow_command_exception(const host::Result& result) {
    if (result.reason != host::Reason::callback_exception || !result.error) return;
    try {
        std::rethrow_exception(result.error);
    } catch (const Interrupted&) {
        throw;
    } catch (const WriteError&) {
        throw;
    } catch (...) {
        // The problem's own: a failed run.
    }
}

std::string BlasSetting::summary(int fewest, int most) const {
    if (!blas_.adjustable() || most < 1) return blas_.describe();
    const std::string described = blas_.describe();
    std::string text = described.substr(0, described.rfind(", "));
    text += ", " + std::to_string(fewest);
    if (most != fewest) text += " to " + std::to_string(most);
    text += most == 1 ? " thread" : " threads";
    return text + (requested_ > 0 ? "" : " (auto, by each problem's n)");
}

namespace {

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end - start));
        if (end == std::string::npos) return parts;
        start = end + 1;
    }
}

// A whole number from 1 to `limit`, or nothing.
std::optional<std::size_t> whole(const std::string& text, std::size_t limit) {
    std::size_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < 1 || value > limit) {
        return std::nullopt;
    }
    return value;
}

double finite_number(const std::string& text, const std::string& whole_text) {
    double value = 0.0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
        throw UsageError("--output-times: '" + text + "' is not a finite number in '" + whole_text +
                         "'");
    }
    return value;
}

} // namespace

std::vector<std::size_t> parse_components(const std::string& text,
                                          const std::vector<std::string>& variables,
                                          const char* option) {
    const std::size_t n = variables.size();
    std::vector<std::size_t> indices;
    const auto refuse = [&](const std::string& part) {
        return UsageError(std::string(option) + ": '" + part + "' is not a component from 1 to " +
                          std::to_string(n) + " or a variable's name");
    };
    for (const std::string& part : split(text, ',')) {
        const auto named = std::find(variables.begin(), variables.end(), part);
        if (named != variables.end()) {
            indices.push_back(static_cast<std::size_t>(named - variables.begin()));
            continue;
        }
        const std::size_t dash = part.find('-');
        const auto first = whole(part.substr(0, dash), n);
        const auto last = dash == std::string::npos ? first : whole(part.substr(dash + 1), n);
        if (!first || !last || *last < *first) throw refuse(part);
        for (std::size_t i = *first; i <= *last; ++i) indices.push_back(i - 1);
    }
    return indices;
}

std::vector<double> parse_times(const std::string& text) {
    const std::vector<std::string> range = split(text, ':');
    if (range.size() == 3) {
        const double start = finite_number(range[0], text), stop = finite_number(range[1], text);
        const auto count = whole(range[2], 10000000);
        if (!count || (*count < 2 && start != stop)) {
            throw UsageError(
                "--output-times: the COUNT of START:STOP:COUNT must be a whole number "
                "from 2 to 10000000: '" +
                range[2] + "'");
        }
        std::vector<double> times(*count);
        for (std::size_t k = 0; k < *count; ++k) {
            const double fraction = static_cast<double>(k) / static_cast<double>(*count - 1);
            times[k] = start + fraction * (stop - start);
        }
        times.back() = stop; // exactly, whatever the rounding of the sum
        return times;
    }
    if (range.size() != 1) {
        throw UsageError("--output-times takes a list T1,T2,... or START:STOP:COUNT: '" + text +
                         "'");
    }
    std::vector<double> times;
    for (const std::string& part : split(text, ',')) times.push_back(finite_number(part, text));
    return times;
}

void check_distinct_outputs(const std::string& csv, const std::string& plot) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (!csv.empty() && !plot.empty() &&
        fs::weakly_canonical(csv, ec) == fs::weakly_canonical(plot, ec)) {
        throw UsageError("--csv and --plot name the same file '" + plot + "'");
    }
}

std::string exact_number(double value) {
    char buffer[32];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return ec == std::errc() ? std::string(buffer, end) : std::string("nan");
}

} // namespace kestrel::cli
