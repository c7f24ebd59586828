// kestrel_generate_docs: writes the manual page kestrel(1) and the bash
// completion of the command from its command-line definition, at build
// time, so that both always list the options the command has.
//
//   kestrel_generate_docs man FILE
//   kestrel_generate_docs bash-completion FILE
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "app.hpp"

namespace {

using namespace kestrel::cli;

// ---- roff ---------------------------------------------------------------

// The first letter as a capital: the command's help speaks in phrases, the
// manual page in sentences.
std::string sentence(std::string text) {
    // Only an ASCII small letter changes; an empty text, or one opening with a capital or a digit,
    // comes back as it is. Callers apply this before roff(), which may put an escape in front of
    // the first letter.
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z')
        text[0] = static_cast<char>(text[0] - 'a' + 'A');
    return text;
}

// Escapes plain text for the page: "--eps" becomes "\-\-eps", which prints as real minus signs
// that can be copied into a shell. Apply it once and only to plain text, since it would turn the
// backslashes of ready markup such as \fB into printed ones.
std::string roff(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '\\')
            out += "\\e";
        else if (c == '-')
            out += "\\-";
        else
            out += c;
    }
    // A line opening with a dot or an apostrophe is a roff request and would not be printed; the
    // zero-width \& in front makes it text.
    if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
    return out;
}

// CLI11's type name, such as "FLOAT:FINITE > 0": the value's placeholder and
// what it must satisfy.
struct ValueForm {
    // "FLOAT:FINITE > 0" gives "FLOAT" and "FINITE > 0"; a type name without a colon leaves the
    // requirement empty.
    std::string placeholder, requirement;
};

ValueForm value_form(const CLI::Option* o) {
    const std::string type = o->get_type_name();
    const std::size_t colon = type.find(':');
    ValueForm v{type.substr(0, colon), colon == std::string::npos ? "" : type.substr(colon + 1)};
    // Here the part after the colon names the value better than the type does: "TEXT:FILE" ends as
    // the placeholder FILE with no requirement.
    if (v.requirement.rfind("FILE", 0) == 0) v.placeholder = v.requirement, v.requirement.clear();
    // A set of choices loses its braces: "{a,b}" becomes "one of a,b". The size test keeps size()
    // - 2 from wrapping round on a lone brace. value_completion() searches for the same "one of "
    // prefix, so change both together.
    if (v.requirement.size() > 1 && v.requirement.front() == '{') {
        v.requirement = "one of " + v.requirement.substr(1, v.requirement.size() - 2);
    }
    return v;
}

// A flag has an expected maximum of 0. It gets no placeholder in the manual page and no value
// completion in the script.
bool takes_value(const CLI::Option* o) {
    return o->get_expected_max() != 0;
}

// Selects either the positional arguments or the named options, in the order of their definition.
// An option that has a positional name counts as positional only.
std::vector<const CLI::Option*> options_of(const CLI::App* app, bool positional) {
    std::vector<const CLI::Option*> list;
    for (const CLI::Option* o : app->get_options()) {
        // Both outputs write their own --help entry, so listing it here would give it twice.
        if (o == app->get_help_ptr()) continue;
        if (o->get_positional() != positional) continue;
        // Callers take get_lnames().front() of named options without a test, and rely on options
        // with only a short name being dropped here.
        if (!positional && o->get_lnames().empty()) continue;
        list.push_back(o);
    }
    return list;
}

// Writes one .TP item per option: the line after .TP is the tag, with the name and placeholder,
// and the next line is the body. A requirement follows the description in parentheses, as "(FINITE
// > 0)", before the final stop.
void option_items(std::ostream& out, const CLI::App* app) {
    for (const CLI::Option* o : options_of(app, false)) {
        const ValueForm v = value_form(o);
        out << ".TP\n\\fB" << roff("--" + o->get_lnames().front()) << "\\fR";
        if (takes_value(o)) out << " \\fI" << roff(v.placeholder) << "\\fR";
        out << "\n" << roff(sentence(o->get_description()));
        if (!v.requirement.empty() && takes_value(o)) out << " (" << roff(v.requirement) << ")";
        out << ".\n";
    }
}

// Assembles the page section by section. Descriptions taken from the command definition pass
// through roff(), while the prose here is already roff markup and must be escaped by hand. The
// synopsis, description and examples do not follow the definition, so a renamed option has to be
// changed in them too.
std::string man_page(const CLI::App& app) {
    std::ostringstream out;
    // The date field of .TH is empty, so the page does not vary with the day of the build.
    out << ".TH KESTREL 1 \"\" \"kestrel " << command_version << "\" \"User Commands\"\n"
        << ".SH NAME\nkestrel \\- " << roff(command_summary) << "\n"
        << ".SH SYNOPSIS\n"
        << ".B kestrel\n[\\fB\\-\\-lib\\-dir\\fR \\fIDIR\\fR] \\fISUBCOMMAND\\fR "
           "[\\fIOPTIONS\\fR]\n.br\n"
        << ".B kestrel \\-\\-version\n.br\n.B kestrel help\n[\\fISUBCOMMAND\\fR]\n"
        << ".SH DESCRIPTION\n"
        << "\\fBkestrel\\fR integrates the problems of a catalogue of standard initial-value "
           "problems (stiff and non-stiff), and users' own models, with the Kestrel libraries: "
           "the stiff solver "
           "\\fIlibkestrel_stiff\\fR (a four-stage Rosenbrock method of order four with step "
           "doubling, SROSN and SROSA) and the explicit solver \\fIlibkestrel_rk\\fR (England's "
           "Runge\\-Kutta pair of orders 4 and 5, SENGL). It loads them at run time, reports "
           "what each run cost and, for problems with a reference solution, how many digits "
           "are correct, and writes the solution as CSV and as a plot.\n.PP\n"
           "A model is a catalogue name, a model file of equations (TOML, with variables, "
           "parameters and their defaults) or a plug-in (a shared library exporting the "
           "descriptor of kestrel/model.h); a catalogue name wins over a file of the same name, "
           "which ./NAME reaches. \\fBkestrel describe\\fR lists a model's variables and "
           "parameters, which \\fB\\-\\-y0\\fR, \\fB\\-\\-param\\fR and "
           "\\fB\\-\\-atol\\fR set by name. A model file that does not read is reported "
           "in one line with its file, line and column.\n.PP\n"
           "Output files are written under a temporary name in their folder and renamed into "
           "place once complete: a rejected, failed or interrupted run never leaves a truncated "
           "file where an older one was. A file that is not a plain file (a device, a pipe, a "
           "link) is written where it is.\n"
        << ".SH OPTIONS\n";
    option_items(out, &app);
    out << ".TP\n\\fB\\-h\\fR, \\fB\\-\\-help\\fR\nPrint the usage and exit; after a subcommand, "
           "its options.\n";
    out << ".SH SUBCOMMANDS\n";
    // The empty filter selects every defined subcommand; the overload without an argument would
    // return only those met in a parse, and none has run.
    for (const CLI::App* sub : app.get_subcommands({})) {
        out << ".SS \"kestrel " << sub->get_name();
        // The heading is one quoted argument of .SS, closed after this loop. Optional arguments go
        // in brackets, so the ensemble command, whose model is required, reads "kestrel ensemble
        // model [OPTIONS]".
        for (const CLI::Option* p : options_of(sub, true)) {
            out << " " << (p->get_required() ? "" : "[") << roff(p->get_name(true))
                << (p->get_required() ? "" : "]");
        }
        if (!options_of(sub, false).empty()) out << " [OPTIONS]";
        out << "\"\n" << roff(sentence(sub->get_description())) << ".\n";
        for (const CLI::Option* p : options_of(sub, true)) {
            out << ".TP\n\\fI" << roff(p->get_name(true)) << "\\fR\n"
                << roff(sentence(p->get_description())) << ".\n";
        }
        option_items(out, sub);
    }
    out << ".SH \"EXIT STATUS\"\n";
    for (const ExitStatus& s : exit_statuses) {
        out << ".TP\n.B " << s.code << "\n" << roff(sentence(s.meaning)) << ".\n";
    }
    // The two thread limits are printed from the host constants, so this text follows a change of
    // their values.
    out << ".SH ENVIRONMENT\n"
        << ".TP\n.B OPENBLAS_NUM_THREADS\nThe threads of the OpenBLAS library that the solvers "
           "call; 1 makes runs deterministic. \\fB\\-\\-blas\\-threads\\fR sets the count over "
           "it; its default, auto, runs one thread below "
        << kestrel::host::blas_thread_crossover << " equations and from there on this count, "
        << "but at most " << kestrel::host::blas_thread_cap << ".\n"
        << ".TP\n.B PLPLOT_DRV_DIR\nWhere PLplot looks for its drivers; plots need its cairo "
           "driver (Debian package plplot\\-driver\\-cairo).\n"
        << ".SH FILES\n"
        << "The libraries are loaded from \\fB\\-\\-lib\\-dir\\fR, else from the library folder "
           "beside the folder of the program, else through the loader's search "
           "(\\fIlibkestrel_stiff.so\\fR, \\fIlibkestrel_rk.so\\fR).\n"
        << ".SH EXAMPLES\n"
        << ".nf\nkestrel problems\nkestrel solve rober \\-\\-plot rober.png \\-\\-csv rober.csv\n"
           "kestrel solve bruss \\-\\-n 400 \\-\\-rtol 1e\\-8 \\-\\-output\\-times 0:10:101 "
           "\\-\\-csv u.csv\n"
           "kestrel solve vdpol \\-\\-phase 1,2 \\-\\-plot vdpol.svg\n"
           "kestrel solve bruss \\-\\-n 1000 \\-\\-blas\\-threads 2\n"
           "kestrel describe predator_prey.toml\n"
           "kestrel solve predator_prey.toml \\-\\-param capacity=2 \\-\\-y0 predator=0.1 "
           "\\-\\-plot pp.png\n"
           "kestrel solve ./libmymodel.so \\-\\-atol x=1e\\-10 \\-\\-csv x.csv\n"
           "kestrel testset \\-\\-eps 1e\\-4,1e\\-6,1e\\-8 \\-\\-repeat 5 \\-\\-plot "
           "work.png\n.fi\n"
        << ".SH \"SEE ALSO\"\nThe Kestrel documentation, docs/cli.md and docs/models.md in its "
           "sources.\n";
    return out.str();
}

// ---- bash completion ----------------------------------------------------

std::string words(const std::vector<std::string>& list) {
    // Separated by spaces, the form in which compgen -W takes its word list.
    std::string text;
    for (const std::string& w : list) text += (text.empty() ? "" : " ") + w;
    return text;
}

// Joins the names into one bash case pattern, such as "solve|describe".
std::string alternatives(const std::vector<std::string>& list) {
    std::string text;
    for (const std::string& w : list) text += (text.empty() ? "" : "|") + w;
    return text;
}

// The completion of an option's value, as a bash command, or "" for none.
std::string value_completion(const CLI::Option* o) {
    // The first matching test decides. The returned text is pasted into _kestrel, so it may use
    // that function's $cur, which bash expands at completion time.
    const ValueForm v = value_form(o);
    const std::string name = o->get_lnames().empty() ? "" : o->get_lnames().front();
    if (name == "problem") return "_kestrel_list \"" + words(kestrel::problems::names()) + "\"";
    if (v.placeholder == "N|auto") return "COMPREPLY=($(compgen -W auto -- \"$cur\"))";
    if (v.placeholder == "DIR")
        return "compopt -o filenames; COMPREPLY=($(compgen -d -- \"$cur\"))";
    // The prefix test covers a plain FILE as well as forms such as FILE.csv.
    if (v.placeholder.rfind("FILE", 0) == 0) {
        return "compopt -o filenames; COMPREPLY=($(compgen -f -- \"$cur\"))";
    }
    // Undoes the wording of value_form(): past the 7 characters of "one of ", "a,b" becomes the
    // word list "a b".
    if (v.requirement.rfind("one of ", 0) == 0) {
        std::string choices = v.requirement.substr(7);
        for (char& c : choices) c = c == ',' ? ' ' : c;
        return "_kestrel_list \"" + choices + "\"";
    }
    return "";
}

// Generates a script whose _kestrel first finds the subcommand among the words before the cursor,
// then looks at the previous word. If that is an option taking a value, it completes the value and
// returns; otherwise it offers what the subcommand accepts. The value case has to come first, or
// option names would be offered where a value is due.
std::string completion(const CLI::App& app) {
    std::ostringstream out;
    std::vector<std::string> subcommands, top;
    for (const CLI::App* sub : app.get_subcommands({})) subcommands.push_back(sub->get_name());
    for (const CLI::Option* o : options_of(&app, false))
        top.push_back("--" + o->get_lnames().front());
    top.push_back("--help");
    // In _kestrel_list, a current word "a,b,c" splits into done="a,b," and last="c". Only last is
    // matched, and -P puts done back in front of each match, so the finished entries are not lost.
    // With nospace a further comma can be typed straight after a match.
    out << "# bash completion for kestrel " << command_version
        << ", generated from its command line\n"
        << "# Completes a comma-separated list of words.\n"
        << "_kestrel_list() {\n"
        << "    local done=\"\" last=\"$cur\"\n"
        << "    case \"$cur\" in *,*) done=\"${cur%,*},\"; last=\"${cur##*,}\";; esac\n"
        << "    compopt -o nospace\n"
        << "    COMPREPLY=($(compgen -W \"$1\" -P \"$done\" -- \"$last\"))\n"
        << "}\n\n"
        << "_kestrel() {\n"
        << "    local cur=\"${COMP_WORDS[COMP_CWORD]}\" prev=\"${COMP_WORDS[COMP_CWORD-1]}\"\n"
        << "    local sub=\"\" w\n"
        << "    for w in \"${COMP_WORDS[@]:1:COMP_CWORD-1}\"; do\n"
        << "        case \"$w\" in " << alternatives(subcommands) << ") sub=\"$w\"; break;; esac\n"
        << "    done\n"
        << "    case \"$prev\" in\n";
    // Options taking a value: complete the value, or nothing.
    std::vector<std::pair<std::string, std::string>> values;
    // Records each option name once, with the completion of its first definition. The script's
    // case sees only the previous word, not which subcommand it belongs to, so an option name
    // shared by subcommands has one completion for all of them.
    const auto add_values = [&](const CLI::App* a) {
        for (const CLI::Option* o : options_of(a, false)) {
            if (!takes_value(o)) continue;
            const std::string name = "--" + o->get_lnames().front();
            bool seen = false;
            for (const auto& v : values) seen = seen || v.first == name;
            if (!seen) values.emplace_back(name, value_completion(o));
        }
    };
    // The program's own options go in first and so win over a subcommand's option of the same
    // name.
    add_values(&app);
    for (const CLI::App* sub : app.get_subcommands({})) add_values(sub);
    for (const auto& [name, command] : values) {
        if (!command.empty()) out << "        " << name << ") " << command << "; return;;\n";
    }
    // Options whose value cannot be suggested, such as a number, still need a branch: it returns
    // with no suggestions, where falling through would offer option names or model files.
    std::vector<std::string> bare;
    for (const auto& [name, command] : values) {
        if (command.empty()) bare.push_back(name);
    }
    // An empty pattern before the parenthesis would be a syntax error in the script.
    if (!bare.empty()) out << "        " << alternatives(bare) << ") return;;\n";
    // With no subcommand typed yet, the choices are the subcommands and the program's own options.
    out << "    esac\n"
        << "    case \"$sub\" in\n"
        << "        \"\") COMPREPLY=($(compgen -W \"" << words(subcommands) << " " << words(top)
        << "\" -- \"$cur\"));;\n";
    for (const CLI::App* sub : app.get_subcommands({})) {
        // Added by hand: options_of() drops the help option, and --lib-dir is listed among the
        // program's options, not taken from the subcommand.
        std::vector<std::string> opts{"--help", "--lib-dir"};
        for (const CLI::Option* o : options_of(sub, false))
            opts.push_back("--" + o->get_lnames().front());
        out << "        " << sub->get_name() << ")\n";
        // The argument of help is another subcommand, so it gets their names without its own, and
        // neither options nor model files.
        if (sub->get_name() == "help") {
            std::vector<std::string> topics;
            for (const std::string& s : subcommands) {
                if (s != "help") topics.push_back(s);
            }
            out << "            COMPREPLY=($(compgen -W \"" << words(topics)
                << "\" -- \"$cur\"));;\n";
            continue;
        }
        const std::string options = "COMPREPLY=($(compgen -W \"" + words(opts) + "\" -- \"$cur\"))";
        // Without a positional argument there is no model to complete, so the options are offered
        // whatever the current word starts with.
        if (options_of(sub, true).empty()) {
            out << "            " << options << ";;\n";
            continue;
        }
        // The positional argument is a model: a problem's name or a file.
        out << "            if [[ \"$cur\" == -* ]]; then\n"
            << "                " << options << "\n"
            << "            else\n"
            << "                compopt -o filenames\n"
            << "                COMPREPLY=($(compgen -W \"" << words(kestrel::problems::names())
            << "\" -- \"$cur\") $(compgen -f -- \"$cur\"))\n"
            << "            fi;;\n";
    }
    out << "    esac\n"
        << "}\n"
        << "complete -F _kestrel kestrel\n";
    return out.str();
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: kestrel_generate_docs man|bash-completion FILE\n");
        return 2;
    }
    // The definition is only walked, never parsed: main() does not call app.parse(). The
    // Invocation merely gives the options something to bind to.
    CLI::App app;
    Invocation unused;
    define_command_line(app, unused);
    const std::string kind = argv[1];
    const std::string text = kind == "man"               ? man_page(app)
                             : kind == "bash-completion" ? completion(app)
                                                         : "";
    // Both generators write fixed text, so an empty result can only mean an unknown kind. The test
    // comes before the file is opened, which leaves an existing file untouched in that case.
    if (text.empty()) {
        std::fprintf(stderr, "kestrel_generate_docs: unknown kind '%s'\n", argv[1]);
        return 2;
    }
    std::ofstream out(argv[2], std::ios::binary);
    out << text;
    // Closing flushes the buffer, so that a late write error, such as a full disk, shows in the
    // test below. Left to the destructor, it would go unnoticed and the build would carry on with
    // a cut-off file.
    out.close();
    if (!out) {
        std::fprintf(stderr, "kestrel_generate_docs: cannot write '%s'\n", argv[2]);
        return 1;
    }
    return 0;
}
