// The members of an ensemble from what a user writes: grids of sweeps
// (NAME=START:STOP:COUNT[:log], several make their product), a CSV file with
// a row per member, or samples of random variations (NAME=DIST(A,B)) under a
// seed. Names are those of the model's parameters and variables; every input
// not named keeps the model's default.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "kestrel/ensemble/random.hpp"
#include "kestrel/ensemble/runner.hpp"

namespace kestrel::ensemble {

// An input that cannot be used (a sweep, a variation, a members file,
// record times); what() is one line naming it.
class InputError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// The names a model offers for members to vary, and its defaults.
struct ModelInputs {
    std::vector<std::string> parameters;
    std::vector<double> parameter_defaults;
    std::vector<std::string> variables;
    std::vector<double> initial_defaults;
};

// The most members one ensemble may have.
inline constexpr std::size_t max_members = 100'000'000;

// COUNT values from START to STOP, both included, equally spaced (or, with
// log, equally spaced in log). COUNT = 1 gives START alone.
struct Sweep {
    std::string name;
    double start = 0.0, stop = 0.0;
    std::size_t count = 1;
    bool log = false;
    std::vector<double> values() const;
};

// "NAME=START:STOP:COUNT" or "NAME=START:STOP:COUNT:log". Throws InputError.
Sweep parse_sweep(std::string_view text);

// "NAME=uniform(LOW,HIGH)", "NAME=loguniform(LOW,HIGH)" or
// "NAME=normal(MEAN,SD)". Throws InputError.
Variation parse_variation(std::string_view text);

// Members with the names they differ in and each member's values of those.
struct MemberTable {
    std::vector<std::string> varied;
    std::vector<Member> members;
    std::vector<double> varied_values; // members.size() rows of varied.size() values
};

// The grid of all sweeps: every combination, the last sweep varying
// fastest (as nested loops in the order given). Throws InputError for an
// unknown or repeated name and for more than max_members members.
MemberTable sweep_members(const ModelInputs& inputs, std::span<const Sweep> sweeps);

// `count` members, each variation drawn by its Sampler under `seed`.
// Throws InputError for an unknown or repeated name and a count of 0 or
// above max_members.
MemberTable sample_members(const ModelInputs& inputs, std::size_t count,
                           std::span<const Variation> variations, std::uint64_t seed);

// A CSV text: a header of names, then a row of numbers per member. Blank
// lines and lines starting with '#' are skipped. Throws InputError whose
// message begins "FILE:LINE: " where a line is at fault.
MemberTable members_from_csv(const ModelInputs& inputs, std::string_view text,
                             const std::string& file_name);

// The same from a file; an unreadable file is a InputError too.
MemberTable read_members_file(const ModelInputs& inputs, const std::string& path);

// Record times: "T1,T2,..." or "START:STOP:COUNT" (COUNT equally spaced
// times, both ends included). Throws InputError for a malformed list, a time
// that is not finite, or times that do not run in one direction.
std::vector<double> parse_times(std::string_view text);

// A finite number, the whole of `text` but surrounding blanks (a leading
// '+' allowed); empty when it is not one.
std::optional<double> parse_finite(std::string_view text);

} // namespace kestrel::ensemble
