// Members and results as bytes, for messages between the ranks of one job
// (whose machines share byte order and the layout of double): each value
// copied as it is in memory, so that a result arrives bit for bit.
#pragma once

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "kestrel/ensemble/members.hpp"
#include "kestrel/ensemble/runner.hpp"

namespace kestrel::ensemble::detail {

// Builds a message by appending values in call order, with no type tags, so the reader must ask
// for the same types in the same order. Strings and vectors are preceded by a 64-bit count: "ab"
// takes 8 + 2 = 10 bytes.
class ByteWriter {
public:
    template <class T> void put(const T& value) {
        static_assert(std::is_trivially_copyable_v<T>);
        const auto* p = reinterpret_cast<const char*>(&value);
        bytes_.append(p, sizeof value);
    }
    void put(const std::string& s) {
        put(static_cast<std::uint64_t>(s.size()));
        bytes_.append(s);
    }
    void put(const std::vector<double>& v) {
        put(static_cast<std::uint64_t>(v.size()));
        if (!v.empty()) bytes_.append(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(double));
    }
    std::string& bytes() { return bytes_; }

private:
    std::string bytes_;
};

// Reads a message front to back with pointers into the string given, which must outlive the
// reader. A message that ends early makes it throw.
class ByteReader {
public:
    explicit ByteReader(const std::string& bytes) : p_(bytes.data()), end_(bytes.data() + bytes.size()) {}
    template <class T> T get() {
        static_assert(std::is_trivially_copyable_v<T>);
        T value;
        take(&value, sizeof value);
        return value;
    }
    std::string get_string() {
        std::string s(size(1), '\0');
        take(s.data(), s.size());
        return s;
    }
    std::vector<double> get_doubles() {
        std::vector<double> v(size(sizeof(double)));
        take(v.data(), v.size() * sizeof(double));
        return v;
    }
    bool done() const { return p_ == end_; }

private:
    // Checks a count against what is left before the caller allocates for it. Dividing avoids the
    // overflow that n * element could have: with 20 bytes left and 8-byte elements, 20 / 8 = 2, so
    // a count of 3 is refused.
    std::size_t size(std::size_t element) {
        const auto n = get<std::uint64_t>();
        if (n > static_cast<std::uint64_t>(end_ - p_) / element) throw std::runtime_error("truncated message");
        return static_cast<std::size_t>(n);
    }
    void take(void* out, std::size_t n) {
        if (static_cast<std::size_t>(end_ - p_) < n) throw std::runtime_error("truncated message");
        if (n == 0) return; // an empty vector's data() may be null
        std::memcpy(out, p_, n);
        p_ += n;
    }
    const char* p_;
    const char* end_;
};

// The field order must match get_result exactly. A member's parameters and initial values are not
// included; index tells the receiver which member the result belongs to.
inline void put_result(ByteWriter& w, std::uint64_t index, const MemberResult& r) {
    w.put(index);
    w.put(static_cast<std::int32_t>(r.status));
    // An absent reason travels as -1, which get_result recognises by its sign, so the values of
    // host::Reason must not be negative.
    w.put(static_cast<std::int32_t>(r.reason ? static_cast<int>(*r.reason) : -1));
    w.put(r.t);
    w.put(r.message);
    w.put(r.states);
    w.put(r.final_state);
    for (const StatisticsColumn& c : statistics_columns()) w.put(static_cast<std::int64_t>(r.statistics.*c.field));
}

inline MemberResult get_result(ByteReader& in, std::uint64_t& index) {
    MemberResult r;
    index = in.get<std::uint64_t>();
    r.status = static_cast<Status>(in.get<std::int32_t>());
    const auto reason = in.get<std::int32_t>();
    if (reason >= 0) r.reason = static_cast<host::Reason>(reason);
    r.t = in.get<double>();
    r.message = in.get_string();
    r.states = in.get_doubles();
    r.final_state = in.get_doubles();
    for (const StatisticsColumn& c : statistics_columns()) r.statistics.*c.field = static_cast<long>(in.get<std::int64_t>());
    return r;
}

// Writes the varied names, the members and the varied values in the order table_from_bytes reads
// them, with a count in front of each list.
inline std::string table_bytes(const MemberTable& t) {
    ByteWriter w;
    w.put(static_cast<std::uint64_t>(t.varied.size()));
    for (const std::string& name : t.varied) w.put(name);
    w.put(static_cast<std::uint64_t>(t.members.size()));
    for (const Member& m : t.members) {
        w.put(m.parameters);
        w.put(m.initial);
    }
    w.put(t.varied_values);
    // Moves the buffer out of the writer, which ends here, instead of copying it.
    return std::move(w.bytes());
}

inline MemberTable table_from_bytes(const std::string& bytes) {
    ByteReader in(bytes);
    MemberTable t;
    t.varied.resize(in.get<std::uint64_t>());
    for (std::string& name : t.varied) name = in.get_string();
    t.members.resize(in.get<std::uint64_t>());
    for (Member& m : t.members) {
        m.parameters = in.get_doubles();
        m.initial = in.get_doubles();
    }
    t.varied_values = in.get_doubles();
    return t;
}

} // namespace kestrel::ensemble::detail
