#include "catalogue.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>
#include <stdexcept>

namespace kestrel::problems {

std::vector<std::string> names() {
    return {"rober", "vdpol", "hires", "orego", "prothero", "bruss", "arenstorf", "twobody",
            "lorenz"};
}

Entry make(const std::string& name, const Parameters& p) {
    Entry e;
    if (name == "rober") e = detail::rober();
    else if (name == "vdpol") e = detail::vdpol();
    else if (name == "hires") e = detail::hires();
    else if (name == "orego") e = detail::orego();
    else if (name == "prothero") e = detail::prothero();
    else if (name == "bruss") e = detail::bruss(p.n);
    else if (name == "arenstorf") e = detail::arenstorf();
    else if (name == "twobody") e = detail::twobody(p.eccentricity);
    else if (name == "lorenz") e = detail::lorenz();
    else throw std::invalid_argument("unknown problem '" + name + "'");
    if (p.n != 0 && name != "bruss" && p.n != e.problem.n) {
        throw std::invalid_argument("problem '" + name + "' has a fixed size n = " +
                                    std::to_string(e.problem.n));
    }
    e.problem.time_independent = e.autonomous;
    if (e.autonomous && !e.problem.time_derivative) {
        const std::size_t n = e.problem.n;
        e.problem.time_derivative = [n](double, std::span<const double>, std::span<double> ft) {
            std::fill(ft.begin(), ft.begin() + static_cast<std::ptrdiff_t>(n), 0.0);
        };
    }
    return e;
}

double significant_digits(const std::vector<double>& y, const std::vector<double>& reference) {
    double worst = 0.0;
    for (std::size_t i = 0; i < y.size() && i < reference.size(); ++i) {
        const double err = std::fabs(y[i] - reference[i]);
        worst = std::max(worst, reference[i] != 0.0 ? err / std::fabs(reference[i]) : err);
    }
    if (std::isnan(worst)) return -std::numeric_limits<double>::infinity();
    return worst == 0.0 ? std::numeric_limits<double>::infinity() : -std::log10(worst);
}

} // namespace kestrel::problems
