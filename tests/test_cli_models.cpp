// The kestrel command on users' models: model files and plug-ins solved with
// their names in the CSV file and the plot, parameters, initial values, the
// end time and per-variable tolerances set by name and checked against the
// same model run through the host kit, `kestrel describe`, and bad models
// and settings refused in one line before any file is made.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cli_support.hpp"
#include "kestrel/host/integrator.hpp"
#include "kestrel/host/linked.hpp"
#include "kestrel/models/model.hpp"
#include "kestrel/models/overrides.hpp"

namespace {

using namespace kestrel_cli_test;
using kestrel_cli_test::kestrel; // (the function, not the namespace)
namespace host = kestrel::host;
namespace models = kestrel::models;
namespace problems = kestrel::problems;

std::string example(const std::string& file) {
    return std::string(KESTREL_EXAMPLE_MODELS) + "/" + file;
}

std::string plugin(const std::string& name) {
    return std::string(KESTREL_PLUGIN_DIR) + "/lib" + name + ".so";
}

// A model file of the test's own, in a folder of its own.
std::string model_file(const std::string& name, const std::string& text) {
    const fs::path file = scratch("models") / name;
    fs::create_directories(file.parent_path());
    write_file(file, text);
    return file.string();
}

// Exponential decay, the smallest model there is; `defect` replaces its
// equation's line.
std::string decay(const std::string& equation_line = "\"dy/dt\" = \"-k*y\"") {
    return "name = \"decay\"\n"
           "time = [0.0, 1.0]\n"
           "[parameters]\n"
           "k = 2.0\n"
           "[variables]\n"
           "y = 1.0\n"
           "[equations]\n" +
           equation_line + "\n";
}

// ---- refusals ---------------------------------------------------------------

struct BadModelRun {
    const char* name;
    std::string arguments; // after "solve" or "describe"
    std::string message;   // a part of the one line on stderr
};

class CliModelBadInput : public ::testing::TestWithParam<BadModelRun> {};

// One line, exit status 2, and neither the CSV file nor the plot created.
TEST_P(CliModelBadInput, OneLineExitTwoAndNoFile) {
    const BadModelRun& c = GetParam();
    const fs::path out = empty_folder(std::string("refused_") + c.name);
    const bool describe = c.arguments.rfind("describe ", 0) == 0;
    const std::string files =
        describe ? ""
                 : " --csv " + (out / "y.csv").string() + " --plot " + (out / "y.png").string();
    const CommandRun r = kestrel((describe ? "" : "solve ") + c.arguments + files);
    EXPECT_EQ(r.exit_code, 2) << r.output;
    EXPECT_EQ(r.output.rfind("kestrel: ", 0), 0u) << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << r.output;
    EXPECT_TRUE(listing(out).empty()) << c.name;
}

const std::string predator_prey = example("predator_prey.toml");
const std::string unknown_name = model_file("unknown_name.toml", decay("\"dy/dt\" = \"-q*y\""));

const BadModelRun bad_model_runs[] = {
    // Model files that do not read: the file, the line and the column.
    {"unknown_name", unknown_name, "unknown_name.toml:8:11: unknown name 'q'"},
    {"unknown_name_described", "describe " + unknown_name, "unknown_name.toml:8:11: unknown name"},
    {"auxiliary_cycle",
     model_file("cycle.toml", decay("\"dy/dt\" = \"-a*y\"\n[auxiliaries]\na = \"b\"\nb = \"2*a\"")),
     "cycle.toml:10:5: the auxiliary 'a' depends on itself: a -> b -> a"},
    {"missing_equation", model_file("no_equation.toml", decay("")),
     "no_equation.toml:6:1: no equation \"dy/dt\" for the state variable 'y'"},
    {"expression_does_not_parse", model_file("parse.toml", decay("\"dy/dt\" = \"-k*\"")),
     "parse.toml:8:11: the equation 'dy/dt' does not parse"},
    {"not_toml", model_file("not_toml.toml", decay("\"dy/dt\" = -k*y")), "not_toml.toml:8:"},
    {"missing_model_file", "no_such_model.toml", "cannot read the model file 'no_such_model.toml'"},
    {"missing_plugin", "./libno_such_model.so", "cannot load the plug-in './libno_such_model.so'"},
    {"plugin_of_wrong_version", plugin("kestrel_plugin_bad_version"), "version"},
    {"plugin_without_descriptor", plugin("kestrel_plugin_bad_no_symbol"), "kestrel_model"},
    {"plugin_described", "describe " + plugin("kestrel_plugin_bad_n_zero"), "n = 0"},
    // Settings by name that the model does not have, or malformed.
    {"unknown_parameter", predator_prey + " --param K=1",
     "model 'predator_prey' has no parameter 'K' (it has growth, capacity, attack, handling, "
     "efficiency, mortality)"},
    {"unknown_parameter_of_plugin", plugin("kestrel_plugin_predator_prey") + " --param wolves=1",
     "has no parameter 'wolves'"},
    {"catalogue_has_no_parameters", "rober --param k1=0.04", "has no parameter 'k1' (it has none)"},
    {"unknown_variable", predator_prey + " --y0 wolf=1",
     "has no state variable 'wolf' (it has prey, predator)"},
    {"unknown_tolerance_variable", predator_prey + " --atol wolf=1e-9",
     "--atol 'wolf': no such state variable (it has prey, predator)"},
    {"parameter_without_value", predator_prey + " --param capacity",
     "--param 'capacity': expected NAME=VALUE"},
    {"parameter_not_a_number", predator_prey + " --param capacity=big", "'big' is not a number"},
    {"parameter_not_finite", predator_prey + " --param capacity=inf", "must be finite"},
    {"parameter_twice", predator_prey + " --param capacity=2 --param capacity=3",
     "--param sets 'capacity' twice"},
    {"initial_value_twice", predator_prey + " --y0 prey=1 --y0 prey=2", "--y0 sets 'prey' twice"},
    {"zero_tolerance_by_name_without_rtol", predator_prey + " --rtol 0 --atol 1e-9 --atol prey=0",
     "--atol prey=0 leaves 'prey' no tolerance when --rtol is 0"},
    {"negative_tolerance_by_name", predator_prey + " --atol prey=-1e-9", "--atol: must be"},
    {"two_tolerances_without_name", predator_prey + " --atol 1e-8 --atol 1e-9",
     "--atol without a name is given twice"},
    {"tolerance_by_name_and_eps", predator_prey + " --atol prey=1e-9 --eps 1e-6", "either --eps"},
    // Without rtol a variable left to an atol of 0 has no tolerance at all.
    {"unnamed_variable_without_tolerance", predator_prey + " --rtol 0 --atol prey=1e-9",
     "--atol must be positive when --rtol is 0"},
    {"zero_atol_and_rtol_beside_a_name", predator_prey + " --atol 0 --atol prey=1e-9",
     "--atol must be positive when --rtol is 0"},
    {"end_equals_start", predator_prey + " --t-end 0", "the end time equals the start time"},
    {"size_of_a_model_file", predator_prey + " --n 4", "--n sets up a catalogue problem"},
    {"eccentricity_of_a_plugin", plugin("kestrel_plugin_predator_prey") + " --eccentricity 0.1",
     "--eccentricity sets up a catalogue problem"},
    {"component_not_a_variable", predator_prey + " --components prey,wolf",
     "'wolf' is not a component from 1 to 2 or a variable's name"},
};

INSTANTIATE_TEST_SUITE_P(Models, CliModelBadInput, ::testing::ValuesIn(bad_model_runs),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- settings by name against the kit ---------------------------------------

// The final row of a CSV file.
std::vector<double> last_row(const fs::path& csv, std::string& header) {
    const auto rows = read_csv(csv, header);
    return rows.empty() ? std::vector<double>{} : rows.back();
}

struct NamedSettings {
    const char* name;
    std::string model;                                  // as given to the command
    std::string arguments;                              // the settings
    std::vector<std::string> parameters, initial, atol; // the same as NAME=VALUE
    std::optional<double> t_end;
    std::string header;
};

class CliModelSettings : public ::testing::TestWithParam<NamedSettings> {};

// The command's last row against the model, with the same settings applied
// through the model layer, integrated by the host kit over the same library
// files: the same arithmetic, so the same bits (the CSV file holds each
// number in a form that reads back exactly). Each setting also changes the
// result from the model's defaults, so none can have been dropped.
TEST_P(CliModelSettings, ActAsTheSameSettingsThroughTheKit) {
    const NamedSettings& c = GetParam();
    const fs::path csv = scratch(std::string(c.name) + ".csv");
    const fs::path defaults_csv = scratch(std::string(c.name) + "_defaults.csv");
    const CommandRun run =
        kestrel("solve " + c.model + " " + c.arguments + " --csv " + csv.string());
    ASSERT_EQ(run.exit_code, 0) << run.output;
    const CommandRun plain = kestrel("solve " + c.model + " --csv " + defaults_csv.string());
    ASSERT_EQ(plain.exit_code, 0) << plain.output;
    std::string header, defaults_header;
    const std::vector<double> row = last_row(csv, header);
    const std::vector<double> defaults = last_row(defaults_csv, defaults_header);
    EXPECT_EQ(header, c.header);

    const models::Model m = models::load_model(c.model);
    const models::Overrides o{models::parse_assignments(c.parameters, "--param"),
                              models::parse_assignments(c.initial, "--y0"), c.t_end};
    const problems::Entry e = models::make_entry(m, o);
    const double rtol = 1e-6;
    host::Options options;
    options.tolerances = host::Tolerances::componentwise(
        models::per_variable(m, models::parse_assignments(c.atol, "--atol"), rtol, "--atol"),
        {rtol});
    options.max_steps = 10000000;
    const host::Method method = !e.stiff       ? host::Method::sengl
                                : e.autonomous ? host::Method::srosa
                                               : host::Method::srosn;
    host::Integrator it(method, host::linked_exports(), e.problem, e.y0, e.t0, options);
    ASSERT_TRUE(it.advance_to(e.t_end).ok());

    ASSERT_EQ(row.size(), m.size() + 1);
    EXPECT_EQ(row[0], e.t_end);
    for (std::size_t i = 0; i < m.size(); ++i) {
        EXPECT_EQ(row[i + 1], it.y()[i]) << m.variables[i];
    }
    EXPECT_EQ(accepted_steps(run.output), it.statistics().accepted_steps);
    EXPECT_NE(row, defaults) << "the settings change the solution";
}

const std::string plugin_predator_prey = plugin("kestrel_plugin_predator_prey");

const NamedSettings named_settings[] = {
    {"parameter",
     predator_prey,
     "--param capacity=2",
     {"capacity=2"},
     {},
     {},
     {},
     "t,prey,predator"},
    {"initial_value",
     predator_prey,
     "--y0 predator=0.1",
     {},
     {"predator=0.1"},
     {},
     {},
     "t,prey,predator"},
    {"end_time", predator_prey, "--t-end 50", {}, {}, {}, 50.0, "t,prey,predator"},
    {"tolerance_by_name",
     predator_prey,
     "--atol prey=1e-10",
     {},
     {},
     {"prey=1e-10"},
     {},
     "t,prey,predator"},
    // Pure relative control of one variable, as the kit allows with rtol > 0.
    {"zero_tolerance_by_name",
     predator_prey,
     "--atol prey=0",
     {},
     {},
     {"prey=0"},
     {},
     "t,prey,predator"},
    {"all_of_them",
     predator_prey,
     "--param capacity=2 --param mortality=0.25 --y0 prey=2 --y0 predator=0.1 --t-end 80 "
     "--atol predator=1e-9",
     {"capacity=2", "mortality=0.25"},
     {"prey=2", "predator=0.1"},
     {"predator=1e-9"},
     80.0,
     "t,prey,predator"},
    {"plugin",
     plugin_predator_prey,
     "--param capacity=2 --y0 prey=2 --atol prey=1e-9",
     {"capacity=2"},
     {"prey=2"},
     {"prey=1e-9"},
     {},
     "t,prey,predator"},
    {"plugin_end_time", plugin_predator_prey, "--t-end 120", {}, {}, {}, 120.0, "t,prey,predator"},
    {"stiff_model",
     example("pollution.toml"),
     "--param k1=0.5 --atol O3P=1e-14",
     {"k1=0.5"},
     {},
     {"O3P=1e-14"},
     {},
     "t,NO2,NO,O3P,O3,HO2,OH,HCHO,CO,ALD,MEO2,C2O3,CO2,PAN,CH3O,HNO3,O1D,SO2,SO4,NO3,N2O5"},
    {"non_autonomous_model",
     example("forced_oscillator.toml"),
     "--param omega=1 --y0 v=0.5",
     {"omega=1"},
     {"v=0.5"},
     {},
     {},
     "t,x,v"},
};

INSTANTIATE_TEST_SUITE_P(Models, CliModelSettings, ::testing::ValuesIn(named_settings),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- runs with every output -------------------------------------------------

// A model file and a plug-in of the same system, each with its plot and CSV:
// the summary, the header of names, the image, and the same solution.
TEST(CliModels, ModelFileAndPluginWithPlotAndCsv) {
    std::vector<std::vector<double>> last;
    for (const std::string& model : {predator_prey, plugin_predator_prey}) {
        const fs::path out = empty_folder("outputs");
        const fs::path csv = out / "pp.csv", png = out / "pp.png";
        const CommandRun r =
            kestrel("solve " + model + " --plot " + png.string() + " --csv " + csv.string());
        ASSERT_EQ(r.exit_code, 0) << r.output;
        const bool file = model.ends_with(".toml");
        for (const std::string& part :
             {std::string("problem     predator_prey (n = 2, non-stiff), SENGL, t = 0 -> 200\n"),
              std::string("model       ") + (file ? "model file " : "plug-in ") + model + "\n",
              std::string("tolerance   atol 1e-06, rtol 1e-06\n"), std::string("accepted"),
              std::string("plot        ") + png.string()}) {
            EXPECT_NE(r.output.find(part), std::string::npos) << part << "\n" << r.output;
        }
        EXPECT_TRUE(is_png(read_file(png)));
        std::string header;
        const auto rows = read_csv(csv, header);
        EXPECT_EQ(header, "t,prey,predator");
        ASSERT_GT(rows.size(), 10u);
        EXPECT_EQ(rows.front(), (std::vector<double>{0.0, 1.0, 0.5}));
        EXPECT_EQ(rows.back()[0], 200.0);
        last.push_back(rows.back());
    }
    // The same system compiled and as expressions: the roundings of the two
    // may differ and so steer the steps apart, but each run ends within
    // about 3e-5 of the exact solution at these tolerances (against a run at
    // rtol 1e-12), so the two agree within 1e-4.
    ASSERT_EQ(last.size(), 2u);
    for (std::size_t i = 1; i < 3; ++i) EXPECT_NEAR(last[0][i], last[1][i], 1e-4);

    // The summary names what was set, and the atol of each named variable.
    const CommandRun set = kestrel("solve " + predator_prey +
                                   " --param capacity=2 --y0 predator=0.1 --atol prey=1e-9");
    ASSERT_EQ(set.exit_code, 0) << set.output;
    EXPECT_NE(set.output.find("set         capacity = 2, predator(t0) = 0.1\n"), std::string::npos)
        << set.output;
    EXPECT_NE(set.output.find("tolerance   atol 1e-06 (prey 1e-09), rtol 1e-06\n"),
              std::string::npos)
        << set.output;

    // Pure relative control for the unnamed variables (--atol 0 with rtol >
    // 0) beside a named atol, and rtol 0 once every variable has its atol.
    for (const char* tolerances : {" --atol 0 --rtol 1e-6 --atol prey=1e-9",
                                   " --rtol 0 --atol prey=1e-9 --atol predator=1e-9"}) {
        const CommandRun r = kestrel("solve " + predator_prey + tolerances);
        EXPECT_EQ(r.exit_code, 0) << tolerances << "\n" << r.output;
    }
}

// Output times, chosen components by name and a phase plane of two named
// variables.
TEST(CliModels, OutputTimesAndPlotsByName) {
    const fs::path csv = scratch("times.csv"), png = scratch("named.png");
    const CommandRun r =
        kestrel("solve " + predator_prey + " --output-times 0:10:6 --csv " + csv.string());
    ASSERT_EQ(r.exit_code, 0) << r.output;
    std::string header;
    const auto rows = read_csv(csv, header);
    EXPECT_EQ(header, "t,prey,predator");
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(rows.back()[0], 10.0);
    for (const char* choice : {"--components predator", "--components 2,prey",
                               "--phase prey,predator", "--phase 1,predator"}) {
        fs::remove(png);
        const CommandRun p =
            kestrel("solve " + predator_prey + " " + choice + " --plot " + png.string());
        ASSERT_EQ(p.exit_code, 0) << choice << "\n" << p.output;
        EXPECT_TRUE(is_png(read_file(png))) << choice;
    }
}

// ---- describe -----------------------------------------------------------------

TEST(CliModels, DescribeListsVariablesParametersAndDefaults) {
    for (const std::string& model :
         {predator_prey, plugin_predator_prey, example("pollution.toml"), std::string("rober")}) {
        const CommandRun r = kestrel("describe " + model);
        ASSERT_EQ(r.exit_code, 0) << r.output;
        EXPECT_EQ(r.output, models::describe(models::load_model(model))) << model;
    }
    const CommandRun pp = kestrel("describe " + predator_prey);
    for (const char* part :
         {"model       predator_prey (model file ", "size        n = 2, non-stiff",
          "time        0 -> 200", "  prey        1\n", "  predator    0.5\n",
          "parameters  (defaults, set with --param NAME=VALUE)", "  capacity    3\n",
          "  mortality   0.2\n"}) {
        EXPECT_NE(pp.output.find(part), std::string::npos) << part << "\n" << pp.output;
    }
}

// A catalogue name means the catalogue's problem even beside a file of that
// name, which ./name reaches.
TEST(CliModels, CatalogueNameWinsOverAFileWhichDotSlashReaches) {
    const fs::path dir = empty_folder("shadow");
    write_file(dir / "rober", decay());
    const std::string in_dir = "cd '" + dir.string() + "' && " + KESTREL_COMMAND;
    const CommandRun catalogue = shell(in_dir + " describe rober");
    ASSERT_EQ(catalogue.exit_code, 0) << catalogue.output;
    EXPECT_NE(catalogue.output.find("model       rober (catalogue problem rober)"),
              std::string::npos)
        << catalogue.output;
    const CommandRun file = shell(in_dir + " solve ./rober --csv y.csv");
    ASSERT_EQ(file.exit_code, 0) << file.output;
    EXPECT_NE(file.output.find("problem     decay (n = 1, non-stiff)"), std::string::npos)
        << file.output;
    std::string header;
    const auto rows = read_csv(dir / "y.csv", header);
    EXPECT_EQ(header, "t,y");
    ASSERT_FALSE(rows.empty());
    // y = exp(-2t) at t = 1, to the default tolerances (rtol 1e-6 on a
    // decaying value: a few times 1e-7 at most).
    EXPECT_NEAR(rows.back()[1], std::exp(-2.0), 1e-6);
}

// ---- the README ----------------------------------------------------------------

// The text of the first block opened by ```kind (toml, sh, or none) from
// `from` on.
std::string block(const std::string& text, const std::string& kind, std::size_t from) {
    const std::string fence = "```" + kind + "\n";
    const std::size_t start = text.find(fence, from);
    if (start == std::string::npos) return "";
    const std::size_t begin = start + fence.size();
    return text.substr(begin, text.find("```", begin) - begin);
}

// "Your own model" as a newcomer follows it, in a folder laid out as the
// source tree is (include, examples and build linked in): the model file and
// the command shown, then the plug-in's two lines as written.
TEST(CliModels, ReadmeModelAndPluginRunAsShown) {
    const std::string readme = read_file(std::string(KESTREL_SOURCE_DIR) + "/README.md");
    const std::size_t section = readme.find("## Your own model");
    ASSERT_NE(section, std::string::npos);
    const fs::path dir = empty_folder("readme");
    const fs::path bin = fs::path(KESTREL_COMMAND).parent_path();
    fs::create_directory_symlink(fs::path(KESTREL_SOURCE_DIR) / "include", dir / "include");
    fs::create_directory_symlink(fs::path(KESTREL_SOURCE_DIR) / "examples", dir / "examples");
    fs::create_directory_symlink(bin.parent_path(), dir / "build");
    ASSERT_TRUE(fs::exists(dir / "build" / "bin" / "kestrel"));

    write_file(dir / "lotka.toml", block(readme, "toml", section));
    // The session shown: the plain block that begins with a prompt.
    const std::string shown = block(readme, "", readme.find("\n```\n$ ", section) + 1);
    ASSERT_EQ(shown.rfind("$ ", 0), 0u) << shown;
    const std::string command = shown.substr(2, shown.find('\n') - 2);
    const CommandRun run = shell("cd '" + dir.string() + "' && " + command);
    ASSERT_EQ(run.exit_code, 0) << command << "\n" << run.output;
    // Each line shown, up to the h of the last step (whose last digits may
    // differ with the BLAS kernels of another machine).
    std::istringstream lines(shown.substr(shown.find('\n') + 1));
    for (std::string line; std::getline(lines, line) && line != "...";) {
        const std::string part = line.substr(0, line.find(" (h = "));
        EXPECT_NE(run.output.find(part), std::string::npos) << part << "\n" << run.output;
    }
    EXPECT_TRUE(is_png(read_file(dir / "lotka.png")));
    std::string header;
    EXPECT_GT(read_csv(dir / "lotka.csv", header).size(), 10u);
    EXPECT_EQ(header, "t,prey,predator");
    EXPECT_NE(readme.find("the CSV header is\n`" + header + "`"), std::string::npos);

    const std::string plugin_lines = block(readme, "sh", section);
    ASSERT_FALSE(plugin_lines.empty());
    const CommandRun plugin_run = shell("cd '" + dir.string() + "' && set -e\n" + plugin_lines);
    ASSERT_EQ(plugin_run.exit_code, 0) << plugin_lines << "\n" << plugin_run.output;
    EXPECT_NE(plugin_run.output.find("set         capacity = 2\n"), std::string::npos)
        << plugin_run.output;
    EXPECT_TRUE(is_png(read_file(dir / "pp.png")));
}

} // namespace
