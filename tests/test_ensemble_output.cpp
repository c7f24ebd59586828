// Ensemble output files: CSV read back to the bit, HDF5 read back with h5py
// and checked against the CSV, files that replace a target only when
// complete, and equal results giving equal files.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ensemble_models.hpp"
#include "kestrel/ensemble/output.hpp"
#include "kestrel/host/linked.hpp"
#include "support.hpp"

namespace kestrel::test {
namespace {

namespace fs = std::filesystem;
using namespace ensemble;

// Gives each test an empty folder of its own, so entries() can state exactly which files a step
// left behind.
class EnsembleOutput : public ::testing::Test {
protected:
    void SetUp() override {
        // Process id and test name together keep tests that run at the same time apart. The folder
        // is cleared first because an earlier process with the same id may have died before
        // TearDown.
        folder_ = fs::temp_directory_path() /
                  ("kestrel_ensemble_output_" + std::to_string(getpid()) + "_" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    std::string file(const char* name) const { return (folder_ / name).string(); }
    // Sorted, because directory_iterator promises no order. Temporary files are listed too, which
    // the tests rely on.
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(folder_)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path folder_;
};

// Binary mode keeps every byte as stored, which the comparison of HDF5 files needs. A file that
// cannot be opened reads as an empty string.
std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Van der Pol members varied in mu and in y1's initial value, one of which
// fails (y2 = 1e300 overflows f), with the description to write them.
struct Ensemble {
    // members[k] and results[k] belong together.
    std::vector<Member> members;
    std::vector<MemberResult> results;
    Description description;
};

// Four members at four times, so 16 rows in a CSV file. It integrates anew on each call, which
// lets a test compare two separate runs.
Ensemble van_der_pol_ensemble() {
    Ensemble e;
    Setup s;
    s.problem = van_der_pol;
    s.method = host::Method::srosn;
    s.exports = host::linked_exports();
    s.options.tolerances = host::Tolerances::componentwise({1e-8}, {1e-6});
    s.times = {0.0, 0.5, 1.0, 1.5};
    const double mu[] = {0.5, 2.0, 8.0, 1.0};
    const double y1[] = {2.0, 1.0, 0.1, 2.0};
    for (int k = 0; k < 4; ++k) {
        e.members.push_back({{mu[k]}, {y1[k], k == 3 ? 1e300 : 0.0}});
        // One row of varied values per member, in the order of description.varied below: mu, then
        // y1. y2 is not listed there, so the files get no column for its initial value.
        e.description.varied_values.insert(e.description.varied_values.end(), {mu[k], y1[k]});
    }
    e.results = run(s, e.members);
    e.description.model = "van der Pol";
    e.description.parameters = {"mu"};
    e.description.variables = {"y1", "y2"};
    e.description.varied = {"mu", "y1"};
    // Must be the times the run used, since the states are laid out by them.
    e.description.times = s.times;
    e.description.attributes = {{"method", "SROSN"}, {"tolerances", "atol 1e-8, rtol 1e-6"}};
    return e;
}

TEST_F(EnsembleOutput, CsvHasARowPerMemberAndTimeThatReadsBackExactly) {
    const Ensemble e = van_der_pol_ensemble();
    // The checks on "failed" and "nan" below need this member to have failed, so the test stops
    // here if it did not.
    ASSERT_EQ(e.results[3].status, Status::failed);
    OutputFile out(file("runs.csv"));
    EXPECT_EQ(out.format(), Format::csv);
    out.write(e.description, e.members, e.results);

    std::istringstream text(read(file("runs.csv")));
    std::string line;
    std::getline(text, line);
    // A varied parameter goes under its own name, a varied variable with initial_ in front, which
    // keeps it apart from the column of its states.
    EXPECT_EQ(line, "member,status,mu,initial_y1,t,y1,y2");
    std::vector<std::vector<std::string>> rows;
    while (std::getline(text, line)) {
        std::vector<std::string> fields;
        std::istringstream row(line);
        std::string field;
        while (std::getline(row, field, ',')) fields.push_back(field);
        // Stops at a row of the wrong width, since the checks below index fields up to 6.
        ASSERT_EQ(fields.size(), 7u) << line;
        rows.push_back(fields);
    }
    ASSERT_EQ(rows.size(), 16u);
    for (std::size_t k = 0; k < rows.size(); ++k) {
        // Rows run through the times within a member, then on to the next member: k = 13 is member
        // 3 at times[1] = 0.5.
        const std::size_t m = k / 4, row = k % 4;
        EXPECT_EQ(rows[k][0], std::to_string(m));
        EXPECT_EQ(rows[k][1], status_name(e.results[m].status));
        EXPECT_TRUE(bits_equal(std::strtod(rows[k][2].c_str(), nullptr), e.members[m].parameters[0]));
        EXPECT_TRUE(bits_equal(std::strtod(rows[k][4].c_str(), nullptr), e.description.times[row]));
        for (std::size_t i = 0; i < 2; ++i) {
            const double written = std::strtod(rows[k][5 + i].c_str(), nullptr);
            // States are stored time by time, two variables each, so variable i at time row is
            // entry row * 2 + i.
            const double state = e.results[m].states[row * 2 + i];
            // A NaN may lose its sign or payload on the way through text, so any NaN matches any
            // other.
            EXPECT_TRUE(bits_equal(written, state) || (std::isnan(written) && std::isnan(state)))
                << rows[k][5 + i];
        }
    }
    EXPECT_EQ(rows[13][1], "failed");
    EXPECT_EQ(rows[13][5], "nan"); // not reached
    EXPECT_EQ(entries(), std::vector<std::string>{"runs.csv"}); // no temporary file left
}

#ifdef KESTREL_CHECK_OUTPUT_SCRIPT
TEST_F(EnsembleOutput, Hdf5ReadsBackWithH5pyAndAgreesWithTheCsv) {
    const Ensemble e = van_der_pol_ensemble();
    // The temporary OutputFile is destroyed at the end of the statement, so both files are
    // finished before the script opens them.
    OutputFile(file("runs.h5")).write(e.description, e.members, e.results);
    OutputFile(file("runs.csv")).write(e.description, e.members, e.results);
    const std::string command = std::string(KESTREL_PYTHON) + " " + KESTREL_CHECK_OUTPUT_SCRIPT + " " +
                                file("runs.h5") + " " + file("runs.csv") + " > " + file("check.txt") +
                                " 2>&1";
    const int status = std::system(command.c_str());
    EXPECT_EQ(status, 0) << read(file("check.txt"));
    // The command sends stderr to the same file, so a stray warning fails this too, and the counts
    // show that the script saw the whole ensemble.
    EXPECT_EQ(read(file("check.txt")), "checked 4 members, 4 times, 2 variables\n");
}
#endif

TEST_F(EnsembleOutput, EqualResultsGiveEqualFilesByteForByte) {
    if (!hdf5_available()) GTEST_SKIP() << "built without HDF5";
    const Ensemble e = van_der_pol_ensemble();
    OutputFile(file("a.h5")).write(e.description, e.members, e.results);
    sleep(1); // a file that kept the time of writing would now differ
    // The ensemble is integrated again instead of reused, so the run has to be repeatable as well
    // as the writing.
    const Ensemble again = van_der_pol_ensemble();
    OutputFile(file("b.h5")).write(again.description, again.members, again.results);
    const std::string a = read(file("a.h5"));
    // Two missing files would both read as empty and compare equal; the size rules that out.
    EXPECT_GT(a.size(), 1000u);
    // EXPECT_TRUE on the comparison keeps a failure from printing the binary contents.
    EXPECT_TRUE(a == read(file("b.h5")));
}

TEST_F(EnsembleOutput, ATargetIsReplacedOnlyByACompleteFile) {
    const Ensemble e = van_der_pol_ensemble();
    const std::string target = file("keep.csv");
    // The unnamed stream closes at the end of the statement, so the text is on disk before the
    // target is opened again.
    std::ofstream(target) << "what was there\n";
    {
        // Created and then abandoned (a run that failed or was stopped).
        OutputFile abandoned(target);
        // The temporary file sits in the target's folder while the object lives, and leaving the
        // scope must remove it.
        EXPECT_EQ(entries().size(), 2u); // the target and the temporary file
    }
    EXPECT_EQ(read(target), "what was there\n");
    EXPECT_EQ(entries(), std::vector<std::string>{"keep.csv"});
    {
        // A write that fails partway: members and results that do not match.
        OutputFile bad(target);
        // Two results for four members: a mistake of the caller, hence std::invalid_argument and
        // not OutputError.
        EXPECT_THROW(bad.write(e.description, e.members, std::span(e.results).first(2)),
                     std::invalid_argument);
    }
    EXPECT_EQ(read(target), "what was there\n");
    EXPECT_EQ(entries(), std::vector<std::string>{"keep.csv"});

    OutputFile(target).write(e.description, e.members, e.results);
    // rfind with position 0 tests only the start of the text, so 0 means the new header is there.
    EXPECT_EQ(read(target).rfind("member,status,", 0), 0u);
    EXPECT_EQ(entries(), std::vector<std::string>{"keep.csv"});
    // Permissions as for any file the user creates, not mkstemp's 0600.
    struct stat st {};
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    // The mask can be read only by setting it, so it is set to 0 and put back at once. With a mask
    // of 022 the expected mode is 0666 & ~022 = 0644.
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

TEST_F(EnsembleOutput, FilesThatCannotBeWrittenAreReportedWithTheReason) {
    // Opening and writing are both inside the try, so an error from either comes back as text.
    // "accepted" stands for no error and matches none of the expected messages.
    const auto message = [](const std::string& target) -> std::string {
        try {
            OutputFile f(target);
            const Ensemble e = van_der_pol_ensemble();
            f.write(e.description, e.members, e.results);
        } catch (const OutputError& err) {
            return err.what();
        }
        return "accepted";
    };
    EXPECT_EQ(message(file("no-folder/x.csv")),
              "cannot create a file beside '" + file("no-folder/x.csv") + "': No such file or directory");
    EXPECT_EQ(message(file("x.txt")), "'" + file("x.txt") + "': the output file must end in .csv, .h5 or .hdf5");
    // The name ends in .csv so that it passes the check of the ending, and the refusal comes from
    // the system.
    fs::create_directory(file("folder.csv"));
    EXPECT_NE(message(file("folder.csv")).find("Is a directory"), std::string::npos) << message(file("folder.csv"));
    // A full disk: found as the rows are written, with the system's reason.
    if (fs::exists("/dev/full")) {
        // The link gives the device a name with an accepted ending. Writes to /dev/full fail with
        // "no space left"; where the device does not exist, the check is left out.
        fs::create_symlink("/dev/full", file("full.csv"));
        EXPECT_EQ(message(file("full.csv")), "cannot write '" + file("full.csv") + "': No space left on device");
    }
}

} // namespace
} // namespace kestrel::test
