// `kestrel ensemble` as a user runs it: bad inputs refused with one
// line and exit code 2 (and no file touched), files that do not depend on
// the number of threads, failing members reported and kept, and SIGINT
// keeping what is done in a well-formed file.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli_support.hpp"

namespace {

using namespace kestrel_cli_test;

// The command's files, read back.
std::string read(const fs::path& path) { return read_file(path); }

// Returns the path as a string so that it can be spliced into a command line. The callers are
// namespace-scope constants, so these files are written during static initialization, before main
// and so before a test can run a command that reads them.
std::string with_file(const char* name, const char* text) {
    const fs::path p = scratch(name);
    write_file(p, text);
    return p.string();
}

// One refused command line. The name becomes the last part of the test's name, so it must be
// unique in the table and hold letters and digits only. The arguments are a std::string because
// some rows join a path to them at run time.
struct BadInvocation {
    const char* name;
    std::string arguments;
    const char* message; // a part of the one line on stderr
};

// Holds no state: the class is there to hand one row of the table to the TEST_P body.
class EnsembleBadInput : public ::testing::TestWithParam<BadInvocation> {};

// Appends --output to the row's arguments, so a row must not give its own. The file is filled
// beforehand because a refusal has to come before the output is opened for writing: truncating it
// would already lose the old content.
TEST_P(EnsembleBadInput, OneLineExitTwoAndTheOutputLeftAlone) {
    const BadInvocation& c = GetParam();
    const fs::path keep = scratch("keep.csv");
    write_file(keep, "what was there\n");
    const CommandRun r = kestrel("ensemble " + c.arguments + " --output " + keep.string());
    EXPECT_EQ(r.exit_code, 2) << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    // rfind with position 0 can match only at the start, so this is a starts-with test. Together
    // with the newline count of 1 below, it leaves no room for a usage text or a second message
    // before or after the line.
    EXPECT_EQ(r.output.rfind("kestrel: ", 0), 0u) << r.output;
    EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << r.output;
    EXPECT_EQ(read(keep), "what was there\n");
}

// The scratch folder goes when the test process ends.
const struct ScratchCleanup {
    // Runs at static destruction, so the files made by with_file and by the tests last as long as
    // the process. A test started in the same process may still rely on them.
    ~ScratchCleanup() {
        // The error_code overload of remove_all reports a failed removal here instead of throwing
        // it, and an exception leaving a destructor would end the process with std::terminate.
        std::error_code ignored;
        fs::remove_all(scratch("").parent_path(), ignored);
    }
} scratch_cleanup;

const std::string bad_members = with_file("bad_members.csv", "y1,y2\n1,2\n3\n");
// The header starts with a comma, so its first column has an empty name, as when a table is
// exported together with its row index.
const std::string index_members = with_file("index_members.csv", ",y1\n0,1\n");

// A function rather than a constant array of literals, since some rows are put together from the
// paths above and from KESTREL_EXAMPLE_MODELS.
std::vector<BadInvocation> bad_invocations() {
    // Values with parentheses are in single quotes, as a shell needs them. SweepTooLarge sits just
    // past the limit: 10000 x 10000 is exactly 100000000 members, which is still allowed by the
    // message's wording, and the third sweep of 2 doubles it.
    std::vector<BadInvocation> table = {
    BadInvocation{"NoMembers", "rober", "say what the members are: --sweep, --members or --samples with --vary"},
    BadInvocation{"TwoKindsOfMembers", "rober --sweep y1=1:2:3 --samples 4 --vary 'y2=uniform(0,1)'",
                  "--sweep, --members and --samples/--vary are alternatives"},
    BadInvocation{"SweepMissingCount", "rober --sweep y1=1:2", "sweep 'y1=1:2': expected NAME=START:STOP:COUNT"},
    BadInvocation{"SweepCountZero", "rober --sweep y1=1:2:0", "COUNT '0' must be a whole number from 1"},
    BadInvocation{"SweepLogFromZero", "rober --sweep y1=0:1:5:log", "a log sweep needs START and STOP above 0"},
    BadInvocation{"SweepNotANumber", "rober --sweep y1=one:2:3", "START 'one' is not a finite number"},
    BadInvocation{"SweepUnknownName", "rober --sweep k1=1:2:3",
                  "'k1' is neither a parameter nor a variable of the model (parameters: none; variables: y1, y2, y3)"},
    BadInvocation{"SweepTwice", "rober --sweep y1=1:2:3 --sweep y1=3:4:2", "'y1' is swept twice"},
    BadInvocation{"SweepTooLarge", "rober --sweep y1=1:2:10000 --sweep y2=0:1:10000 --sweep y3=0:1:2",
                  "the sweeps make more than 100000000 members"},
    BadInvocation{"SamplesWithoutVary", "rober --samples 10", "--samples needs at least one --vary"},
    BadInvocation{"VaryWithoutSamples", "rober --vary 'y1=uniform(0,1)'", "--vary needs --samples N"},
    BadInvocation{"SeedWithoutSamples", "rober --sweep y1=1:2:3 --seed 4", "--seed needs --samples"},
    BadInvocation{"SamplesZero", "rober --samples 0 --vary 'y1=uniform(0,1)'", "the count must be a whole number from 1"},
    BadInvocation{"UnknownDistribution", "rober --samples 5 --vary 'y1=beta(1,2)'", "'beta' is not a distribution"},
    BadInvocation{"NormalWithoutSpread", "rober --samples 5 --vary 'y1=normal(1,0)'", "normal needs SD > 0"},
    BadInvocation{"MembersFileMissing", "rober --members no-such-members.csv",
                  "cannot read the members file 'no-such-members.csv': No such file or directory"},
    BadInvocation{"MembersShortRow", "rober --members " + bad_members, ":3: 1 fields where the header has 2"},
    BadInvocation{"MembersIndexColumn", "rober --members " + index_members, ":1: column 1 has no name (a row index?"},
    BadInvocation{"TimesBackAndForth", "rober --sweep y1=1:2:3 --at 5,1,3", "the times must run in one direction"},
    BadInvocation{"TimesNotATime", "rober --sweep y1=1:2:3 --at 1,soon", "'soon' is not a finite time"},
    BadInvocation{"TimesEndAtStart", "rober --sweep y1=1:2:3 --at 0", "the end time must be finite and differ from t0"},
    BadInvocation{"UnknownModel", "robber --sweep y1=1:2:3", "'robber' is no catalogue problem"},
    BadInvocation{"BadMethod", "rober --sweep y1=1:2:3 --method newton", "--method must be rosenbrock or england"},
    BadInvocation{"NegativeRtol", "rober --sweep y1=1:2:3 --rtol -1", "--rtol must be a finite number of 0 or more"},
    BadInvocation{"ParamUnknown", "rober --sweep y1=1:2:3 --param k=1", "--param 'k=1': the model has no parameter 'k' (it has none)"},
    BadInvocation{"Y0NotANumber", "rober --sweep y1=1:2:3 --y0 y2=x", "--y0 'y2=x': expected NAME=VALUE with a finite VALUE"},
    BadInvocation{"Y0Twice", "rober --sweep y1=1:2:3 --y0 y2=0 --y0 y2=1", "--y0: 'y2' is given twice"},
    BadInvocation{"AtAndTEnd", "rober --sweep y1=1:2:3 --at 1,2 --t-end 3", "give --at or --t-end, not both"},
    BadInvocation{"BothKindsOfTolerance", "rober --sweep y1=1:2:3 --eps 1e-6 --rtol 1e-6",
                  "use either --eps/--threshold or --atol/--rtol, not both"},
    BadInvocation{"ModelFileUnknownName", std::string(KESTREL_EXAMPLE_MODELS) + "/predator_prey.toml --sweep capcity=1:2:3",
                  "'capcity' is neither a parameter nor a variable of the model (parameters: growth, capacity, attack, "
                  "handling, efficiency, mortality; variables: prey, predator)"}};
    return table;
}

// Names each test after its row instead of its index, so a row can be added or moved without
// renaming the others.
INSTANTIATE_TEST_SUITE_P(Table, EnsembleBadInput, ::testing::ValuesIn(bad_invocations()),
                         [](const auto& info) { return std::string(info.param.name); });

// These cases stand outside the table because there the fixture supplies the output path, and here
// the path itself is what is wrong: first its suffix, then a parent folder that does not exist.
TEST(EnsembleCommand, OutputFilesThatCannotBeWrittenAreRefusedBeforeTheRun) {
    const CommandRun txt = kestrel("ensemble rober --sweep y1=1:2:3 --output " + scratch("runs.txt").string());
    EXPECT_EQ(txt.exit_code, 2);
    EXPECT_NE(txt.output.find("the output file must end in .csv, .h5 or .hdf5"), std::string::npos) << txt.output;
    const CommandRun folder = kestrel("ensemble rober --sweep y1=1:2:3 --output " + scratch("none/runs.csv").string());
    EXPECT_EQ(folder.exit_code, 2);
    EXPECT_NE(folder.output.find("No such file or directory"), std::string::npos) << folder.output;
    // A refusal that came only after the members had run would also give exit code 2, so the run's
    // own report must be absent from the output too.
    EXPECT_EQ(folder.output.find("ensemble "), std::string::npos) << "ran before refusing: " << folder.output;
}

// The same ensemble on 1 and 7 threads gives the same files, byte for byte.
TEST(EnsembleCommand, FilesDoNotDependOnTheNumberOfThreads) {
    for (const char* suffix : {".csv", ".h5"}) {
        SCOPED_TRACE(suffix);
        std::vector<std::string> files;
        for (const char* threads : {"1", "7"}) {
            // The thread count is part of the file name, so the second run cannot overwrite or
            // reuse the first one's file.
            const fs::path out = scratch(std::string("threads_") + threads + suffix);
            // 12 values of y1 times 3 of y8 make the 36 members expected below, each with 9 output
            // times.
            const CommandRun r = kestrel("ensemble hires --sweep y1=0.5:1.5:12 --sweep y8=0.004:0.008:3 "
                                         "--at 0:321.8122:9 --threads " + std::string(threads) +
                                         " --output " + out.string());
            ASSERT_EQ(r.exit_code, 0) << r.output;
            EXPECT_NE(r.output.find("36 reached, 0 failed, 0 errors"), std::string::npos) << r.output;
            files.push_back(read(out));
        }
        // Two empty or truncated files would also be equal, so the size is checked first.
        EXPECT_GT(files[0].size(), 1000u);
        // EXPECT_TRUE on the comparison, not EXPECT_EQ, keeps a failure from printing two whole
        // files, one pair of them binary.
        EXPECT_TRUE(files[0] == files[1]);
    }
}

// A model file's parameter swept, with another parameter and an initial
// value set for every member: the file names the swept parameter, and the
// members agree with the same settings given one by one.
TEST(EnsembleCommand, SweepsAModelFilesParameterWithOthersSet) {
    const std::string model = std::string(KESTREL_EXAMPLE_MODELS) + "/predator_prey.toml";
    const fs::path out = scratch("predator_prey.csv");
    // capacity=1:4:4 gives members 0 to 3 the capacities 1, 2, 3 and 4, and 0:50:3 gives the times
    // 0, 25 and 50.
    const CommandRun r = kestrel("ensemble " + model + " --sweep capacity=1:4:4 --param attack=1.5 --y0 prey=2 "
                                 "--at 0:50:3 --output " + out.string());
    ASSERT_EQ(r.exit_code, 0) << r.output;
    const std::string csv = read(out);
    // Only the swept parameter gets a column; attack, the same for every member, gets none. The
    // predator's 0.5 is not set on the command line, so it is the model's own initial value, while
    // prey shows the 2 from --y0.
    EXPECT_EQ(csv.rfind("member,status,capacity,t,prey,predator\n0,reached,1,0,2,0.5\n", 0), 0u) << csv;
    const fs::path one = scratch("predator_prey_one.csv");
    // A sweep with COUNT 1 yields its START alone, so this run has the single member with capacity
    // 3.
    const CommandRun single = kestrel("ensemble " + model + " --sweep capacity=3:3:1 --param attack=1.5 --y0 prey=2 "
                                      "--at 0:50:3 --output " + one.string());
    ASSERT_EQ(single.exit_code, 0) << single.output;
    // Member 2 of the sweep (capacity 3) is member 0 of the other, row for row.
    std::istringstream a(csv), b(read(one));
    std::string line, expected;
    std::vector<std::string> rows_a, rows_b;
    while (std::getline(a, line)) if (line.rfind("2,", 0) == 0) rows_a.push_back(line.substr(2));
    // Drops the header of the second file. The first file needs no such step, since its header
    // does not begin with "2,".
    std::getline(b, line);
    while (std::getline(b, line)) rows_b.push_back(line.substr(2));
    // Both sides had their first two characters cut, the one-digit member number and its comma, as
    // that number is 2 in one file and 0 in the other. The rest, status and capacity included,
    // must match as text.
    EXPECT_EQ(rows_a, rows_b);
    // Guards against two empty lists comparing equal: one row for each of the 3 times.
    EXPECT_EQ(rows_a.size(), 3u);
}

// Members that fail are reported, kept in the file with their status, and
// make the exit code 1; the others are complete.
TEST(EnsembleCommand, FailingMembersAreReportedAndKept) {
    // The sweep gives y2 the values 0, 5e299 and 1e300, so member 0 is healthy and members 1 and 2
    // overflow.
    const fs::path out = scratch("failing.csv");
    // y2 = 1e300 overflows Robertson's f at once.
    const CommandRun r = kestrel("ensemble rober --sweep y2=0:1e300:3 --at 0:40:3 --output " + out.string());
    EXPECT_EQ(r.exit_code, 1) << r.output;
    EXPECT_NE(r.output.find("1 reached, 2 failed, 0 errors"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("kestrel: member 1 failed: "), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("kestrel: member 2 failed: "), std::string::npos) << r.output;
    const std::string csv = read(out);
    // A header and 3 members with 3 times each, 10 lines: a failed member keeps a row even for the
    // times it never reached.
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 1 + 3 * 3) << csv;
    EXPECT_NE(csv.find("\n0,reached,0,40,"), std::string::npos) << csv;
    // The last time of member 2 was not reached, so its three variables are nan, while the status,
    // the swept value and the time are still written.
    EXPECT_NE(csv.find("\n2,failed,1e+300,40,nan,nan,nan\n"), std::string::npos) << csv;
}

// Started as a user would start a long run, then interrupted.
struct Interrupted {
    // Stays -1 when the child could not be started, a value that no exit or signal produces, so
    // the callers' check for 130 fails.
    int exit_code = -1; // 128 + the signal when it ended by one
    std::string output;
};

// The wait counts from the start of the process, so it includes start-up. It must be long enough
// for some members to finish and short enough that many have not begun, which is what both callers
// check.
Interrupted interrupt_after(const std::vector<std::string>& arguments, std::chrono::milliseconds wait) {
    const fs::path out = scratch("interrupted.out"), err = scratch("interrupted.err");
    Interrupted result;
    Child child(arguments, out, err);
    if (!child.started()) return result;
    std::this_thread::sleep_for(wait);
    child.signal(SIGINT);
    // Waiting comes before reading: until the child has ended, its two output files may be
    // incomplete.
    const int status = child.wait();
    // SIGINT is 2, so death by the signal would give 130 as well, the same as an orderly exit with
    // 130. The callers therefore also check what the command printed or left in its file.
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // All of stdout comes first, then all of stderr, so the text does not show how the two were
    // interleaved.
    result.output = read(out) + read(err);
    return result;
}

TEST(EnsembleCommand, SigintKeepsWhatIsDoneInAWellFormedFile) {
    // About a minute of work on two threads, interrupted after 1.5 s.
    const fs::path out = scratch("interrupted.csv");
    const Interrupted r = interrupt_after({"ensemble", "rober", "--sweep", "y1=0.5:1.5:400000", "--at", "0:40:4",
                                           "--threads", "2", "--output", out.string()},
                                          std::chrono::milliseconds(1500));
    EXPECT_EQ(r.exit_code, 130) << r.output;
    EXPECT_NE(r.output.find("kestrel: interrupted: "), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("of 400000 members completed, all of them in the output"), std::string::npos) << r.output;
    // Every row complete: a line per member and time, each with its seven
    // fields; members done, then (at most two stopped in their run) members
    // not run.
    std::istringstream csv(read(out));
    std::string line;
    std::getline(csv, line);
    EXPECT_EQ(line, "member,status,initial_y1,t,y1,y2,y3");
    std::size_t rows = 0, reached = 0, stopped = 0, not_run = 0;
    while (std::getline(csv, line)) {
        ++rows;
        EXPECT_EQ(std::count(line.begin(), line.end(), ','), 6) << line;
        const std::string status = line.substr(line.find(',') + 1, line.find(',', line.find(',') + 1) - line.find(',') - 1);
        reached += status == "reached";
        stopped += status == "cancelled";
        not_run += status == "not run";
    }
    EXPECT_EQ(rows, 4u * 400000u);
    EXPECT_GT(reached, 0u);
    EXPECT_LE(stopped, 4u * 2);
    EXPECT_GT(not_run, 4u * 100000);
    EXPECT_EQ(reached + stopped + not_run, rows);
}

// A second interrupt ends the command at once: no file is written, and the
// temporary one the output was being prepared in is removed too.
TEST(EnsembleCommand, SecondSigintLeavesNoTemporaryFile) {
    const fs::path dir = scratch("second_sigint");
    fs::remove_all(dir);
    fs::create_directories(dir);
    Child child({"ensemble", "rober", "--sweep", "y1=0.5:1.5:400000", "--at", "0:40:4", "--threads", "2",
                 "--output", (dir / "out.csv").string()},
                scratch("second_sigint.out"), scratch("second_sigint.err"));
    ASSERT_TRUE(child.started());
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    child.signal(SIGINT);
    // Apart, as two pending signals of a kind make one.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    child.signal(SIGINT); // long before 1.6 million rows can be written
    const int status = child.wait();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << "status " << status;
    EXPECT_TRUE(fs::is_empty(dir)) << fs::begin(fs::directory_iterator(dir))->path();
}

#ifdef KESTREL_PYTHON
TEST(EnsembleCommand, SigintKeepsAnHdf5FileThatH5pyReads) {
    const fs::path out = scratch("interrupted.h5");
    const Interrupted r = interrupt_after({"ensemble", "rober", "--sweep", "y1=0.5:1.5:400000", "--threads", "2",
                                           "--output", out.string()},
                                          std::chrono::milliseconds(1500));
    EXPECT_EQ(r.exit_code, 130) << r.output;
    const CommandRun py = shell(std::string(KESTREL_PYTHON) + " -c \"import h5py, collections; f = h5py.File('" +
                              out.string() + "'); names = [n.decode() if isinstance(n, bytes) else n for n in "
                              "f['status'].attrs['names']]; print(sorted(collections.Counter(names[s] for s in "
                              "f['status'][:]).items()), f['states'].shape)\"");
    EXPECT_EQ(py.exit_code, 0) << py.output;
    EXPECT_NE(py.output.find("('not run', "), std::string::npos) << py.output;
    EXPECT_NE(py.output.find("('reached', "), std::string::npos) << py.output;
    EXPECT_NE(py.output.find("(400000, 1, 3)"), std::string::npos) << py.output;
}

// The samples the command draws, recomputed by an implementation of the
// same definitions in Python (its own engine, seeding and arithmetic), bit
// for bit: a second platform in miniature.
TEST(EnsembleCommand, SamplesAgreeWithAnIndependentImplementation) {
    const fs::path out = scratch("samples.csv");
    // The seed and the three distributions, in this order, are repeated for the script below; a
    // change to one command must be made in the other.
    const CommandRun r = kestrel("ensemble rober --samples 200 --seed 987654321 --vary 'y1=uniform(0.5,1.5)' "
                                 "--vary 'y2=loguniform(1e-9,1e-6)' --vary 'y3=normal(0.2,0.05)' --at 1 --output " +
                                 out.string());
    ASSERT_EQ(r.exit_code, 0) << r.output;
    // The script is given the csv and not the doubles themselves, so agreement bit for bit also
    // needs the file's decimals to read back as the same doubles.
    const CommandRun check = shell(std::string(KESTREL_PYTHON) + " " + KESTREL_SAMPLES_SCRIPT + " " + out.string() +
                                 " 987654321 'y1=uniform(0.5,1.5)' 'y2=loguniform(1e-9,1e-6)' 'y3=normal(0.2,0.05)'");
    EXPECT_EQ(check.exit_code, 0) << check.output;
    // The whole line is compared, so a script that succeeded after checking fewer members or
    // variables would not pass.
    EXPECT_EQ(check.output, "200 members x 3 variables agree bit for bit\n");
}
#endif

} // namespace
