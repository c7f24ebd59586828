// What the command line gives by name: NAME=VALUE settings, parameters and
// initial values applied to a model, per-variable tolerances, the entry a
// solve runs; finding a model by what the user typed; describing it; and
// copies of a model's problem on several threads.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <thread>

#include "kestrel/models/model.hpp"
#include "kestrel/models/overrides.hpp"
#include "models/model_support.hpp"
#include "support.hpp"

namespace kestrel::test {
namespace {

using models::Assignment;
using models::Model;
using models::ModelError;

// Turns the ModelError an action throws into its text, so a test can compare whole messages. An
// action that throws nothing yields "(no error)", which then shows up in the failed comparison.
// Exceptions of other types are not caught here and end the calling test as a failure.
std::string message_of(const std::function<void()>& action) {
    try {
        action();
    } catch (const ModelError& e) {
        return e.what();
    }
    return "(no error)";
}

struct GoodAssignment {
    const char* text;
    const char* name;
    double value;
};

TEST(Assignment, ReadsNameAndValue) {
    // Blanks around the name and around the value are dropped, so " k = -1e-3 " gives exactly "k"
    // and -1e-3. An explicit plus sign and a leading underscore are accepted.
    const GoodAssignment cases[] = {
        {"k1=0.5", "k1", 0.5}, {" k = -1e-3 ", "k", -1e-3}, {"x=+2", "x", 2.0},
        {"_a_1=3", "_a_1", 3.0}, {"prey=0", "prey", 0.0},
    };
    for (const GoodAssignment& c : cases) {
        const Assignment a = models::parse_assignment(c.text, "--param");
        EXPECT_EQ(a.name, c.name) << c.text;
        EXPECT_EQ(a.value, c.value) << c.text;
    }
}

TEST(Assignment, RefusesWhatIsNotNameEqualsNumber) {
    // Each pair is the input and a part of its message. The split is at the first '=', so "k==1"
    // leaves "=1" as the value text. An overflowing 1e999 is refused as not a number, while nan
    // and -inf are read and then refused for not being finite.
    const std::pair<const char*, const char*> cases[] = {
        {"k1", "expected NAME=VALUE"},        {"=1", "'' is not a name"},
        {"1k=2", "'1k' is not a name"},       {"k=", "'' is not a number"},
        {"k=abc", "'abc' is not a number"},   {"k=1.5x", "'1.5x' is not a number"},
        {"k==1", "'=1' is not a number"},     {"k=1e999", "is not a number"},
        {"k=nan", "the value must be finite"}, {"k=-inf", "the value must be finite"},
    };
    for (const auto& [text, expected] : cases) {
        const std::string message = message_of([&] { models::parse_assignment(text, "--y0"); });
        // rfind with position 0 can match only at the start, so the message must begin with the
        // option and the quoted input, such as --y0 'k1'.
        EXPECT_EQ(message.rfind(std::string("--y0 '") + text + "'", 0), 0u) << message;
        EXPECT_NE(message.find(expected), std::string::npos) << text << ": " << message;
    }
    // The repeated name is not adjacent to its first use, so comparing neighbours alone would not
    // find it. A repeat is an error; the last value does not win.
    const std::vector<std::string> twice = {"k=1", "x=2", "k=3"};
    EXPECT_EQ(message_of([&] { models::parse_assignments(twice, "--param"); }),
              "--param sets 'k' twice");
}

Model predator_prey() { return models::load_model(example_model("predator_prey.toml")); }

TEST(Overrides, ParametersAndInitialValuesByName) {
    const Model m = predator_prey();
    // The settings come in the reverse of the model's order, but the result follows the declared
    // order: growth 2.0 goes first and mortality 0.3 last, with the defaults 3, 1, 1 and 0.5 kept
    // between them.
    const std::vector<double> p = models::parameter_values(m, std::vector<Assignment>{{"mortality", 0.3}, {"growth", 2.0}});
    EXPECT_EQ(p, (std::vector<double>{2.0, 3.0, 1.0, 1.0, 0.5, 0.3}));
    EXPECT_EQ(models::initial_values(m, std::vector<Assignment>{{"predator", 4.0}}),
              (std::vector<double>{1.0, 4.0}));
    // An unknown name is refused with the list of valid ones in declared order, so reordering or
    // renaming parameters in the example file changes this expected text.
    EXPECT_EQ(message_of([&] { models::parameter_values(m, std::vector<Assignment>{{"K", 1.0}}); }),
              "model 'predator_prey' has no parameter 'K' (it has growth, capacity, attack, handling,"
              " efficiency, mortality)");
    EXPECT_EQ(message_of([&] { models::initial_values(m, std::vector<Assignment>{{"wolf", 1.0}}); }),
              "model 'predator_prey' has no state variable 'wolf' (it has prey, predator)");
    // The third argument fills the variables that are not named: prey gets 1e-6 and predator its
    // own 1e-9. The last argument only labels the message, as the next check shows.
    EXPECT_EQ(models::per_variable(m, std::vector<Assignment>{{"predator", 1e-9}}, 1e-6, "--atol"),
              (std::vector<double>{1e-6, 1e-9}));
    EXPECT_NE(message_of([&] {
                  models::per_variable(m, std::vector<Assignment>{{"k", 1.0}}, 1e-6, "--atol");
              }).find("--atol 'k': no such state variable"),
              std::string::npos);
}

TEST(Overrides, EntryKeepsTheReferenceOnlyWhileNothingChanged) {
    const Model m = models::load_model(example_model("forced_oscillator.toml"));
    const problems::Entry plain = models::make_entry(m);
    EXPECT_EQ(plain.name, "forced_oscillator");
    EXPECT_FALSE(plain.autonomous);
    EXPECT_EQ(plain.t_end, 50.0);
    EXPECT_TRUE(plain.reference.has_value());
    EXPECT_FALSE(plain.reference_source.empty());

    // These settings repeat the model's own values, and the reference survives. What counts is
    // whether a value differs, not whether an override was given.
    models::Overrides same;
    same.parameters = {{"omega", 1.2}};
    same.t_end = 50.0;
    EXPECT_TRUE(models::make_entry(m, same).reference.has_value());

    models::Overrides later;
    later.t_end = 60.0;
    const problems::Entry e = models::make_entry(m, later);
    EXPECT_EQ(e.t_end, 60.0);
    EXPECT_FALSE(e.reference.has_value());

    // Only v is named, so the other component keeps its default of 1.0 and y0 becomes (1.0, 0.5).
    // The reference belongs to the default start and is dropped.
    models::Overrides start;
    start.initial = {{"v", 0.5}};
    const problems::Entry s = models::make_entry(m, start);
    EXPECT_EQ(s.y0, (std::vector<double>{1.0, 0.5}));
    EXPECT_FALSE(s.reference.has_value());

    // A changed parameter drops the reference even though the start and end time stay the same,
    // and the new value must also reach the f of the entry.
    models::Overrides force;
    force.parameters = {{"force", 0.0}};
    const problems::Entry free = models::make_entry(m, force);
    EXPECT_FALSE(free.reference.has_value());
    std::vector<double> f(2);
    free.problem.f(1.0, std::vector<double>{0.0, 0.0}, f); // unforced at rest: stays at rest
    EXPECT_EQ(f, (std::vector<double>{0.0, 0.0}));

    // This model starts at t = 0, so an end time of 0 leaves an empty interval. The same object is
    // then reused with an infinite end time, which gets a message of its own.
    models::Overrides empty;
    empty.t_end = 0.0;
    EXPECT_EQ(message_of([&] { models::make_entry(m, empty); }), "the end time equals the start time");
    empty.t_end = std::numeric_limits<double>::infinity();
    EXPECT_EQ(message_of([&] { models::make_entry(m, empty); }), "the end time must be a finite number");
    // One value is fewer than the model has parameters (omega and force among them), and a vector
    // of the wrong length is refused rather than filled up.
    EXPECT_THROW(m.problem(std::vector<double>{1.0}), ModelError);
}

// A catalogue name, a model file and a plug-in, each found by what a user
// types; a catalogue name wins over a file of that name.
TEST(LoadModel, FindsCatalogueFilesAndPlugins) {
    const Model rober = models::load_model("rober");
    EXPECT_EQ(rober.origin, models::Origin::catalogue);
    EXPECT_EQ(rober.variables, (std::vector<std::string>{"y1", "y2", "y3"}));
    EXPECT_TRUE(rober.parameters.empty());
    EXPECT_TRUE(rober.reference.has_value());
    // The same problem built directly from the catalogue serves as the yardstick: scales, first
    // step and f must come through load_model unchanged.
    const problems::Entry entry = problems::make("rober");
    EXPECT_EQ(rober.atol_scale, entry.atol_scale);
    EXPECT_EQ(rober.h0, entry.h0);
    EXPECT_TRUE(rober.log_time);
    std::vector<double> a(3), b(3);
    const std::vector<double> y = {0.9, 1e-5, 0.1};
    rober.problem().f(0.0, y, a);
    entry.problem.f(0.0, y, b);
    EXPECT_TRUE(bits_equal(a, b));

    // The size passed along reaches the catalogue problem, so bruss comes back with four
    // components.
    problems::Parameters size;
    size.n = 4;
    EXPECT_EQ(models::load_model("bruss", size).size(), 4u);

    EXPECT_EQ(models::load_model(example_model("pollution.toml")).origin, models::Origin::file);
    EXPECT_EQ(models::load_model(plugin("kestrel_plugin_predator_prey")).origin, models::Origin::plugin);

    // A plug-in is known by its content, whatever its name; one in the
    // current folder is found without "./"; a file named like a catalogue
    // problem is reached as ./name.
    const std::filesystem::path scratch =
        std::filesystem::temp_directory_path() / ("kestrel_models_" + std::to_string(getpid()));
    // The process id in the folder name keeps simultaneous runs apart. This matters because
    // copy_file, called without options, fails when its target already exists.
    std::filesystem::create_directories(scratch);
    std::filesystem::copy_file(plugin("kestrel_plugin_predator_prey"), scratch / "model.bin");
    std::filesystem::copy_file(example_model("predator_prey.toml"), scratch / "rober");
    const std::filesystem::path before = std::filesystem::current_path();
    // The current folder belongs to the whole process, so it is restored before the scratch folder
    // is removed and before other tests resolve relative paths.
    std::filesystem::current_path(scratch);
    const Model bin = models::load_model("model.bin");
    const Model catalogue = models::load_model("rober");
    const Model file = models::load_model("./rober");
    std::filesystem::current_path(before);
    std::filesystem::remove_all(scratch);
    EXPECT_EQ(bin.origin, models::Origin::plugin);
    EXPECT_EQ(catalogue.origin, models::Origin::catalogue);
    EXPECT_EQ(file.origin, models::Origin::file);
    // A file without a name would take its stem, "rober"; getting "predator_prey" shows that the
    // name was read from the copied file.
    EXPECT_EQ(file.name, "predator_prey");
}

TEST(LoadModel, SaysWhatWasNotFound) {
    // None of the first three inputs exists, and the form of the text picks the message: a bare
    // word gets the list of catalogue names, a .toml path the model file message and a .so path
    // the plug-in message.
    EXPECT_EQ(message_of([] { models::load_model("robber"); }),
              "'robber' is no catalogue problem (rober, vdpol, hires, orego, prothero, bruss, "
              "arenstorf, twobody, lorenz), model file or plug-in");
    EXPECT_EQ(message_of([] { models::load_model("my.toml"); }),
              "cannot read the model file 'my.toml': no such file");
    EXPECT_EQ(message_of([] { models::load_model("./libmine.so"); }),
              "cannot load the plug-in './libmine.so': no such file");
    EXPECT_NE(message_of([] { models::load_model(KESTREL_EXAMPLE_MODELS); }).find("is not a file"),
              std::string::npos);
    // A size that does not fit a fixed-size problem is an error, not silently ignored.
    problems::Parameters wrong;
    wrong.n = 5;
    EXPECT_EQ(message_of([&] { models::load_model("rober", wrong); }),
              "problem 'rober' has a fixed size n = 3");
}

TEST(Describe, ListsVariablesParametersAndWhatIsGiven) {
    const std::string text = models::describe(models::load_model(example_model("predator_prey.toml")));
    // The blanks are part of the expected text, so the column layout is pinned too. The closing
    // newline makes a value match in full: "0.5\n" would not match 0.55.
    for (const char* part : {"model       predator_prey (model file ", "n = 2, non-stiff, autonomous",
                             "time        0 -> 200", "df/dy       finite differences",
                             "  prey        1\n", "  predator    0.5\n", "  capacity    3\n",
                             "  mortality   0.2\n", "--param NAME=VALUE"}) {
        EXPECT_NE(text.find(part), std::string::npos) << part << " in\n" << text;
    }
    const std::string osc = models::describe(models::load_model(example_model("forced_oscillator.toml")));
    EXPECT_NE(osc.find("non-autonomous"), std::string::npos) << osc;
    EXPECT_NE(osc.find("df/dt       given"), std::string::npos) << osc;
    EXPECT_NE(osc.find("reference   at t = 50"), std::string::npos) << osc;
    // A catalogue problem has no named parameters, which covers the branch that prints "none".
    const std::string rober = models::describe(models::load_model("rober"));
    EXPECT_NE(rober.find("parameters  none"), std::string::npos) << rober;
}

// Copies of a model file's problem evaluate on their own: integrations on
// copies running at once on two threads give the sequential result, bit for
// bit.
TEST(ModelProblem, CopiesRunOnSeparateThreads) {
    const Model m = models::load_model(example_model("pollution.toml"));
    const host::Problem problem = m.problem();
    const auto tol = host::Tolerances::componentwise({1e-12}, {1e-6});
    // The lambda holds m and tol by reference and both threads only read them; they outlive the
    // threads because of the joins below.
    const auto run = [&](const host::Problem& p) {
        return solve(host::Method::srosa, p, m.initial, 0.0, 10.0, tol).y;
    };
    const std::vector<double> sequential = run(problem);
    std::vector<double> first, second;
    // Both copies are made before either thread starts, and from a problem that has already been
    // through an integration, so copying must also work after use.
    const host::Problem copy_a = problem, copy_b = problem;
    std::thread a([&] { first = run(copy_a); });
    std::thread b([&] { second = run(copy_b); });
    // The results may be read only after the joins, which order the writes to first and second
    // before the comparisons.
    a.join();
    b.join();
    EXPECT_TRUE(bits_equal(first, sequential));
    EXPECT_TRUE(bits_equal(second, sequential));
}

} // namespace
} // namespace kestrel::test
