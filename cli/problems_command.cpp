// kestrel problems and kestrel describe: what there is to solve.
#include <cstdio>

#include "settings.hpp"

namespace kestrel::cli {

int run_problems() {
    std::printf("%-10s %5s  %-9s %-14s %-9s  %s\n", "problem", "n", "kind", "t_end", "reference",
                "description");
    for (const std::string& name : problems::names()) {
        const problems::Entry e = problems::make(name);
        std::printf("%-10s %5zu  %-9s %-14.10g %-9s  %s\n", name.c_str(), e.problem.n,
                    e.stiff ? "stiff" : "non-stiff", e.t_end, e.reference ? "yes" : "no",
                    e.description.c_str());
    }
    return 0;
}

int run_describe(const std::string& model) {
    std::fputs(models::describe(models::load_model(model)).c_str(), stdout);
    return 0;
}

} // namespace kestrel::cli
