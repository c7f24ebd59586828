// A model's functions as C source for the code generator. The source is
// made only of what this translator writes: the time is `t`, the state
// `y[i]`, the parameters `p[k]`, the auxiliaries `a<k>`, numbers are
// hexadecimal floating-point literals (exact, and read the same in every
// locale), operators and the kx_ helpers below; no name or text of the model
// file reaches it. Each function computes what the expression library
// computes, operation for operation, with these exceptions:
//   - the library rewrites some products and sums of a variable and
//     constants before it evaluates them (k*x/2 as x*(k/2), x + 1 + 2 as
//     x + 3, k1*x + k2*x as x*(k1 + k2)); the generated code evaluates them as
//     written, so such parts may differ in the last bits;
//   - the library folds && and || of two constants after truncating them to
//     integers (0.5 && 1 is 0 there); the generated code takes any nonzero
//     value as true, as the library itself does for values known only when
//     it runs.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "expressions.hpp"

namespace kestrel::models::detail {

// One function the generated code calls: its name in the source and the C
// library's function behind it.
struct ExternalFunction {
    const char* name;
    double (*one)(double);         // one argument, or null
    double (*two)(double, double); // two arguments, or null
};
const std::vector<ExternalFunction>& external_functions();

// The names of the generated functions, each
//   void name(double t, const double* y, const double* p, double* out, double* s)
// writing the entries of its program that have a result (the caller zeroes
// the others). The auxiliaries are local variables, on the stack of the
// thread that calls; a program of more than most_local_auxiliaries of them
// keeps them in s instead, the caller's scratch of one double per auxiliary
// of the model (s is not read otherwise).
inline constexpr const char* rhs_symbol = "kx_f";
inline constexpr const char* jacobian_symbol = "kx_jacobian";
inline constexpr const char* time_derivative_symbol = "kx_time_derivative";
inline constexpr std::size_t most_local_auxiliaries = 4096; // 32 KiB of stack
bool uses_scratch(const Program& program);

// The C source of a model whose expressions were all read into trees.
// Throws Untranslatable when an expression nests too deeply for it.
std::string c_source(const CompiledModel& model);

} // namespace kestrel::models::detail
