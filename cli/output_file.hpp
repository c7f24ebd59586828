// The files the command writes. Each is written under a temporary name in
// its target's folder and renamed over the target only once it is complete,
// so that a failed run never leaves a truncated file where a good one was:
// on failure the temporary file is removed and an existing target is left as
// it was. Every write is checked as it happens.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace kestrel::cli {

// A write that failed during a run: one line on stderr and exit code 1.
class WriteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class OutputFile {
public:
    // Creates the temporary file beside `target` (or, for a target that
    // exists and is not a plain file, such as a device, a pipe or a symbolic
    // link, opens the target itself). `what` names the file in messages
    // ("CSV", "plot"). Throws UsageError when it cannot be created.
    OutputFile(std::string target, std::string what);
    ~OutputFile(); // removes the temporary file unless committed
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Buffered; throws WriteError with the system's reason.
    void write(std::string_view bytes);
    void put(char c) {
        if (buffer_.size() >= buffer_limit) flush();
        buffer_.push_back(c);
    }
    // Hands the buffer to the system now; throws WriteError.
    void flush();
    // Flushes, syncs and renames the file into place; throws WriteError
    // (the temporary file is then removed).
    void commit();
    // Removes the temporary file now.
    void discard() noexcept;

    const std::string& target() const { return target_; }
    bool committed() const { return committed_; }

private:
    [[noreturn]] void fail(const char* action, int error);

    static constexpr std::size_t buffer_limit = 1 << 16;
    std::string target_, what_, temporary_; // temporary_ empty: writing the target itself
    int fd_ = -1;
    bool committed_ = false;
    std::string buffer_;
};

// Removes every temporary file still open: for an exit that cannot unwind
// (a fatal error inside the plotting library, a second interrupt).
void discard_all_outputs() noexcept;

// Puts a temporary file that a lower layer writes (the ensemble's output) on
// the list discard_all_outputs removes, for as long as it lives.
class WatchedTemporary {
public:
    explicit WatchedTemporary(std::string file);
    ~WatchedTemporary();
    WatchedTemporary(const WatchedTemporary&) = delete;
    WatchedTemporary& operator=(const WatchedTemporary&) = delete;

private:
    std::string file_;
};

// Flushes standard output; throws WriteError when that or an earlier write
// to it failed.
void check_stdout();

} // namespace kestrel::cli
