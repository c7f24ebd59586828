/*
 * Builds tables of ensemble members from text, grids and random draws: each member starts as a
 * copy of the model's default inputs, and the varied ones are then overwritten. The parse
 * functions turn short specifications into sweeps, variations and output times. The three table
 * builders check the defaults, resolve names to slots, and store each varied value twice: in the
 * member, and in varied_values, a flat array with one row per member and one column per varied
 * name. Specifications and files that break a rule raise InputError.
 */
#include "kestrel/ensemble/members.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>

#include "text.hpp"

namespace kestrel::ensemble {

namespace {

// Strips spaces, tabs and carriage returns, but not newlines. Dropping '\r' lets a file with CRLF
// line ends be read after a split on '\n'. The result is a view into the caller's text, empty if
// the text was all blanks.
std::string_view trim(std::string_view s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

// Empty fields are kept: "1,,2" gives three parts, and an empty text gives one empty part, so
// callers can rely on the field count. The parts are views, so the text must outlive them.
std::vector<std::string_view> split(std::string_view s, char separator) {
    std::vector<std::string_view> parts;
    for (;;) {
        const std::size_t at = s.find(separator);
        parts.push_back(s.substr(0, at));
        if (at == std::string_view::npos) return parts;
        s.remove_prefix(at + 1);
    }
}

std::string quoted(std::string_view s) {
    std::string q;
    q.reserve(s.size() + 2);
    q.push_back('\'');
    q.append(s);
    q.push_back('\'');
    return q;
}

// Where a name goes in a member: a parameter or an initial value.
struct Slot {
    // True selects the member's parameters, false its initial values; index counts within that one
    // list.
    bool parameter = true;
    std::size_t index = 0;
};

std::string list(const std::vector<std::string>& names) {
    if (names.empty()) return "none";
    std::string out;
    for (const std::string& n : names) out += (out.empty() ? "" : ", ") + n;
    return out;
}

// A name found in both lists is refused, since a value for it could go to either place. The
// position in the list of names doubles as the position in the member, which holds because
// check_inputs demands one default per name. `where` is put in front of the message to say which
// input was at fault.
Slot find_slot(const ModelInputs& in, const std::string& name, const std::string& where) {
    const auto p = std::find(in.parameters.begin(), in.parameters.end(), name);
    const auto v = std::find(in.variables.begin(), in.variables.end(), name);
    if (p != in.parameters.end() && v != in.variables.end()) {
        throw InputError(where + quoted(name) + " is both a parameter and a variable of the model");
    }
    if (p != in.parameters.end()) return {true, static_cast<std::size_t>(p - in.parameters.begin())};
    if (v != in.variables.end()) return {false, static_cast<std::size_t>(v - in.variables.begin())};
    throw InputError(where + quoted(name) + " is neither a parameter nor a variable of the model "
                    "(parameters: " + list(in.parameters) + "; variables: " + list(in.variables) + ")");
}

// The slots of `names`, each name once.
std::vector<Slot> find_slots(const ModelInputs& in, const std::vector<std::string>& names,
                             const std::string& where, const char* repeated) {
    std::vector<Slot> slots;
    // Only the names before i are searched, so the error is raised at the second occurrence of a
    // name. The slots keep the order of the names: slots[k] belongs to names[k], and the table
    // builders depend on that.
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (std::find(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(i), names[i]) !=
            names.begin() + static_cast<std::ptrdiff_t>(i)) {
            throw InputError(where + quoted(names[i]) + " " + repeated);
        }
        slots.push_back(find_slot(in, names[i], where));
    }
    return slots;
}

// A whole number from 1 to max_members, the whole text.
std::optional<std::size_t> parse_count(std::string_view text) {
    std::size_t count = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), count);
    // Comparing `end` with the end of the text refuses trailing characters such as "10x" or "2.5".
    // A sign or a leading blank already fails in from_chars, so callers trim first.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || count < 1 ||
        count > max_members) {
        return std::nullopt;
    }
    return count;
}

Member default_member(const ModelInputs& in) { return {in.parameter_defaults, in.initial_defaults}; }

// There is no bounds check here: the slot must come from find_slot on the same inputs that gave
// the member its defaults.
void assign(Member& m, const Slot& slot, double value) {
    (slot.parameter ? m.parameters : m.initial)[slot.index] = value;
}

// Must run before any slot is used, because a missing default would leave a slot's index past the
// end of the member's vector. It throws invalid_argument, not InputError, as the mismatch lies in
// the calling program and not in the text being read.
void check_inputs(const ModelInputs& in) {
    if (in.parameters.size() != in.parameter_defaults.size() ||
        in.variables.size() != in.initial_defaults.size()) {
        throw std::invalid_argument("model inputs: one default per name");
    }
}

// NAME=REST: the name and the rest, both trimmed.
std::pair<std::string, std::string_view> name_and_rest(std::string_view text, const std::string& what,
                                                        const char* form) {
    // The split is at the first '=', so a later one stays in the rest and is left for the caller
    // to refuse. The name is returned as a copy, but the rest is still a view into `text`.
    const std::size_t eq = text.find('=');
    if (eq == std::string_view::npos) {
        throw InputError(what + " " + quoted(text) + ": expected " + form);
    }
    const std::string_view name = trim(text.substr(0, eq));
    if (name.empty()) throw InputError(what + " " + quoted(text) + ": no name before '='");
    return {std::string(name), trim(text.substr(eq + 1))};
}

} // namespace

// Returns nothing unless the whole trimmed text is one finite number. from_chars accepts "inf" and
// "nan", which isfinite then turns away, and it reports "1e999" as out of range. It does not
// depend on the locale, so the decimal sign is always a point.
std::optional<double> parse_finite(std::string_view text) {
    text = trim(text);
    // from_chars takes no leading '+', so one is removed here. The look at the next character
    // keeps "+-5" from slipping through as -5.
    if (text.size() > 1 && text.front() == '+' && text[1] != '-' && text[1] != '+') {
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    double value = 0.0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

// Needs a count of at least 1, as front() and back() below must exist. A count of 1 gives START
// alone and avoids dividing by zero. Linear example: 0 to 10 with count 5 has weights 0, 0.25,
// 0.5, 0.75 and 1, giving 0, 2.5, 5, 7.5 and 10. On the log grid the steps are equal ratios: 1 to
// 100 with count 3 has about 10 in the middle.
std::vector<double> Sweep::values() const {
    std::vector<double> v(count);
    if (count == 1) {
        v[0] = start;
        return v;
    }
    const double last = static_cast<double>(count - 1);
    if (log) {
        // The distributions' log and exp, so that grids too are the same
        // on every platform.
        const double a = reproducible_log(start), b = reproducible_log(stop);
        for (std::size_t i = 0; i < count; ++i) {
            v[i] = reproducible_exp(a + (b - a) * (static_cast<double>(i) / last));
        }
    } else {
        // Weighted from both ends, so each end comes out exactly.
        for (std::size_t i = 0; i < count; ++i) {
            const double w = static_cast<double>(i) / last;
            v[i] = (1.0 - w) * start + w * stop;
        }
    }
    // The round trip through log and exp can miss the ends by a rounding error, so both are set to
    // the numbers given.
    v.front() = start;
    v.back() = stop;
    return v;
}

Sweep parse_sweep(std::string_view text) {
    const std::string what = "sweep";
    const char* form = "NAME=START:STOP:COUNT or NAME=START:STOP:COUNT:log";
    auto [name, rest] = name_and_rest(text, what, form);
    const std::string head = what + " " + quoted(text) + ": ";
    // Three fields make a linear sweep and four a log one. START may lie above STOP, which gives a
    // descending grid.
    const std::vector<std::string_view> fields = split(rest, ':');
    if (fields.size() < 3 || fields.size() > 4) throw InputError(head + "expected " + form);
    Sweep s;
    s.name = name;
    const char* labels[] = {"START", "STOP"};
    double* bounds[] = {&s.start, &s.stop};
    for (int i = 0; i < 2; ++i) {
        const std::optional<double> x = parse_finite(fields[i]);
        if (!x) throw InputError(head + labels[i] + " " + quoted(trim(fields[i])) + " is not a finite number");
        *bounds[i] = *x;
    }
    const std::string_view count_text = trim(fields[2]);
    const std::optional<std::size_t> count = parse_count(count_text);
    if (!count) {
        throw InputError(head + "COUNT " + quoted(count_text) + " must be a whole number from 1 to " +
                        std::to_string(max_members));
    }
    s.count = *count;
    if (fields.size() == 4) {
        if (trim(fields[3]) != "log") {
            throw InputError(head + "the fourth field must be 'log', not " + quoted(trim(fields[3])));
        }
        s.log = true;
        // Logarithms need positive bounds. The test waits until here because a linear sweep may
        // include zero and negative numbers.
        if (!(s.start > 0.0 && s.stop > 0.0)) {
            throw InputError(head + "a log sweep needs START and STOP above 0");
        }
    }
    return s;
}

Variation parse_variation(std::string_view text) {
    const std::string what = "variation";
    const char* form = "NAME=uniform(LOW,HIGH), NAME=loguniform(LOW,HIGH) or NAME=normal(MEAN,SD)";
    auto [name, rest] = name_and_rest(text, what, form);
    const std::string head = what + " " + quoted(text) + ": ";
    const std::size_t open = rest.find('(');
    // The rest is already trimmed, so back() is its last visible character. Finding '(' and a
    // final ')' also guarantees a length of at least open + 2, so the subtraction for the
    // arguments below cannot wrap.
    if (open == std::string_view::npos || rest.empty() || rest.back() != ')') throw InputError(head + "expected " + form);
    const std::string_view kind = trim(rest.substr(0, open));
    Variation v;
    v.name = name;
    if (kind == "uniform") v.distribution = Distribution::uniform;
    else if (kind == "loguniform") v.distribution = Distribution::loguniform;
    else if (kind == "normal") v.distribution = Distribution::normal;
    else throw InputError(head + quoted(kind) + " is not a distribution (uniform, loguniform, normal)");
    // Takes what lies between the parentheses: "uniform(1,2)" has size 12 and open 7, so 3
    // characters from position 8, "1,2". Empty parentheses give one empty argument and fail the
    // test for two.
    const std::vector<std::string_view> args = split(rest.substr(open + 1, rest.size() - open - 2), ',');
    const char* signature = v.distribution == Distribution::normal ? "(MEAN,SD)" : "(LOW,HIGH)";
    if (args.size() != 2) {
        throw InputError(head + std::string(distribution_name(v.distribution)) + " takes two numbers " + signature);
    }
    double* values[] = {&v.a, &v.b};
    for (int i = 0; i < 2; ++i) {
        const std::optional<double> x = parse_finite(args[i]);
        if (!x) throw InputError(head + quoted(trim(args[i])) + " is not a finite number");
        *values[i] = *x;
    }
    // What a and b mean depends on the distribution: low and high for the two uniform kinds, mean
    // and SD for normal.
    switch (v.distribution) {
    case Distribution::uniform:
        if (!(v.a < v.b)) throw InputError(head + "uniform needs LOW < HIGH");
        // Two finite bounds can still be too far apart: -1e308 and 1e308 have an infinite
        // difference. Loguniform needs no such test, as both its bounds are positive.
        if (!std::isfinite(v.b - v.a)) throw InputError(head + "HIGH - LOW is not a finite number");
        break;
    case Distribution::loguniform:
        if (!(v.a > 0.0 && v.a < v.b)) throw InputError(head + "loguniform needs 0 < LOW < HIGH");
        break;
    case Distribution::normal:
        if (!(v.b > 0.0)) throw InputError(head + "normal needs SD > 0");
        break;
    }
    return v;
}

// Reads either a list, "0,1,5", or a linear grid, "0:10:3", which gives 0, 5 and 10. Any ':'
// selects the grid form.
std::vector<double> parse_times(std::string_view text) {
    const std::string head = "times " + quoted(text) + ": ";
    std::vector<double> times;
    if (text.find(':') != std::string_view::npos) {
        const std::vector<std::string_view> fields = split(text, ':');
        Sweep s;
        std::optional<double> start, stop;
        std::optional<std::size_t> count;
        // With any other number of fields the three optionals stay empty, so the one error below
        // covers that case too.
        if (fields.size() == 3) {
            start = parse_finite(fields[0]);
            stop = parse_finite(fields[1]);
            count = parse_count(trim(fields[2]));
        }
        if (!start || !stop || !count) {
            throw InputError(head + "expected START:STOP:COUNT with finite times and a whole COUNT of 1 or more");
        }
        s.start = *start;
        s.stop = *stop;
        s.count = *count;
        times = s.values();
    } else {
        for (const std::string_view field : split(text, ',')) {
            const std::optional<double> t = parse_finite(field);
            if (!t) throw InputError(head + quoted(trim(field)) + " is not a finite time");
            times.push_back(*t);
        }
    }
    // Zero until the first step that is not zero, which then fixes the sign for the rest. Equal
    // neighbours are allowed: 0,1,1,2 passes, while 0,1,0.5 fails at its last step, where -0.5
    // times 1 is negative. Descending lists pass as well.
    double direction = 0.0;
    for (std::size_t i = 1; i < times.size(); ++i) {
        const double step = times[i] - times[i - 1];
        if (step == 0.0) continue;
        if (direction == 0.0) direction = step > 0.0 ? 1.0 : -1.0;
        if (step * direction < 0.0) throw InputError(head + "the times must run in one direction");
    }
    return times;
}

MemberTable sweep_members(const ModelInputs& inputs, std::span<const Sweep> sweeps) {
    check_inputs(inputs);
    MemberTable t;
    for (const Sweep& s : sweeps) t.varied.push_back(s.name);
    const std::vector<Slot> slots = find_slots(inputs, t.varied, "sweep: ", "is swept twice");
    std::size_t total = 1;
    for (const Sweep& s : sweeps) {
        // Dividing the limit instead of multiplying the total means the product cannot overflow.
        // The check on zero must come first to protect the division, and it also upholds what
        // values() needs.
        if (s.count == 0 || total > max_members / s.count) {
            throw InputError("sweep: the sweeps make more than " + std::to_string(max_members) + " members");
        }
        total *= s.count;
    }
    std::vector<std::vector<double>> values;
    for (const Sweep& s : sweeps) values.push_back(s.values());
    // With no sweeps the total is still 1, so the table holds a single member with the defaults.
    t.members.assign(total, default_member(inputs));
    t.varied_values.resize(total * sweeps.size());
    for (std::size_t m = 0; m < total; ++m) {
        std::size_t rest = m;
        // Reads the member number as digits, one per sweep, with the last sweep changing fastest.
        // With counts 2 and 3, member 4 gives 4 % 3 = 1 for the second sweep, then 4 / 3 = 1 and 1
        // % 2 = 1 for the first. The decrement inside the condition lets the unsigned k reach 0
        // and stop.
        for (std::size_t k = sweeps.size(); k-- > 0;) {
            const double x = values[k][rest % sweeps[k].count];
            rest /= sweeps[k].count;
            assign(t.members[m], slots[k], x);
            t.varied_values[m * sweeps.size() + k] = x;
        }
    }
    return t;
}

MemberTable sample_members(const ModelInputs& inputs, std::size_t count,
                           std::span<const Variation> variations, std::uint64_t seed) {
    check_inputs(inputs);
    if (count < 1 || count > max_members) {
        throw InputError("samples: the count must be a whole number from 1 to " + std::to_string(max_members));
    }
    MemberTable t;
    for (const Variation& v : variations) t.varied.push_back(v.name);
    const std::vector<Slot> slots = find_slots(inputs, t.varied, "variation: ", "is varied twice");
    t.members.assign(count, default_member(inputs));
    t.varied_values.resize(count * variations.size());
    for (std::size_t k = 0; k < variations.size(); ++k) {
        // One sampler serves a whole column, and its draws go to the members in order, so its m-th
        // draw belongs to member m. Changing the order of these loops would need all samplers kept
        // alive at once.
        Sampler sampler(variations[k], seed);
        for (std::size_t m = 0; m < count; ++m) {
            const double x = sampler.next();
            assign(t.members[m], slots[k], x);
            t.varied_values[m * variations.size() + k] = x;
        }
    }
    return t;
}

// The first line that is neither blank nor a '#' comment is the header, and later ones are
// members. Skipped lines still count towards the line numbers in messages. Names are copied and
// numbers parsed, so the table keeps no view into `text`.
MemberTable members_from_csv(const ModelInputs& inputs, std::string_view text,
                             const std::string& file_name) {
    check_inputs(inputs);
    MemberTable t;
    std::vector<Slot> slots;
    bool have_header = false;
    std::size_t line_number = 0;
    for (const std::string_view raw : split(text, '\n')) {
        ++line_number;
        const std::string_view line = trim(raw);
        if (line.empty() || line.front() == '#') continue;
        const std::string at = file_name + ":" + std::to_string(line_number) + ": ";
        const std::vector<std::string_view> fields = split(line, ',');
        if (!have_header) {
            for (std::size_t c = 0; c < fields.size(); ++c) {
                std::string_view name = trim(fields[c]);
                // Quotes are taken off after the split at commas, so they cannot protect a comma
                // inside a name. Data fields get no such treatment, and a quoted number is
                // refused.
                if (name.size() >= 2 && name.front() == '"' && name.back() == '"') {
                    name = trim(name.substr(1, name.size() - 2));
                }
                if (name.empty()) {
                    throw InputError(at + "column " + std::to_string(c + 1) + " has no name" +
                                    (c == 0 ? " (a row index? write the file without one)" : ""));
                }
                t.varied.emplace_back(name);
            }
            slots = find_slots(inputs, t.varied, at, "names two columns");
            have_header = true;
            continue;
        }
        if (fields.size() != t.varied.size()) {
            throw InputError(at + std::to_string(fields.size()) + " fields where the header has " +
                            std::to_string(t.varied.size()));
        }
        if (t.members.size() == max_members) {
            throw InputError(at + "more than " + std::to_string(max_members) + " members");
        }
        // Columns absent from the header keep their defaults. Values are appended in column order,
        // which yields the same row layout that the other builders fill by index.
        Member m = default_member(inputs);
        for (std::size_t c = 0; c < fields.size(); ++c) {
            const std::optional<double> x = parse_finite(fields[c]);
            if (!x) {
                throw InputError(at + "column " + quoted(t.varied[c]) + " holds " +
                                quoted(trim(fields[c])) + ", not a finite number");
            }
            assign(m, slots[c], *x);
            t.varied_values.push_back(*x);
        }
        t.members.push_back(std::move(m));
    }
    if (!have_header) {
        throw InputError(file_name + ": no header (a line of parameter and variable names) and no members");
    }
    if (t.members.empty()) throw InputError(file_name + ": a header and no members");
    return t;
}

MemberTable read_members_file(const ModelInputs& inputs, const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw InputError("cannot read the members file " + quoted(path) + ": " + std::strerror(errno));
    std::ostringstream text;
    // An empty file leaves the text empty, and members_from_csv then reports the missing header.
    text << in.rdbuf();
    if (in.bad()) throw InputError("cannot read the members file " + quoted(path) + ": " + std::strerror(errno));
    return members_from_csv(inputs, text.str(), path);
}

} // namespace kestrel::ensemble
