#include "output_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "usage_error.hpp"

namespace kestrel::cli {

namespace {

// The temporary files of the outputs still open, for discard_all_outputs
// (which the interrupt thread may call).
std::mutex temporaries_mutex;
std::vector<std::string> temporaries;

void remember(const std::string& file) {
    const std::lock_guard lock(temporaries_mutex);
    temporaries.push_back(file);
}

void forget(const std::string& file) {
    const std::lock_guard lock(temporaries_mutex);
    temporaries.erase(std::remove(temporaries.begin(), temporaries.end(), file), temporaries.end());
}

// The mode a newly created file gets under the process's umask.
mode_t new_file_mode() {
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

std::string folder_of(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string name_of(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

OutputFile::OutputFile(std::string target, std::string what)
    : target_(std::move(target)), what_(std::move(what)) {
    const std::string refused = "cannot write the " + what_ + " file '" + target_ + "': ";
    if (target_.empty()) throw UsageError("the " + what_ + " file name is empty");
    if (target_.back() == '/') throw UsageError(refused + std::strerror(EISDIR));
    struct stat st {};
    const bool exists = lstat(target_.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) throw UsageError(refused + std::strerror(EISDIR));
    const auto open_target = [&] {
        // A device, a pipe or a link is written where it is, as given.
        fd_ = ::open(target_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd_ < 0) throw UsageError(refused + std::strerror(errno));
    };
    if (exists && !S_ISREG(st.st_mode)) {
        open_target();
        return;
    }
    std::string pattern = folder_of(target_) + "/." + name_of(target_) + ".XXXXXX";
    fd_ = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd_ < 0) {
        const int error = errno;
        // A file that may be written in a folder that may not: in place.
        if (exists && access(target_.c_str(), W_OK) == 0) {
            open_target();
            return;
        }
        throw UsageError(refused + std::strerror(error));
    }
    temporary_ = pattern;
    remember(temporary_);
    // The replacement keeps the mode of the file it replaces.
    const mode_t mode = exists ? (st.st_mode & 07777) : new_file_mode();
    if (fchmod(fd_, mode) != 0) {
        const int error = errno;
        discard();
        throw UsageError(refused + std::strerror(error));
    }
}

OutputFile::~OutputFile() {
    if (!committed_) discard();
}

void OutputFile::discard() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temporary_.empty()) {
        ::unlink(temporary_.c_str());
        forget(temporary_);
        temporary_.clear();
    }
    buffer_.clear();
}

void OutputFile::fail(const char* action, int error) {
    discard();
    throw WriteError(std::string("cannot ") + action + " the " + what_ + " file '" + target_ +
                     "': " + std::strerror(error));
}

void OutputFile::write(std::string_view bytes) {
    if (buffer_.size() + bytes.size() > buffer_limit) flush();
    if (bytes.size() > buffer_limit) {
        buffer_.assign(bytes);
        flush();
        return;
    }
    buffer_.append(bytes);
}

void OutputFile::flush() {
    if (fd_ < 0) fail("write", EBADF);
    const char* data = buffer_.data();
    std::size_t left = buffer_.size();
    while (left > 0) {
        const ssize_t written = ::write(fd_, data, left);
        if (written < 0) {
            if (errno == EINTR) continue;
            fail("write", errno);
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    buffer_.clear();
}

void OutputFile::commit() {
    flush();
    // Devices and pipes cannot be synced; a file must reach the disk before
    // it replaces another.
    if (fsync(fd_) != 0 && errno != EINVAL && errno != EROFS) fail("write", errno);
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) fail("write", errno);
    if (!temporary_.empty()) {
        if (std::rename(temporary_.c_str(), target_.c_str()) != 0) fail("replace", errno);
        forget(temporary_);
        temporary_.clear();
    }
    committed_ = true;
}

WatchedTemporary::WatchedTemporary(std::string file) : file_(std::move(file)) {
    if (!file_.empty()) remember(file_);
}

WatchedTemporary::~WatchedTemporary() {
    if (!file_.empty()) forget(file_);
}

void discard_all_outputs() noexcept {
    const std::lock_guard lock(temporaries_mutex);
    for (const std::string& file : temporaries) ::unlink(file.c_str());
    temporaries.clear();
}

void check_stdout() {
    if (std::fflush(stdout) != 0) {
        throw WriteError(std::string("cannot write to standard output: ") + std::strerror(errno));
    }
    if (std::ferror(stdout)) throw WriteError("cannot write to standard output");
}

} // namespace kestrel::cli
