// Numbers in the kit's messages.
#pragma once

#include <cstdio>
#include <string>

namespace kestrel::host::detail {

// x with 17 significant digits, enough to tell any two doubles apart.
inline std::string number(double x) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.17g", x);
    return buffer;
}

} // namespace kestrel::host::detail
