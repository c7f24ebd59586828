// Running the kestrel command from the tests: with a shell (for redirections
// and environment settings), as a child process that a test can signal, and
// on a small disk of its own.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace kestrel_cli_test {

namespace fs = std::filesystem;

struct CommandRun {
    int exit_code;      // -1 when the command did not exit normally
    std::string output; // stdout and stderr together
};

// Runs a shell command line and collects its output (the command's own
// redirections apply first).
inline CommandRun shell(const std::string& command) {
    FILE* pipe = popen(("( " + command + " ) 2>&1").c_str(), "r");
    if (pipe == nullptr) return {-1, "popen failed"};
    std::string out;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    const int status = pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// Runs the command with fixed, test-owned arguments (and shell redirections).
inline CommandRun kestrel(const std::string& arguments) {
    return shell(std::string(KESTREL_COMMAND) + " " + arguments);
}

// A folder of this test process's own (CTest runs the tests in parallel).
inline fs::path scratch(const std::string& name) {
    const fs::path dir = fs::temp_directory_path() / "kestrel_cli_tests" / std::to_string(getpid());
    fs::create_directories(dir);
    return dir / name;
}

// A fresh, empty folder.
inline fs::path empty_folder(const std::string& name) {
    const fs::path dir = scratch(name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

inline std::string read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

inline void write_file(const fs::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
}

// The names in a folder, sorted.
inline std::vector<std::string> listing(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

inline std::vector<std::vector<double>> read_csv(const fs::path& file, std::string& header) {
    std::ifstream in(file);
    std::getline(in, header);
    std::vector<std::vector<double>> rows;
    for (std::string line; std::getline(in, line);) {
        std::vector<double> row;
        std::stringstream fields(line);
        for (std::string field; std::getline(fields, field, ',');) row.push_back(std::stod(field));
        rows.push_back(row);
    }
    return rows;
}

// The number in "steps       N accepted" of a summary.
inline long accepted_steps(const std::string& summary) {
    const auto accepted = summary.find(" accepted");
    if (accepted == std::string::npos) return -1;
    const std::size_t line = summary.rfind("steps", accepted);
    return std::stol(summary.substr(line + 5, accepted - line - 5));
}

inline bool is_png(const std::string& bytes) {
    return bytes.size() > 1000 && bytes.compare(0, 8, std::string("\x89PNG\r\n\x1a\n", 8)) == 0 &&
           bytes.find("IEND") != std::string::npos;
}

// Width and height from a PNG's header.
inline std::pair<int, int> png_size(const std::string& bytes) {
    const auto word = [&bytes](std::size_t at) {
        int v = 0;
        for (std::size_t k = 0; k < 4; ++k)
            v = (v << 8) | static_cast<unsigned char>(bytes[at + k]);
        return v;
    };
    return bytes.size() < 24 ? std::pair{0, 0} : std::pair{word(16), word(20)};
}

// The command as a child process with stdout and stderr in files.
class Child {
public:
    Child(const std::vector<std::string>& arguments, const fs::path& out, const fs::path& err) {
        std::vector<std::string> args{KESTREL_COMMAND};
        args.insert(args.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        // The signals a test sends take their default course in the child,
        // even where the tests were started with them ignored.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGINT);
        sigaddset(&defaults, SIGTERM);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
        if (posix_spawn(&pid_, args[0].c_str(), &actions, &attributes, argv.data(), environ) != 0) {
            pid_ = -1;
        }
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Child() {
        if (pid_ > 0 && !waited_) {
            kill(pid_, SIGKILL);
            wait();
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool started() const { return pid_ > 0; }
    void signal(int s) const { kill(pid_, s); }
    bool running() {
        if (waited_) return false;
        int status = 0;
        const pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_) waited_ = true, status_ = status;
        return !waited_;
    }
    int wait() {
        if (!waited_) waitpid(pid_, &status_, 0), waited_ = true;
        return status_;
    }

private:
    pid_t pid_ = -1;
    bool waited_ = false;
    int status_ = 0;
};

// Waits until `ready` holds or `seconds` pass; true if it held.
template <class Condition>
bool wait_until(Condition ready, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (ready()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return ready();
}

// The line on_small_disk prints once its disk is mounted.
inline constexpr const char* disk_ready = "small disk mounted\n";

// A shell script run with a tmpfs of `size` mounted on `disk` in a mount
// namespace of its own (no mount outlives it), copying the disk's content to
// `after` at the end. The exit code is the script's; the output starts with
// disk_ready when the disk could be made (not where mounting is refused).
inline CommandRun on_small_disk(const std::string& size, const fs::path& disk,
                                const fs::path& after, const std::string& script) {
    fs::create_directories(disk);
    fs::create_directories(after);
    std::ofstream(disk.string() + ".sh")
        << "set -u\n"
        << "mount -t tmpfs -o size=" << size << " kestrel-test '" << disk.string()
        << "' || exit 97\n"
        << "printf '" << disk_ready << "'\n"
        << "cd '" << disk.string() << "'\n"
        << "( " << script << " )\n"
        << "code=$?\n"
        << "cp -a '" << disk.string() << "/.' '" << after.string() << "/'\n"
        << "exit $code\n";
    const std::string unshare =
        geteuid() == 0 ? "unshare --mount" : "unshare --map-root-user --mount";
    return shell(unshare + " sh '" + disk.string() + ".sh'");
}

} // namespace kestrel_cli_test
