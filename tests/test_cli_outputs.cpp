// The files and streams of the kestrel command when things go wrong: a
// rejected invocation, an interruption, a full disk, a missing plot driver.
// An existing file is replaced only by a complete one, and never by a
// rejected or failed run.
#include <gtest/gtest.h>

#include <cmath>

#include "cli_support.hpp"

namespace {

using namespace kestrel_cli_test;

const std::string seq_1000 = [] {
    std::string text;
    for (int k = 1; k <= 1000; ++k) text += std::to_string(k) + "\n";
    return text;
}();

struct Rejected {
    const char* name;
    std::string arguments; // in a folder holding keep.csv and keep.png
};

class RejectedInvocation : public ::testing::TestWithParam<Rejected> {};

// Everything is checked, and the libraries are loaded, before any output is
// created: a refused command leaves existing files as they were and no
// temporary file behind.
TEST_P(RejectedInvocation, LeavesExistingFilesUntouched) {
    const fs::path dir = empty_folder(std::string("rejected_") + GetParam().name);
    write_file(dir / "keep.csv", seq_1000);
    write_file(dir / "keep.png", "an older plot\n");
    const CommandRun r =
        shell("cd '" + dir.string() + "' && " + KESTREL_COMMAND + " " + GetParam().arguments);
    EXPECT_EQ(r.exit_code, 2) << r.output;
    EXPECT_EQ(read_file(dir / "keep.csv"), seq_1000);
    EXPECT_EQ(read_file(dir / "keep.png"), "an older plot\n");
    EXPECT_EQ(listing(dir), (std::vector<std::string>{"keep.csv", "keep.png"}));
}

const Rejected rejected[] = {
    {"bad_plot_extension", "solve rober --csv keep.csv --plot x.jpg"},
    {"missing_library", "--lib-dir /nonexistent solve rober --csv keep.csv"},
    {"missing_library_plot", "--lib-dir /nonexistent solve rober --plot keep.png"},
    {"missing_library_testset", "--lib-dir /nonexistent testset --csv keep.csv --plot keep.png"},
    {"end_equals_start", "solve rober --csv keep.csv --plot keep.png --t-end 0"},
    {"bad_component", "solve rober --csv keep.csv --plot keep.png --components 4"},
    {"bad_output_times", "solve rober --csv keep.csv --output-times 1,0.5"},
    {"unknown_testset_problem", "testset --problem nosuch --csv keep.csv --plot keep.png"},
    {"same_file_twice", "solve rober --csv keep.png --plot keep.png"},
    {"same_file_twice_testset", "testset --csv ./keep.png --plot keep.png"},
};

INSTANTIATE_TEST_SUITE_P(Cases, RejectedInvocation, ::testing::ValuesIn(rejected),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CliOutputs, CompleteRunReplacesFilesAndLeavesNoTemporaries) {
    const fs::path dir = empty_folder("complete");
    write_file(dir / "out.csv", seq_1000);
    write_file(dir / "out.svg", "an older plot\n");
    fs::permissions(dir / "out.csv",
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    const CommandRun r = kestrel("solve twobody --csv " + (dir / "out.csv").string() + " --plot " +
                                 (dir / "out.svg").string());
    ASSERT_EQ(r.exit_code, 0) << r.output;
    std::string header;
    EXPECT_EQ(read_csv(dir / "out.csv", header).size(),
              static_cast<std::size_t>(accepted_steps(r.output) + 1));
    EXPECT_NE(read_file(dir / "out.svg").find("</svg>"), std::string::npos);
    EXPECT_EQ(listing(dir), (std::vector<std::string>{"out.csv", "out.svg"}));
    EXPECT_EQ(fs::status(dir / "out.csv").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read)
        << "the replacement keeps the mode of the file it replaces";
}

// PLplot expands %n (and other escapes) in file names it opens; the command
// hands it none.
TEST(CliOutputs, PlotFileNameIsTakenAsGiven) {
    const fs::path dir = empty_folder("percent");
    write_file(dir / "p.png", "an unrelated file\n");
    const CommandRun r = kestrel("solve twobody --plot '" + (dir / "p%n.png").string() + "'");
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(is_png(read_file(dir / "p%n.png")));
    EXPECT_EQ(read_file(dir / "p.png"), "an unrelated file\n");
    EXPECT_EQ(listing(dir), (std::vector<std::string>{"p%n.png", "p.png"}));
}

// ---- SIGINT and SIGTERM -------------------------------------------------

class Interrupt : public ::testing::TestWithParam<int> {};

// The run finishes the step in progress, writes every accepted row and the
// plot of what was computed, reports where it stopped, and ends by the
// signal (exit status 130 or 143 in a shell).
TEST_P(Interrupt, KeepsEveryAcceptedStepInWellFormedFiles) {
    const int signal = GetParam();
    const fs::path dir = empty_folder("interrupt_" + std::to_string(signal));
    write_file(dir / "out.csv", seq_1000);
    write_file(dir / "out.png", "an older plot\n");
    Child run({"solve", "bruss", "--n", "400", "--rtol", "1e-9", "--csv",
               (dir / "out.csv").string(), "--plot", (dir / "out.png").string()},
              dir.parent_path() / ("interrupt_" + std::to_string(signal) + ".out"),
              dir.parent_path() / ("interrupt_" + std::to_string(signal) + ".err"));
    ASSERT_TRUE(run.started());
    // Rows of 401 numbers: well into the run once 100 kB have been written
    // (to the temporary file, or to the target by a command that truncates it).
    const auto written = [&dir] {
        std::uintmax_t bytes = 0;
        for (const auto& e : fs::directory_iterator(dir)) {
            if (e.path().filename().string().find("out.csv") != std::string::npos) {
                std::error_code ec;
                const auto size = fs::file_size(e.path(), ec);
                if (!ec && size != seq_1000.size()) bytes = std::max(bytes, size);
            }
        }
        return bytes;
    };
    ASSERT_TRUE(wait_until([&] { return written() > 100000 || !run.running(); }, 120.0));
    ASSERT_TRUE(run.running()) << "the run ended before it could be interrupted";
    run.signal(signal);
    const int status = run.wait();
    const std::string out =
        read_file(dir.parent_path() / ("interrupt_" + std::to_string(signal) + ".out"));
    const std::string err =
        read_file(dir.parent_path() / ("interrupt_" + std::to_string(signal) + ".err"));
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << "status " << status << "\n"
                                                                   << err;
    EXPECT_NE(out.find("result      interrupted at t = "), std::string::npos) << out;
    EXPECT_NE(err.find("interrupted at t = "), std::string::npos) << err;

    const std::string csv = read_file(dir / "out.csv");
    ASSERT_FALSE(csv.empty());
    EXPECT_EQ(csv.back(), '\n') << "the last row is complete";
    std::string header;
    const auto rows = read_csv(dir / "out.csv", header);
    for (const auto& row : rows) ASSERT_EQ(row.size(), 401u);
    EXPECT_EQ(static_cast<long>(rows.size()), accepted_steps(out) + 1)
        << "the start row plus one per step";
    ASSERT_GT(rows.size(), 2u);
    EXPECT_LT(rows.back()[0], 10.0);
    const auto at = out.find("interrupted at t = ");
    EXPECT_EQ(std::stod(out.substr(at + 19)), rows.back()[0]) << "stopped where the last row is";
    EXPECT_TRUE(is_png(read_file(dir / "out.png"))) << "the plot of what was computed";
    EXPECT_EQ(listing(dir), (std::vector<std::string>{"out.csv", "out.png"}));
}

// The test set stops inside the case in progress: the table keeps the cases
// completed, and the case and time where it stopped are named.
TEST(CliOutputs, TestsetInterruptedNamesTheCaseInProgress) {
    const fs::path dir = empty_folder("testset_interrupt");
    // About a second per run at this tolerance, repeated: long enough to
    // be inside a run when the signal comes.
    Child run({"testset", "--problem", "rober", "--eps", "1e-12", "--repeat", "100"},
              dir / "testset.out", dir / "testset.err");
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(wait_until(
        [&] { return read_file(dir / "testset.out").find("#LU") != std::string::npos; }, 60.0))
        << "the table's header";
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_TRUE(run.running()) << "the runs ended before they could be interrupted";
    run.signal(SIGINT);
    const int status = run.wait();
    const std::string out = read_file(dir / "testset.out");
    const std::string err = read_file(dir / "testset.err");
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << "status " << status << "\n"
                                                                   << err;
    EXPECT_NE(out.find("interrupted at t = "), std::string::npos) << out;
    EXPECT_NE(out.find("(rober, SROSA, eps 1e-12)"), std::string::npos) << out;
    EXPECT_EQ(out.find("failed"), std::string::npos) << "an interruption is no failed run\n" << out;
    EXPECT_NE(err.find("kestrel: testset interrupted at t = "), std::string::npos) << err;
}

INSTANTIATE_TEST_SUITE_P(Signals, Interrupt, ::testing::Values(SIGINT, SIGTERM),
                         [](const auto& info) {
                             return info.param == SIGINT ? "SIGINT" : "SIGTERM";
                         });

// ---- Full disks ---------------------------------------------------------

// Standard output on a full device: the reason, and exit code 1.
TEST(CliOutputs, FullStandardOutputIsARunFailure) {
    for (const char* arguments :
         {"solve rober", "testset --problem rober --eps 1e-4", "problems", "--help", "--version"}) {
        const CommandRun r = kestrel(std::string(arguments) + " > /dev/full");
        EXPECT_EQ(r.exit_code, 1) << arguments << "\n" << r.output;
        EXPECT_NE(
            r.output.find("kestrel: cannot write to standard output: No space left on device"),
            std::string::npos)
            << arguments << "\n"
            << r.output;
    }
}

// A CSV file that takes no data fails at its header, before the run.
TEST(CliOutputs, CsvOnFullDeviceFailsBeforeTheRun) {
    for (const char* arguments :
         {"solve bruss --n 400 --csv /dev/full", "testset --csv /dev/full"}) {
        const CommandRun r = kestrel(arguments);
        EXPECT_EQ(r.exit_code, 1) << r.output;
        EXPECT_NE(r.output.find("cannot write the CSV file '/dev/full': No space left on device"),
                  std::string::npos)
            << r.output;
        EXPECT_EQ(r.output.find("problem     "), std::string::npos) << "no run: " << r.output;
    }
}

struct FullDisk {
    const char* name;
    const char* size;    // of the disk
    std::string command; // run on the disk, which holds old.* files
    const char* file;    // the output that does not fit
};

class SmallDisk : public ::testing::TestWithParam<FullDisk> {};

// The first failed write ends the run with the system's reason and exit
// code 1; the file that did not fit is not left behind, and an older file of
// that name keeps its content. (Standard output redirected by the shell is
// the shell's file: it keeps what could be written.)
TEST_P(SmallDisk, StopsAtTheFirstFailedWrite) {
    const FullDisk& c = GetParam();
    const fs::path disk = empty_folder(std::string("disk_") + c.name);
    const fs::path after = empty_folder(std::string("after_") + c.name);
    const CommandRun r = on_small_disk(
        c.size, disk, after,
        std::string("printf 'older\\n' > ") + c.file + " && " + KESTREL_COMMAND + " " + c.command);
    if (r.output.rfind(disk_ready, 0) != 0)
        GTEST_SKIP() << "cannot mount a small disk here: " << r.output;
    EXPECT_EQ(r.exit_code, 1) << r.output;
    EXPECT_NE(r.output.find("No space left on device"), std::string::npos) << r.output;
    EXPECT_EQ(listing(after), std::vector<std::string>{c.file}) << "no temporary file is left";
    if (c.command.find('>') != std::string::npos) {
        const std::string table = read_file(after / c.file);
        EXPECT_EQ(table.rfind("problem ", 0), 0u) << table;
        EXPECT_LT(std::count(table.begin(), table.end(), '\n'), 60)
            << "stopped at the first failure";
        return;
    }
    EXPECT_EQ(read_file(after / c.file), "older\n");
    const auto stopped = r.output.find("the run stopped at t = ");
    if (std::string(c.file).find(".csv") != std::string::npos) {
        // bruss runs to t = 10: a write that fails is found when it happens.
        ASSERT_NE(stopped, std::string::npos) << r.output;
        EXPECT_LT(std::stod(r.output.substr(stopped + 23)), 1.0) << r.output;
    }
}

// `count` tolerances from 1e-3 down.
std::string tolerances(int count) {
    std::ostringstream list;
    list << 1e-3;
    for (int k = 1; k < count; ++k) list << ',' << 1e-3 * std::pow(0.9, k);
    return list.str();
}

const FullDisk full_disks[] = {
    {"csv", "256k", "solve bruss --n 400 --csv out.csv", "out.csv"},
    {"png", "16k", "solve rober --plot out.png", "out.png"},
    {"svg", "16k", "solve rober --plot out.svg", "out.svg"},
    // 60 rows of about 100 bytes.
    {"testset_table", "4k", "testset --problem rober --eps " + tolerances(60) + " > out.txt",
     "out.txt"},
};

INSTANTIATE_TEST_SUITE_P(Outputs, SmallDisk, ::testing::ValuesIn(full_disks),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- The plot driver ----------------------------------------------------

// PLplot's drivers from a folder of this test's choice: without its cairo
// driver the command says what to install, before the run, without the
// device menu that PLplot would print and read an answer to.
TEST(CliOutputs, MissingPlotDriverIsReportedNotPrompted) {
    const fs::path with_others = empty_folder("drivers_without_cairo");
    for (const auto& e : fs::directory_iterator(PLPLOT_DRIVER_DIR)) {
        if (e.path().filename().string().rfind("cairo", 0) != 0) {
            fs::create_symlink(e.path(), with_others / e.path().filename());
        }
    }
    const fs::path none = empty_folder("no_drivers");
    const fs::path dir = empty_folder("driverless");
    write_file(dir / "keep.png", "an older plot\n");
    struct Case {
        fs::path drivers;
        const char* message;
    };
    for (const Case& c : {Case{with_others,
                               "cairo driver (extcairo) is not installed (Debian package "
                               "plplot-driver-cairo)"},
                          Case{none, "PLplot found no device drivers"}}) {
        const CommandRun r =
            shell("PLPLOT_DRV_DIR='" + c.drivers.string() + "' timeout 60 " + KESTREL_COMMAND +
                  " solve rober --plot " + (dir / "keep.png").string() + " < /dev/null");
        EXPECT_EQ(r.exit_code, 2) << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("Plotting Options"), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("problem     "), std::string::npos) << "no run: " << r.output;
        EXPECT_EQ(read_file(dir / "keep.png"), "an older plot\n");
        EXPECT_EQ(listing(dir), std::vector<std::string>{"keep.png"});
    }
}

} // namespace
