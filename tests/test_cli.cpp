// The kestrel command as a user meets it: its usage, its error paths, its
// files, and a failure that keeps every accepted step.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "cli_support.hpp"

namespace {

using namespace kestrel_cli_test;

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

// A folder whose "libraries" are text files.
std::string fake_library_folder() {
    const auto dir = scratch("fake_lib");
    fs::create_directories(dir);
    write_file(dir / "libkestrel_stiff.so", "not a shared library\n");
    write_file(dir / "libkestrel_rk.so", "not a shared library\n");
    return dir.string();
}

// A folder whose libraries are real shared objects without the exports
// (the explicit solver's library under both names), or empty files.
std::string folder_of(const std::string& name, bool empty) {
    const auto dir = scratch(name);
    fs::create_directories(dir);
    const auto rk = fs::path(KESTREL_COMMAND).parent_path() / ".." / "lib" / "libkestrel_rk.so";
    for (const std::string file : {"libkestrel_stiff.so", "libkestrel_rk.so"}) {
        if (empty) {
            write_file(dir / file, "");
        } else {
            fs::copy_file(rk, dir / file, fs::copy_options::overwrite_existing);
        }
    }
    return dir.string();
}

const BadInvocation bad_invocations[] = {
    {"unknown_subcommand", "fly", "unknown subcommand 'fly'"},
    {"help_for_unknown_subcommand", "help fly", "no subcommand 'fly'"},
    {"unknown_problem", "solve nosuch", "'nosuch' is no catalogue problem"},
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
    {"missing_library", "--lib-dir /nonexistent/kestrel solve rober",
     "cannot load '/nonexistent/kestrel/libkestrel_stiff.so'"},
    {"not_a_library", "--lib-dir " + fake_library_folder() + " solve rober", "cannot load"},
    {"unwritable_csv", "solve rober --csv /nonexistent/dir/out.csv", "cannot write the CSV file"},
    {"bad_plot_extension", "solve rober --plot out.bmp", ".png or .svg"},
    {"unwritable_plot", "solve rober --plot /nonexistent/dir/out.png",
     "cannot write the plot file"},
    {"bad_testset_eps", "testset --eps 1e-6,x", "x"},
    // Hostile values: sizes far beyond the limits (checked before any array
    // of that size is built), every tolerance and step option negative, NaN
    // or infinite, files that open but take no data.
    {"size_beyond_32_bits", "solve bruss --n 2147483648", "limit of 46340 equations"},
    {"size_beyond_memory_explicit", "solve bruss --method england --n 4611686018427387904",
     "GiB of work space"},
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
    {"csv_is_a_folder", "solve rober --csv " + std::filesystem::temp_directory_path().string(),
     "cannot write the CSV file"},
    {"unwritable_testset_csv", "testset --csv /nonexistent/dir/t.csv", "cannot write the CSV file"},
    {"zero_testset_eps", "testset --eps 0", "eps"},
    {"nan_testset_eps", "testset --eps 1e-6,nan", "eps"},
    {"library_without_exports", "--lib-dir " + folder_of("no_exports", false) + " solve rober",
     "has no symbol 'SROSN'"},
    {"empty_library_file", "--lib-dir " + folder_of("empty_lib", true) + " solve twobody",
     "cannot load"},
    {"extra_argument", "solve rober extra", "extra"},
    {"missing_value", "solve rober --eps", "eps"},
    // Messages that say what is wrong with the value given.
    {"zero_size", "solve bruss --n 0", "--n: must be a whole number >= 1: 0"},
    {"size_beyond_64_bits", "solve bruss --n 99999999999999999999",
     "--n: must be a whole number from 1 to 18446744073709551615: 99999999999999999999"},
    {"zero_hmax_message", "solve rober --hmax 0", "--hmax: must be > 0: 0"},
    {"zero_eps", "solve rober --eps 0", "--eps: must be a finite number > 0: 0"},
    {"empty_csv_name", "solve rober --csv ''", "--csv: needs a file name"},
    {"empty_plot_name", "solve rober --plot ''", "--plot: needs a file name"},
    {"empty_testset_csv_name", "testset --csv ''", "--csv: needs a file name"},
    {"library_folder_after_subcommand", "solve rober --lib-dir /nonexistent/kestrel",
     "cannot load '/nonexistent/kestrel/libkestrel_stiff.so'"},
    // What is plotted, and when.
    {"component_out_of_range", "solve rober --plot x.png --components 4",
     "'4' is not a component from 1 to 3"},
    {"component_list_malformed", "solve rober --plot x.png --components 1,,2",
     "'' is not a component"},
    {"component_range_backwards", "solve hires --plot x.png --components 5-2",
     "'5-2' is not a component"},
    {"phase_of_one_component", "solve vdpol --plot x.png --phase 1,1", "two different components"},
    {"phase_of_three_components", "solve lorenz --plot x.png --phase 1,2,3",
     "two different components"},
    {"components_and_phase", "solve lorenz --plot x.png --phase 1,2 --components 1",
     "either --components"},
    {"components_without_plot", "solve rober --components 1", "give --plot too"},
    {"testset_problem_unknown", "testset --problem rober,nosuch", "unknown problem 'nosuch'"},
    {"testset_problem_without_reference", "testset --problem lorenz", "no reference solution"},
    {"testset_bad_method", "testset --method euler", "euler"},
    {"testset_zero_repeat", "testset --repeat 0", "--repeat"},
    // Output times: in order, within the interval, numbers.
    {"output_times_backwards", "solve rober --output-times 1,0.5", "0.5 follows 1"},
    {"output_times_before_start", "solve twobody --output-times -1,1", "-1 does not"},
    {"output_times_beyond_end", "solve twobody --t-end 1 --output-times 0.5,2", "2 does not"},
    {"output_times_not_numbers", "solve rober --output-times 1,x", "'x' is not a finite number"},
    {"output_times_nan", "solve rober --output-times 0:nan:5", "'nan' is not a finite number"},
    {"output_times_bad_count", "solve rober --output-times 0:1:1", "COUNT"},
    {"output_times_malformed", "solve rober --output-times 0:1", "START:STOP:COUNT"},
    // BLAS threads: auto or a count.
    {"blas_threads_zero", "solve rober --blas-threads 0",
     "--blas-threads: must be auto or a whole number from 1 to 1024: 0"},
    {"blas_threads_word", "testset --blas-threads many", "--blas-threads: must be auto"},
    {"blas_threads_negative", "solve rober --blas-threads -2", "--blas-threads"},
    {"blas_threads_huge", "solve rober --blas-threads 99999999999", "from 1 to 1024"},
    {"blas_threads_fraction", "testset --blas-threads 2.5", "from 1 to 1024: 2.5"},
};

INSTANTIATE_TEST_SUITE_P(Invocations, CliBadInput, ::testing::ValuesIn(bad_invocations),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Cli, SolveWritesSummaryCsvAndPlots) {
    const auto csv = scratch("hires.csv"), png = scratch("hires.png"), svg = scratch("hires.svg");
    const CommandRun r = kestrel("solve hires --csv " + csv.string() + " --plot " + png.string());
    ASSERT_EQ(r.exit_code, 0) << r.output;
    for (const char* part : {"problem     hires (n = 8, stiff), SROSA", "accepted", "f ",
                             "Jacobian", "scd = ", "wall"}) {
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

    EXPECT_TRUE(is_png(read_file(png)));

    ASSERT_EQ(kestrel("solve twobody --plot " + svg.string()).exit_code, 0);
    const std::string text = read_file(svg);
    EXPECT_NE(text.find("<svg"), std::string::npos);
    EXPECT_NE(text.find("</svg>"), std::string::npos);
}

// The count "N thread(s) (auto for n = ...; the BLAS's own choice: M)" of a
// summary's blas line, as {N, M}; {-1, -1} without one.
std::pair<int, int> automatic_threads(const std::string& output) {
    const auto line = output.find("blas        ");
    const auto own = output.find("the BLAS's own choice: ", line);
    if (line == std::string::npos || own == std::string::npos) return {-1, -1};
    const auto comma = output.rfind(", ", output.find(" thread", line));
    return {std::stoi(output.substr(comma + 2)), std::stoi(output.substr(own + 23))};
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
    // auto (the tests run with OPENBLAS_NUM_THREADS=1), and the test set,
    // which sets them too and says so under its table.
    struct Case {
        const char* arguments;
        const char* on_openblas;
        const char* on_reference_blas;
    };
    for (const Case& c :
         {Case{"solve bruss --n 40", "1 thread (auto for n = 40; the BLAS's own choice: 1)",
               "blas        no run-time"},
          Case{"testset --problem rober --eps 1e-4 --blas-threads 2",
               "BLAS: OpenBLAS (pthreads), 2 threads\n", "--blas-threads 2 ignored"}}) {
        const CommandRun r = kestrel(c.arguments);
        ASSERT_EQ(r.exit_code, 0) << c.arguments << "\n" << r.output;
        EXPECT_NE(r.output.find(openblas ? c.on_openblas : c.on_reference_blas), std::string::npos)
            << c.arguments << "\n" << r.output;
    }
    if (!openblas) return;
    // auto with OpenBLAS's own choice raised: still one thread below 512
    // equations; from 512 on that choice, but at most four threads.
    for (const int own : {2, 6}) {
        const std::string env = "OPENBLAS_NUM_THREADS=" + std::to_string(own) + " ";
        const auto [below, below_own] =
            automatic_threads(shell(env + KESTREL_COMMAND + " solve bruss --n 510 --t-end 1e-4").output);
        EXPECT_EQ(below, 1) << "n = 510, the BLAS's own choice " << below_own;
        const CommandRun at = shell(env + KESTREL_COMMAND + " solve bruss --n 512 --t-end 1e-4");
        ASSERT_EQ(at.exit_code, 0) << at.output;
        const auto [threads, chosen] = automatic_threads(at.output);
        ASSERT_GE(chosen, 1) << at.output;
        EXPECT_LE(chosen, own) << "OpenBLAS takes at most the count asked for";
        EXPECT_EQ(threads, std::min(chosen, 4)) << at.output;
    }
}

// Pure relative control (atol 0): allowed, and a component at zero ends the
// run with its zero weight, a run failure.
TEST(Cli, PureRelativeToleranceStopsAtAZeroWeight) {
    const CommandRun orego = kestrel("solve orego --atol 0 --rtol 1e-6");
    EXPECT_EQ(orego.exit_code, 0) << orego.output; // every component stays positive
    EXPECT_NE(orego.output.find("tolerance   atol 0, rtol 1e-06"), std::string::npos)
        << orego.output;
    const CommandRun rober = kestrel("solve rober --atol 0 --rtol 1e-6");
    EXPECT_EQ(rober.exit_code, 1) << rober.output;
    EXPECT_NE(rober.output.find("result      zero error weight: "), std::string::npos) << rober.output;
    EXPECT_NE(rober.output.find("kestrel: rober failed: the error weight atol[1] + rtol[1] |y[1]| "
                                "is zero (y[1] = 0, atol[1] = 0) at t = 0"),
              std::string::npos)
        << rober.output;
}

TEST(Cli, FailureMidRunKeepsEveryAcceptedStep) {
    // vdpol's first fast transition, near t = 0.8, needs steps far below
    // 1e-4: the run fails there at the minimum step, after many accepted
    // steps (the first step, below hmin, is taken as given).
    const auto csv = scratch("vdpol_failed.csv");
    const CommandRun r = kestrel("solve vdpol --h0 1e-9 --hmin 1e-4 --csv " + csv.string());
    EXPECT_EQ(r.exit_code, 1) << r.output;
    EXPECT_NE(r.output.find("kestrel: vdpol failed: rejected at the minimum step"),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("t = "), std::string::npos);
    std::string header;
    const auto rows = read_csv(csv, header);
    ASSERT_GT(rows.size(), 2u);
    EXPECT_GT(rows.back()[0], 0.5);
    EXPECT_LT(rows.back()[0], 2.0);
    EXPECT_EQ(static_cast<long>(rows.size()), accepted_steps(r.output) + 1)
        << "the start row plus one per step";
}

TEST(Cli, ProblemsTable) {
    const CommandRun list = kestrel("problems");
    ASSERT_EQ(list.exit_code, 0);
    for (const char* name : {"rober", "vdpol", "hires", "orego", "prothero", "bruss", "arenstorf",
                             "twobody", "lorenz"}) {
        EXPECT_NE(list.output.find(std::string("\n") + name + " "), std::string::npos) << name;
    }
}

// The test-set report: accuracy as scd and mescd, cost as steps, f and
// Jacobian evaluations and inversions (#LU), for each problem, method and
// tolerance asked for, with the median time of repeated runs.
TEST(Cli, TestsetReportsAccuracyAndCost) {
    const fs::path csv = scratch("testset.csv"), png = scratch("testset.png");
    const CommandRun all = kestrel("testset --eps 1e-5 --csv " + csv.string());
    ASSERT_EQ(all.exit_code, 0) << all.output;
    const std::string table = read_file(csv);
    EXPECT_EQ(table.substr(0, table.find('\n')),
              "problem,method,eps,scd,mescd,steps,rejections,f_evaluations,jacobian_evaluations,"
              "lu_decompositions,seconds,result");
    EXPECT_EQ(std::count(table.begin(), table.end(), '\n'), 1 + 7)
        << "one row per problem with a reference";

    const CommandRun chosen = kestrel(
        "testset --problem hires,twobody --method rosenbrock,england "
        "--eps 1.5e-6,2.4e-6 --repeat 3 --csv " +
        csv.string() + " --plot " + png.string());
    ASSERT_EQ(chosen.exit_code, 0) << chosen.output;
    for (const char* part : {"mescd", "Jac", "#LU", "median [s]", " 1.5e-06 ", " 2.4e-06 "}) {
        EXPECT_NE(chosen.output.find(part), std::string::npos) << part << "\n" << chosen.output;
    }
    std::ifstream in(csv);
    std::string line;
    std::getline(in, line);
    std::vector<std::vector<std::string>> rows;
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        std::stringstream s(line);
        for (std::string f; std::getline(s, f, ',');) fields.push_back(f);
        rows.push_back(fields);
    }
    ASSERT_EQ(rows.size(), 2u * 2u * 2u) << "problems x methods x tolerances";
    for (const auto& row : rows) {
        ASSERT_EQ(row.size(), 12u);
        const bool rosenbrock = row[1] != "SENGL";
        EXPECT_EQ(row[1] == "SROSA" || row[1] == "SENGL", true) << row[1];
        EXPECT_TRUE(row[2] == "1.5e-06" || row[2] == "2.4e-06") << row[2];
        const double scd = std::stod(row[3]), mescd = std::stod(row[4]);
        EXPECT_GT(scd, 1.0) << row[0];
        EXPECT_GE(mescd, scd - 1e-12) << "the mixed error is at most the relative one";
        const long jacobians = std::stol(row[8]), lu = std::stol(row[9]);
        EXPECT_EQ(jacobians > 0, rosenbrock) << row[0] << " " << row[1];
        // Three inversions for each step's first attempt, two for each
        // halved retry (its full step is the rejected first half step):
        // these runs reach no minimum step and meet no singular matrix.
        const long steps = std::stol(row[5]), rejections = std::stol(row[6]);
        EXPECT_EQ(lu, rosenbrock ? 3 * steps + 2 * rejections : 0) << row[0] << " " << row[1];
        EXPECT_GT(std::stod(row[10]), 0.0);
        EXPECT_EQ(row[11], "reached");
    }
    const std::string image = read_file(png);
    EXPECT_TRUE(is_png(image));

    // No correct digit: marked, and the mark explained.
    const CommandRun poor = kestrel("testset --problem arenstorf --method england --eps 0.1");
    ASSERT_EQ(poor.exit_code, 0) << poor.output;
    EXPECT_NE(poor.output.find("!"), std::string::npos) << poor.output;
    EXPECT_NE(poor.output.find("! below 0"), std::string::npos) << poor.output;
}

// Usage and versions: what a newcomer types first.
TEST(Cli, UsageHelpAndVersion) {
    for (const char* arguments : {"", "help", "--help", "-h"}) {
        const CommandRun r = kestrel(arguments);
        EXPECT_EQ(r.exit_code, 0) << arguments << "\n" << r.output;
        for (const char* part : {"Usage: kestrel", "Subcommands:", "problems", "solve", "testset",
                                 "Exit status:", "130"}) {
            EXPECT_NE(r.output.find(part), std::string::npos) << arguments << ": " << part;
        }
    }
    const CommandRun solve_help = kestrel("help solve");
    EXPECT_EQ(solve_help.exit_code, 0);
    for (const char* part : {"Usage: kestrel solve", "--output-times", "--components", "--phase"}) {
        EXPECT_NE(solve_help.output.find(part), std::string::npos) << part;
    }
    EXPECT_EQ(kestrel("help testset").output, kestrel("testset --help").output);

    const CommandRun version = kestrel("--version");
    ASSERT_EQ(version.exit_code, 0) << version.output;
    EXPECT_EQ(version.output.rfind(std::string("kestrel ") + KESTREL_VERSION + " ", 0), 0u)
        << version.output;
    for (const char* library : {"libkestrel_stiff", "libkestrel_rk"}) {
        const std::string line = std::string(library) + " ";
        const auto at = version.output.find(line);
        ASSERT_NE(at, std::string::npos) << version.output;
        const std::string rest = version.output.substr(at, version.output.find('\n', at) - at);
        EXPECT_NE(rest.find(std::string(" ") + KESTREL_VERSION + " "), std::string::npos) << rest;
        EXPECT_NE(rest.find(std::string(library) + ".so." + KESTREL_VERSION), std::string::npos)
            << rest;
    }
    // The version is that of the files loaded: from elsewhere, elsewhere's.
    const CommandRun other = kestrel("--version --lib-dir " + fake_library_folder());
    EXPECT_EQ(other.exit_code, 2) << other.output;
    EXPECT_NE(other.output.find("cannot load"), std::string::npos) << other.output;
}

// The manual page and the completion are generated from the command line:
// every option the help lists is in both.
TEST(Cli, ManualPageAndCompletionKnowEveryOption) {
    const std::string gzipped = read_file(KESTREL_MAN_PAGE);
    ASSERT_GT(gzipped.size(), 100u);
    EXPECT_EQ(gzipped.substr(0, 2), "\x1f\x8b") << "compressed, as installed";
    const std::string man = shell("gzip -dc " + std::string(KESTREL_MAN_PAGE)).output;
    const std::string completion = read_file(KESTREL_BASH_COMPLETION);
    EXPECT_NE(man.find(std::string(".TH KESTREL 1 \"\" \"kestrel ") + KESTREL_VERSION),
              std::string::npos);
    for (const char* section :
         {".SH SYNOPSIS", ".SH \"EXIT STATUS\"", ".SS \"kestrel solve model [OPTIONS]\"",
          ".SS \"kestrel describe model\""}) {
        EXPECT_NE(man.find(section), std::string::npos) << section;
    }
    for (const char* sub : {"", "solve", "describe", "testset"}) {
        const std::string help = kestrel(std::string("help ") + sub).output;
        for (std::size_t at = help.find("  --"); at != std::string::npos;
             at = help.find("  --", at + 1)) {
            const std::string option =
                help.substr(at + 2, help.find_first_of(" =\n", at + 2) - at - 2);
            std::string in_roff;
            for (const char c : option)
                in_roff += c == '-' ? std::string("\\-") : std::string(1, c);
            EXPECT_NE(man.find("\\fB" + in_roff + "\\fR"), std::string::npos) << option;
            EXPECT_NE(completion.find(option), std::string::npos) << option;
        }
    }
    // What bash offers, word by word.
    struct Offer {
        const char* line; // the words typed, the last one being completed
        const char* offered;
    };
    for (const Offer& o :
         {Offer{"kestrel so", "solve"}, Offer{"kestrel solve ro", "rober"},
          Offer{"kestrel solve rober --out", "--output-times"},
          Offer{"kestrel solve model.toml --pa", "--param"}, Offer{"kestrel describe hi", "hires"},
          Offer{"kestrel solve /usr/sha", "/usr/share"},
          Offer{"kestrel solve rober --method eng", "england"},
          Offer{"kestrel testset --problem rober,hi", "rober,hires"},
          Offer{"kestrel --lib-dir /usr/sha", "/usr/share"}, Offer{"kestrel help te", "testset"},
          Offer{"kestrel testset --blas-threads a", "auto"}}) {
        const CommandRun r = shell("bash -c 'source " + std::string(KESTREL_BASH_COMPLETION) +
                                   "; COMP_WORDS=(" + o.line +
                                   "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); "
                                   "_kestrel 2>/dev/null; echo \"[${COMPREPLY[*]}]\"'");
        EXPECT_NE(r.output.find(std::string("[") + o.offered + "]"), std::string::npos)
            << o.line << ": " << r.output;
    }
}

TEST(Cli, LibraryFolderBeforeOrAfterTheSubcommand) {
    const std::string lib = (fs::path(KESTREL_COMMAND).parent_path() / ".." / "lib").string();
    for (const std::string& arguments :
         {"--lib-dir " + lib + " solve twobody", "solve twobody --lib-dir " + lib,
          "solve --lib-dir=" + lib + " twobody"}) {
        const CommandRun r = kestrel(arguments);
        EXPECT_EQ(r.exit_code, 0) << arguments << "\n" << r.output;
    }
}

// Output at chosen times: the dense output there, not the steps.
TEST(Cli, OutputTimes) {
    const fs::path csv = scratch("circle_times.csv");
    // The circular orbit (cos t, sin t): at rtol 1e-6 the error at the steps
    // grows to 6e-5 over the period; the dense output keeps within 2e-4.
    const CommandRun r = kestrel(
        "solve twobody --eccentricity 0 --rtol 1e-6 --output-times 0:6:13 "
        "--csv " +
        csv.string());
    ASSERT_EQ(r.exit_code, 0) << r.output;
    std::string header;
    const auto rows = read_csv(csv, header);
    EXPECT_EQ(header, "t,y1,y2,y3,y4");
    ASSERT_EQ(rows.size(), 13u);
    for (std::size_t k = 0; k < rows.size(); ++k) {
        EXPECT_EQ(rows[k][0], 0.5 * static_cast<double>(k));
        EXPECT_NEAR(rows[k][1], std::cos(rows[k][0]), 2e-4) << rows[k][0];
        EXPECT_NEAR(rows[k][2], std::sin(rows[k][0]), 2e-4) << rows[k][0];
    }
    EXPECT_GT(accepted_steps(r.output), 13) << "more steps than rows";
    EXPECT_NE(r.output.find("t = 0 -> 6\n"), std::string::npos)
        << "ends at the last time: " << r.output;

    // A list, with the run going on to a later end time, and backwards.
    ASSERT_EQ(
        kestrel("solve twobody --output-times 0.5,1,3 --t-end 6 --csv " + csv.string()).exit_code,
        0);
    auto list = read_csv(csv, header);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0][0], 0.5);
    EXPECT_EQ(list[2][0], 3.0);
    const CommandRun back =
        kestrel("solve twobody --output-times 0,-0.25,-1 --csv " + csv.string());
    ASSERT_EQ(back.exit_code, 0) << back.output;
    EXPECT_NE(back.output.find("t = 0 -> -1"), std::string::npos) << back.output;
    list = read_csv(csv, header);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[1][0], -0.25);
}

// What a plot shows: by default the problem's own view, on request chosen
// components against t or a phase plane.
TEST(Cli, PlotChoices) {
    const fs::path png = scratch("choice.png");
    for (const char* arguments : {"solve hires --components 1,3,6-8", "solve vdpol --phase 1,2",
                                  "solve bruss --components 1,2", "solve lorenz --phase 2,3"}) {
        fs::remove(png);
        const CommandRun r = kestrel(std::string(arguments) + " --plot " + png.string());
        ASSERT_EQ(r.exit_code, 0) << arguments << "\n" << r.output;
        EXPECT_TRUE(is_png(read_file(png))) << arguments;
    }
    // An orbit is drawn to scale, in a square page.
    ASSERT_EQ(kestrel("solve twobody --plot " + png.string()).exit_code, 0);
    EXPECT_EQ(png_size(read_file(png)), (std::pair{960, 800}));
}

TEST(Cli, BackwardsIntegration) {
    const CommandRun r = kestrel("solve twobody --t-end -6.283185307179586");
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("reached t_end at t = -6.28318530717958"), std::string::npos)
        << r.output;
}

} // namespace
