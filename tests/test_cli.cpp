// The kestrel command as a user meets it: its error paths, its files, and a
// failure that keeps every accepted step.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

namespace {

struct CommandRun {
    int exit_code;
    std::string output; // stdout and stderr together
};

// Runs the command with fixed, test-owned arguments.
CommandRun kestrel(const std::string& arguments) {
    const std::string command = std::string(KESTREL_COMMAND) + " " + arguments + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return {-1, "popen failed"};
    std::string out;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    const int status = pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

std::filesystem::path scratch(const std::string& name) {
    const auto dir = std::filesystem::temp_directory_path() / "kestrel_cli_tests";
    std::filesystem::create_directories(dir);
    return dir / name;
}

struct BadInvocation {
    const char* name;
    std::string arguments;
    const char* message; // a part of the one line on stderr
};

class CliBadInput : public ::testing::TestWithParam<BadInvocation> {};

TEST_P(CliBadInput, OneClearLineAndExitCodeTwo) {
    const BadInvocation& c = GetParam();
    const CommandRun r = kestrel(c.arguments);
    EXPECT_EQ(r.exit_code, 2) << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("kestrel: "), 0u) << r.output;
    EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << r.output;
}

// A folder whose "libraries" are text files; one per test process, since
// CTest runs the processes in parallel.
std::string fake_library_folder() {
    const auto dir = scratch("fake_lib_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "libkestrel_stiff.so") << "not a shared library\n";
    std::ofstream(dir / "libkestrel_rk.so") << "not a shared library\n";
    return dir.string();
}

// A folder whose libraries are real shared objects without the exports
// (the explicit solver's library under both names), or empty files. The
// table is built in every test process, and CTest runs them in parallel:
// each file is written under a name of its own and renamed into place,
// which replaces it atomically; the folder is one per build.
std::string folder_of(const std::string& name, bool empty) {
    const std::string build = std::to_string(std::hash<std::string>{}(KESTREL_COMMAND));
    const auto dir = scratch(name + "_" + build);
    std::filesystem::create_directories(dir);
    const auto rk = std::filesystem::path(KESTREL_COMMAND).parent_path() / ".." / "lib" / "libkestrel_rk.so";
    for (const std::string file : {"libkestrel_stiff.so", "libkestrel_rk.so"}) {
        const auto temporary = dir / (file + "." + std::to_string(getpid()));
        if (empty) {
            std::ofstream(temporary).flush();
        } else {
            std::filesystem::copy_file(rk, temporary, std::filesystem::copy_options::overwrite_existing);
        }
        std::filesystem::rename(temporary, dir / file);
    }
    return dir.string();
}

const BadInvocation bad_invocations[] = {
    {"no_subcommand", "", "subcommand"},
    {"unknown_subcommand", "fly", "subcommand"},
    {"unknown_problem", "solve nosuch", "unknown problem 'nosuch'"},
    {"unknown_option", "solve rober --frobnicate 3", "frobnicate"},
    {"non_number", "solve rober --rtol abc", "abc"},
    {"negative_tolerance", "solve rober --rtol -1e-6", "rtol"},
    {"nan_tolerance", "solve rober --eps nan", "eps"},
    {"both_tolerance_kinds", "solve rober --eps 1e-6 --atol 1e-8", "either --eps"},
    {"bad_method", "solve rober --method euler", "euler"},
    {"end_equals_start", "solve rober --t-end 0", "end time equals the start"},
    {"end_not_finite", "solve rober --t-end inf", "finite"},
    {"odd_size", "solve bruss --n 7", "even n"},
    {"fixed_size", "solve rober --n 5", "fixed size"},
    {"size_too_large", "solve bruss --n 100000", "limit of 46340 equations"},
    {"size_beyond_memory", "solve bruss --n 40000", "GiB of work space"},
    {"missing_library", "--lib-dir /nonexistent/kestrel solve rober", "cannot load '/nonexistent/kestrel/libkestrel_stiff.so'"},
    {"not_a_library", "--lib-dir " + fake_library_folder() + " solve rober", "cannot load"},
    {"unwritable_csv", "solve rober --csv /nonexistent/dir/out.csv", "cannot write the CSV file"},
    {"bad_plot_extension", "solve rober --plot out.bmp", ".png or .svg"},
    {"unwritable_plot", "solve rober --plot /nonexistent/dir/out.png", "cannot write the plot file"},
    {"bad_testset_eps", "testset --eps 1e-6,x", "x"},
    // Hostile values: sizes far beyond the limits (checked before any array
    // of that size is built), every tolerance and step option negative, NaN
    // or infinite, files that open but take no data.
    {"size_beyond_32_bits", "solve bruss --n 2147483648", "limit of 46340 equations"},
    {"size_beyond_memory_explicit", "solve bruss --method england --n 4611686018427387904", "GiB of work space"},
    {"negative_size", "solve bruss --n -4", "--n"},
    {"size_not_integer", "solve bruss --n 1e99", "--n"},
    {"negative_eps", "solve rober --eps -1e-6", "eps"},
    {"infinite_eps", "solve rober --eps inf", "eps"},
    {"negative_atol", "solve rober --atol -1e-8", "atol"},
    {"nan_atol", "solve rober --atol nan", "atol"},
    {"infinite_atol", "solve rober --atol inf", "atol"},
    {"zero_atol_and_rtol", "solve rober --atol 0", "atol must be positive"},
    {"nan_rtol", "solve rober --rtol nan", "rtol"},
    {"infinite_rtol", "solve rober --rtol inf", "rtol"},
    {"nan_threshold", "solve rober --threshold nan", "threshold"},
    {"negative_hmin", "solve rober --hmin -1e-3", "hmin"},
    {"nan_hmin", "solve rober --hmin nan", "hmin"},
    {"infinite_hmin", "solve rober --hmin inf", "hmin"},
    {"zero_hmax", "solve rober --hmax 0", "hmax"},
    {"nan_hmax", "solve rober --hmax nan", "hmax"},
    {"nan_h0", "solve rober --h0 nan", "h0"},
    {"infinite_h0", "solve rober --h0 -inf", "h0"},
    {"nan_end", "solve rober --t-end nan", "finite"},
    {"minus_infinite_end", "solve twobody --t-end -inf", "finite"},
    {"overflowing_end", "solve twobody --t-end 1e400", "finite"},
    {"zero_max_steps", "solve rober --max-steps 0", "max-steps"},
    {"eccentricity_one", "solve twobody --eccentricity 1", "eccentricity"},
    {"nan_eccentricity", "solve twobody --eccentricity nan", "eccentricity"},
    {"csv_is_a_folder", "solve rober --csv " + std::filesystem::temp_directory_path().string(), "cannot write the CSV file"},
    {"csv_takes_no_data", "solve rober --csv /dev/full", "cannot write the CSV file '/dev/full'"},
    {"testset_csv_takes_no_data", "testset --csv /dev/full", "cannot write the CSV file '/dev/full'"},
    {"unwritable_testset_csv", "testset --csv /nonexistent/dir/t.csv", "cannot write the CSV file"},
    {"zero_testset_eps", "testset --eps 0", "eps"},
    {"nan_testset_eps", "testset --eps 1e-6,nan", "eps"},
    {"library_without_exports", "--lib-dir " + folder_of("no_exports", false) + " solve rober", "has no symbol 'SROSN'"},
    {"empty_library_file", "--lib-dir " + folder_of("empty_lib", true) + " solve twobody", "cannot load"},
    {"extra_argument", "solve rober extra", "extra"},
    {"missing_value", "solve rober --eps", "eps"},
};

INSTANTIATE_TEST_SUITE_P(Invocations, CliBadInput, ::testing::ValuesIn(bad_invocations),
                         [](const auto& info) { return std::string(info.param.name); });

std::vector<std::vector<double>> read_csv(const std::filesystem::path& file, std::string& header) {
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

TEST(Cli, SolveWritesSummaryCsvAndPlots) {
    const auto csv = scratch("hires.csv"), png = scratch("hires.png"), svg = scratch("hires.svg");
    const CommandRun r = kestrel("solve hires --csv " + csv.string() + " --plot " + png.string());
    ASSERT_EQ(r.exit_code, 0) << r.output;
    for (const char* part : {"problem     hires (n = 8, stiff), SROSA", "accepted", "f ", "Jacobian",
                             "scd = ", "wall"}) {
        EXPECT_NE(r.output.find(part), std::string::npos) << part << "\n" << r.output;
    }
    std::string header;
    const auto rows = read_csv(csv, header);
    EXPECT_EQ(header, "t,y1,y2,y3,y4,y5,y6,y7,y8");
    ASSERT_GT(rows.size(), 10u);
    for (const auto& row : rows) ASSERT_EQ(row.size(), 9u);
    EXPECT_EQ(rows.front()[0], 0.0);
    EXPECT_EQ(rows.back()[0], 321.8122) << "the last row lands on the end time";
    for (std::size_t k = 1; k < rows.size(); ++k) ASSERT_GT(rows[k][0], rows[k - 1][0]);

    std::ifstream image(png, std::ios::binary);
    char signature[8] = {};
    image.read(signature, 8);
    EXPECT_EQ(std::string(signature, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_GT(std::filesystem::file_size(png), 2000u);

    ASSERT_EQ(kestrel("solve twobody --plot " + svg.string()).exit_code, 0);
    std::ifstream vector_image(svg);
    const std::string text((std::istreambuf_iterator<char>(vector_image)), {});
    EXPECT_NE(text.find("<svg"), std::string::npos);
    EXPECT_NE(text.find("</svg>"), std::string::npos);
}

TEST(Cli, BlasThreadsAreSetOrTheBlasWithoutASettingIsNamed) {
    // OpenBLAS by default; the reference BLAS (no setting) under
    // make test-reference-blas.
    const CommandRun three = kestrel("solve bruss --n 40 --blas-threads 3");
    ASSERT_EQ(three.exit_code, 0) << three.output;
    const bool openblas = three.output.find("blas        OpenBLAS") != std::string::npos;
    if (openblas) {
        EXPECT_NE(three.output.find("3 threads\n"), std::string::npos) << three.output;
    } else {
        EXPECT_NE(three.output.find("--blas-threads 3 ignored: no run-time thread setting"),
                  std::string::npos)
            << three.output;
    }
    const CommandRun automatic = kestrel("solve bruss --n 40");
    ASSERT_EQ(automatic.exit_code, 0) << automatic.output;
    EXPECT_NE(automatic.output.find(openblas ? "1 thread (auto for n = 40)" : "blas        no run-time"),
              std::string::npos)
        << automatic.output;
}

TEST(Cli, FailureMidRunKeepsEveryAcceptedStep) {
    // vdpol's first fast transition, near t = 0.8, needs steps far below
    // 1e-4: the run fails there at the minimum step, after many accepted
    // steps (the first step, below hmin, is taken as given).
    const auto csv = scratch("vdpol_failed.csv");
    const CommandRun r = kestrel("solve vdpol --h0 1e-9 --hmin 1e-4 --csv " + csv.string());
    EXPECT_EQ(r.exit_code, 1) << r.output;
    EXPECT_NE(r.output.find("kestrel: vdpol failed: rejected at the minimum step"), std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("t = "), std::string::npos);
    std::string header;
    const auto rows = read_csv(csv, header);
    ASSERT_GT(rows.size(), 2u);
    EXPECT_GT(rows.back()[0], 0.5);
    EXPECT_LT(rows.back()[0], 2.0);
    const auto accepted = r.output.find(" accepted");
    ASSERT_NE(accepted, std::string::npos);
    const std::size_t line = r.output.rfind("steps", accepted);
    const long steps = std::stol(r.output.substr(line + 5, accepted - line - 5));
    EXPECT_EQ(static_cast<long>(rows.size()), steps + 1) << "the start row plus one per step";
}

TEST(Cli, ProblemsAndTestsetTables) {
    const CommandRun list = kestrel("problems");
    ASSERT_EQ(list.exit_code, 0);
    for (const char* name : {"rober", "vdpol", "hires", "orego", "prothero", "bruss", "arenstorf",
                             "twobody", "lorenz"}) {
        EXPECT_NE(list.output.find(std::string("\n") + name + " "), std::string::npos) << name;
    }
    const auto csv = scratch("testset.csv");
    const CommandRun table = kestrel("testset --eps 1e-5 --csv " + csv.string());
    ASSERT_EQ(table.exit_code, 0) << table.output;
    std::ifstream in(csv);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line.rfind("problem,method,eps,scd", 0), 0u);
    int rows = 0;
    while (std::getline(in, line)) ++rows;
    EXPECT_EQ(rows, 7) << "one row per problem with a reference";
}

TEST(Cli, BackwardsIntegration) {
    const CommandRun r = kestrel("solve twobody --t-end -6.283185307179586");
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("reached t_end at t = -6.28318530717958"), std::string::npos) << r.output;
}

} // namespace
