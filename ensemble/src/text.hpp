// Numbers as text, in messages and output files: the shortest decimal form
// that reads back as the same double ("nan", "inf" and "-inf" for the rest),
// the same on every platform and in every locale.
#pragma once

#include <charconv>
#include <string>

namespace kestrel::ensemble::detail {

inline std::string number(double x) {
    char buffer[32];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, x).ptr;
    return std::string(buffer, end);
}

inline void append_number(std::string& out, double x) {
    char buffer[32];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, x).ptr;
    out.append(buffer, end);
}

} // namespace kestrel::ensemble::detail
