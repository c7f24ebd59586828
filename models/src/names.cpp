/*
 * Decides which names a model may use and how messages show them. The form of a name is tested
 * here, while the length limit and the reserved words are asked of muParser, so they follow the
 * library in use.
 */
#include "names.hpp"

#include <muParser.h>

#include <cstdio>
#include <set>

namespace kestrel::models::detail {

bool is_identifier(std::string_view name) {
    if (name.empty()) return false;
    // Fixed ASCII ranges, because the answer of isalpha depends on the locale.
    const auto letter = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    };
    if (!letter(name.front())) return false;
    for (const char c : name) {
        if (!letter(c) && !(c >= '0' && c <= '9')) return false;
    }
    return true;
}

std::size_t longest_name() { return static_cast<std::size_t>(mu::MaxLenIdentifier); }

bool is_reserved(std::string_view name) {
    // Filled once, on the first call, which C++ makes safe between threads, and only read
    // afterwards.
    static const std::set<std::string, std::less<>> reserved = [] {
        std::set<std::string, std::less<>> names{"t"};
        const mu::Parser parser;
        for (const auto& entry : parser.GetFunDef()) names.insert(entry.first);
        for (const auto& entry : parser.GetConst()) names.insert(entry.first);
        return names;
    }();
    return reserved.count(name) != 0;
}

std::string in_quotes(std::string_view name) {
    constexpr std::size_t longest = 60;
    std::string out = "'";
    for (std::size_t i = 0; i < name.size() && i < longest; ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        // Quotes and backslashes are escaped too, so a name can neither seem to end early nor look
        // like an escape.
        if (c < 0x20 || c == 0x7f || c == '\'' || c == '\\') {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    if (name.size() > longest) out += "...";
    return out + "'";
}

} // namespace kestrel::models::detail
