// The installed host kit over the explicit solver alone: y' = -y with SENGL,
// linked against libkestrel_rk and not libkestrel_stiff.
#include <cmath>
#include <cstdio>

#include "kestrel/host.hpp"

int main() {
    using namespace kestrel::host;
    Problem p;
    p.n = 1;
    p.f = [](double, std::span<const double> y, std::span<double> f) { f[0] = -y[0]; };
    Exports exports;
    exports.sengl = &SENGL;
    Integrator it(Method::sengl, exports, p, {1.0}, 0.0);
    if (!it.advance_to(1.0).ok() || std::fabs(it.y()[0] - std::exp(-1.0)) > 1e-5) return 1;
    std::printf("explicit-only consumer ok: y(1) = %.8f\n", it.y()[0]);
    return 0;
}
