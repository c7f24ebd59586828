// An ensemble's results as a file: CSV (a row per member and record time)
// or HDF5 (datasets for the members' inputs, the recorded states, the
// status and the statistics, each with an attribute naming its columns).
// The file is written under a temporary name in its target's folder and
// renamed over the target only when complete, so a failed or interrupted
// run never leaves a truncated file where a good one was.
//
// The layout of the HDF5 file (M members, T record times, n variables,
// P parameters, V varied inputs, S statistics):
//   times        double [T]
//   states       double [M][T][n]   NaN where a member did not get
//   final_t      double [M]         where each member stopped
//   final_state  double [M][n]
//   status       int32  [M]         Status values; attribute "names"
//   reason       string [M]         the integrator's stop reason, or empty
//   message      string [M]
//   parameters   double [M][P]
//   initial      double [M][n]
//   inputs       double [M][V]      the varied inputs alone
//   statistics   int64  [M][S]
// Each 2- or 3-dimensional dataset names its last dimension in a string
// array attribute "columns". The root group carries "model" and the
// description's attributes. Strings are variable-length UTF-8. Nothing in
// the file depends on when, where or on how many threads or processes it
// was computed, so equal results give equal files, byte for byte.
#pragma once

#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "kestrel/ensemble/runner.hpp"

namespace kestrel::ensemble {

// A file that cannot be created or written; what() names it and the reason.
class OutputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class Format { csv, hdf5 };

// By the name's ending: .csv, or .h5 / .hdf5. Throws OutputError otherwise,
// and for HDF5 in a build without it.
Format format_of(const std::string& path);
bool hdf5_available();

// What a file says of the ensemble besides the results.
struct Description {
    std::string model;
    std::vector<std::string> parameters; // in the order of Member::parameters
    std::vector<std::string> variables;  // in the order of the state
    std::vector<std::string> varied;     // the inputs that vary, as named by the user
    std::vector<double> varied_values;   // members x varied, a row per member
    std::vector<double> times;           // the record times
    std::vector<std::pair<std::string, std::string>> attributes; // method, tolerances, seed ...
};

// The column name of varied input `name` in the files: the name of a
// parameter, "initial_NAME" for a variable's initial value.
std::string input_column(const Description& d, const std::string& name);

class OutputFile {
public:
    // Creates the temporary file now, so that a path that cannot be written
    // is reported before any work. A target that exists and is not a plain
    // file (a device, a pipe, a symbolic link) is written in place instead.
    // Throws OutputError.
    explicit OutputFile(std::string target);
    ~OutputFile(); // removes the temporary file unless committed
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Writes the results (one per member, in order) and renames the file into
    // place. Throws OutputError (the temporary file is then removed, and an
    // existing target stays as it was). Once only.
    void write(const Description& d, std::span<const Member> members,
               std::span<const MemberResult> results);

    Format format() const { return format_; }
    const std::string& target() const { return target_; }
    // The temporary file's name while it is written (empty when the target
    // is written in place), for a host that must remove it on an exit that
    // cannot unwind.
    const std::string& temporary() const { return temporary_; }

private:
    void commit();
    void discard() noexcept;

    std::string target_;
    std::string temporary_; // empty: writing the target itself
    Format format_;
    int fd_ = -1;
    bool done_ = false;
};

namespace detail {
// The writers, into an open file descriptor (CSV) or a path (HDF5).
void write_csv(int fd, const std::string& name, const Description& d,
               std::span<const Member> members, std::span<const MemberResult> results);
void write_hdf5(const std::string& path, const std::string& name, const Description& d,
                std::span<const Member> members, std::span<const MemberResult> results);
} // namespace detail

} // namespace kestrel::ensemble
