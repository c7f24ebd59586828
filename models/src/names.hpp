// Names of variables and parameters, and how messages quote them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kestrel::models::detail {

// A letter or underscore, then letters, digits and underscores: the names an
// expression can refer to.
bool is_identifier(std::string_view name);

// The longest name the expression library takes.
std::size_t longest_name();

// Names an expression already gives a meaning: the time t and the
// expression library's functions and constants (sin, exp, _pi, ...).
bool is_reserved(std::string_view name);

// `name` in single quotes for a message, control characters escaped and a
// long name shortened, so that the message stays one readable line.
std::string in_quotes(std::string_view name);

} // namespace kestrel::models::detail
