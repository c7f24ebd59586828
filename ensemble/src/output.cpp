/*
 * Writes an ensemble's results to a CSV or HDF5 file so that a plain target appears under its name
 * only once complete. The constructor picks the format from the file's ending and opens a hidden
 * temporary file beside the target; write() fills it once, and commit() syncs it and renames it
 * into place. A failure, or destruction before writing, removes the temporary file. Targets that
 * exist but are not regular files are written directly, without that protection.
 */
#include "kestrel/ensemble/output.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <cstring>
#include <filesystem>

#include "text.hpp"

namespace kestrel::ensemble {

namespace {

// Ignores case in `s` but not in `suffix`, which must be given in lower case: "RUN.CSV" matches
// ".csv".
bool ends_with(const std::string& s, const char* suffix) {
    const std::size_t n = std::strlen(suffix);
    if (s.size() < n) return false;
    return std::equal(s.end() - static_cast<std::ptrdiff_t>(n), s.end(), suffix,
                      [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

// The error number is an argument, so a caller that cleans up first can save errno before another
// call changes it.
[[noreturn]] void fail(const std::string& action, const std::string& file, int error) {
    throw OutputError("cannot " + action + " '" + file + "': " + std::strerror(error));
}

// The permissions of a file created the ordinary way: 0666 less the umask
// (mkstemp makes its files 0600).
mode_t ordinary_mode() {
    static const mode_t mode = [] {
        // umask can only be read by setting it, so it is put back at once. This happens on the
        // first call alone, and the mode found then serves for the rest of the process.
        const mode_t mask = umask(0);
        umask(mask);
        return static_cast<mode_t>(0666 & ~mask);
    }();
    return mode;
}

} // namespace

Format format_of(const std::string& path) {
    if (ends_with(path, ".csv")) return Format::csv;
    if (ends_with(path, ".h5") || ends_with(path, ".hdf5")) {
        if (!hdf5_available()) {
            throw OutputError("'" + path + "': this build of Kestrel writes no HDF5 (it was built "
                              "without the HDF5 library); write a .csv file instead");
        }
        return Format::hdf5;
    }
    throw OutputError("'" + path + "': the output file must end in .csv, .h5 or .hdf5");
}

// A variable already heads a column with its values over time, so its varied initial value needs
// another name: a varied x gives both initial_x and x.
std::string input_column(const Description& d, const std::string& name) {
    if (std::find(d.parameters.begin(), d.parameters.end(), name) != d.parameters.end()) return name;
    return "initial_" + name;
}

OutputFile::OutputFile(std::string target) : target_(std::move(target)), format_(format_of(target_)) {
    struct stat st {};
    // lstat looks at a link itself, not at what it points to. Renaming over a link or device would
    // replace it with a plain file, hence the separate path. If nothing exists at the target,
    // lstat fails and the temporary file is used.
    if (lstat(target_.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        // A device, pipe or link: written in place.
        fd_ = open(target_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (fd_ < 0) fail("open", target_, errno);
        return;
    }
    const std::filesystem::path path(target_);
    // The temporary file shares the target's folder because rename cannot cross file systems. For
    // "runs/a.csv" the template is "runs/.a.csv.XXXXXX", whose X's mkostemp replaces in `name`.
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
    std::string hidden = ".";
    hidden += path.filename().string();
    hidden += ".XXXXXX";
    std::string name = (folder / hidden).string();
    fd_ = mkostemp(name.data(), O_CLOEXEC);
    if (fd_ < 0) fail("create a file beside", target_, errno);
    temporary_ = name;
    if (fchmod(fd_, ordinary_mode()) != 0) {
        const int error = errno;
        // The destructor does not run when a constructor throws, so the cleanup has to be done
        // here.
        discard();
        fail("set the permissions of", temporary_, error);
    }
}

OutputFile::~OutputFile() {
    if (!done_) discard();
}

// Setting done_ makes a later write() throw and the destructor do nothing. A target written in
// place has no temporary name, so it is not deleted, and partial output stays there.
void OutputFile::discard() noexcept {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    if (!temporary_.empty()) unlink(temporary_.c_str());
    done_ = true;
}

void OutputFile::write(const Description& d, std::span<const Member> members,
                       std::span<const MemberResult> results) {
    if (done_) throw std::logic_error("an output file is written once");
    // varied_values must hold one row per member, since write_csv indexes it, and results, without
    // checking.
    if (members.size() != results.size() || d.varied_values.size() != members.size() * d.varied.size()) {
        discard();
        throw std::invalid_argument("output: members, results and varied values do not match");
    }
    try {
        if (format_ == Format::csv) {
            detail::write_csv(fd_, target_, d, members, results);
        } else {
            // HDF5 opens the file by its name.
            close(fd_);
            fd_ = -1;
            detail::write_hdf5(temporary_.empty() ? target_ : temporary_, target_, d, members, results);
        }
        commit();
    } catch (...) {
        discard();
        throw;
    }
}

void OutputFile::commit() {
    // After HDF5 output to a temporary file there is no descriptor left, and fsync needs one.
    if (fd_ < 0 && !temporary_.empty()) {
        fd_ = open(temporary_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) fail("reopen", temporary_, errno);
    }
    if (fd_ >= 0) {
        // Only a plain file must reach the disk before the rename.
        if (!temporary_.empty() && fsync(fd_) != 0) fail("write", target_, errno);
        // fd_ is cleared before close, so that if close fails, discard() does not close the same
        // number again.
        const int fd = fd_;
        fd_ = -1;
        if (close(fd) != 0) fail("write", target_, errno);
    }
    if (!temporary_.empty() && std::rename(temporary_.c_str(), target_.c_str()) != 0) {
        fail("rename the finished file to", target_, errno);
    }
    // The temporary name no longer exists after the rename, so it is forgotten before the object
    // is marked done.
    temporary_.clear();
    done_ = true;
}

namespace detail {

namespace {

// Collects text and writes it in blocks of about 64 KiB. There is no flush on destruction, so the
// user must call flush() at the end. The name is held by reference and must outlive the writer.
class Writer {
public:
    Writer(int fd, const std::string& name) : fd_(fd), name_(name) { buffer_.reserve(limit + 4096); }
    std::string& buffer() { return buffer_; }
    void maybe_flush() {
        if (buffer_.size() >= limit) flush();
    }
    void flush() {
        std::size_t at = 0;
        while (at < buffer_.size()) {
            // A write may take only part of the buffer, so the loop goes on from `at`; one
            // interrupted by a signal is tried again.
            const ssize_t n = ::write(fd_, buffer_.data() + at, buffer_.size() - at);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) fail("write", name_, errno);
            at += static_cast<std::size_t>(n);
        }
        buffer_.clear();
    }

private:
    static constexpr std::size_t limit = 1 << 16;
    int fd_;
    const std::string& name_;
    std::string buffer_;
};

} // namespace

void write_csv(int fd, const std::string& name, const Description& d,
               std::span<const Member> members, std::span<const MemberResult> results) {
    Writer w(fd, name);
    // Stays valid across flushes, which empty the string but do not replace it.
    std::string& out = w.buffer();
    out += "member,status";
    for (const std::string& v : d.varied) {
        out += ',';
        out += input_column(d, v);
    }
    out += ",t";
    for (const std::string& v : d.variables) {
        out += ',';
        out += v;
    }
    out += '\n';
    const std::size_t n = d.variables.size();
    const std::size_t varied = d.varied.size();
    // The inputs of a row: member, status and the varied values, the same on
    // each of the member's rows.
    std::string prefix;
    for (std::size_t m = 0; m < members.size(); ++m) {
        const MemberResult& r = results[m];
        prefix = std::to_string(m);
        prefix += ',';
        prefix += status_name(r.status);
        for (std::size_t k = 0; k < varied; ++k) {
            prefix += ',';
            append_number(prefix, d.varied_values[m * varied + k]);
        }
        // A member whose states do not fill all times still gets a row for each time, with NaN for
        // the variables, so the row count is the same for all members. States are stored time by
        // time: with 2 variables, row 1 starts at index 2.
        const bool have_states = r.states.size() == d.times.size() * n;
        for (std::size_t row = 0; row < d.times.size(); ++row) {
            out += prefix;
            out += ',';
            append_number(out, d.times[row]);
            for (std::size_t i = 0; i < n; ++i) {
                out += ',';
                append_number(out, have_states ? r.states[row * n + i]
                                               : std::numeric_limits<double>::quiet_NaN());
            }
            out += '\n';
            w.maybe_flush();
        }
    }
    w.flush();
}

} // namespace detail

} // namespace kestrel::ensemble
