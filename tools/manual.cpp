/*
 * Writes the roff manual page and the bash completion script straight from the CLI11 app that main
 * builds, so both follow its options and help texts. Choices() links the two sides: besides adding
 * an IsMember check, it files an option's allowed words in a table keyed by the option's pointer,
 * which WriteOption and WriteBashCompletion look up later. The app must therefore be fully built,
 * and still alive, before either writer runs. GroupsOf merges a subcommand's own options with
 * those of its option groups, and Roff escapes every piece of help text that goes into the page.
 */
#include "manual.h"

#include <CLI/CLI.hpp>

#include <map>
#include <ostream>
#include <sstream>

namespace dstool {

namespace {

// The choices of each option that has them (Choices()). Filled while the
// command line is built in main(), read when the manual or the completion
// is written; created on first use, so no order of static initialisation
// matters.
std::map<CLI::Option const*, std::vector<std::string>>& ChoiceTable() {
    // This is a function-local static shared by Choices and ChoicesOf. Its keys are option
    // pointers, so entries only have meaning while the app built in main exists.
    static std::map<CLI::Option const*, std::vector<std::string>> table;
    return table;
}

// Returns null for an option that never went through Choices; both writers then treat the option
// as having no word list.
std::vector<std::string> const* ChoicesOf(CLI::Option const* option) {
    auto const it = ChoiceTable().find(option);
    return it == ChoiceTable().end() ? nullptr : &it->second;
}

// A subcommand's options, those of its option groups (CLI11 keeps them in
// unnamed sub-apps) included, in the order the help shows them.
struct Group {
    std::string name;  // empty: the subcommand's own options
    std::string description;
    std::vector<CLI::Option const*> options;
};

std::vector<Group> GroupsOf(CLI::App const& cmd) {
    std::vector<Group> groups;
    // The first group holds the command's own named options. Positionals are left out because
    // WriteManual lists them separately.
    groups.push_back({{}, {}, cmd.get_options([](CLI::Option const* o) { return !o->get_positional(); })});
    // Subcommands with an empty name are the option groups; named ones are not collected here.
    for (CLI::App const* sub : cmd.get_subcommands([](CLI::App const* a) { return a->get_name().empty(); })) {
        // An option group's own --help is the subcommand's.
        groups.push_back({sub->get_group(), sub->get_description(),
                          sub->get_options([](CLI::Option const* o) { return o->get_lnames() != std::vector<std::string>{"help"}; })});
    }
    return groups;
}

// Only named subcommands count as commands, so option groups stay out of the COMMANDS section and
// out of the completion's word list.
std::vector<CLI::App const*> Commands(CLI::App const& app) {
    return app.get_subcommands([](CLI::App const* a) { return !a->get_name().empty(); });
}

// Every name of an option: "-e", "--element".
std::vector<std::string> Names(CLI::Option const* option) {
    std::vector<std::string> names;
    // Short names come before long ones, each with its dashes: -e, then --element.
    for (auto const& s : option->get_snames()) names.push_back("-" + s);
    for (auto const& l : option->get_lnames()) names.push_back("--" + l);
    return names;
}

bool TakesValue(CLI::Option const* option) { return option->get_expected_max() > 0; }  // flags expect none

// What the help calls the value ("N", "OUT.svg", "INT"), without the note
// that CLI11 appends after a colon for its own checks (":POSITIVE").
std::string ValueName(CLI::Option const* option) {
    // For example, a type name "INT:POSITIVE" becomes "INT", and an option with no type name is
    // called VALUE.
    std::string name = option->get_type_name();
    for (char const* note : {":POSITIVE", ":NONNEGATIVE"}) {
        std::string const n = note;
        if (name.size() > n.size() && name.compare(name.size() - n.size(), n.size(), n) == 0) name.resize(name.size() - n.size());
    }
    return name.empty() ? "VALUE" : name;
}

// ---- roff -------------------------------------------------------------------

// Text as roff: backslashes escaped, hyphens as minus signs where options
// are named, and no line that roff would take for a request.
std::string Roff(std::string const& text) {
    // lineStart starts out true, so a dot at the very start is protected too: ".x" becomes "\&.x",
    // a backslash becomes "\e", and "--all" becomes "\-\-all".
    std::string out;
    bool lineStart = true;
    for (char c : text) {
        if (lineStart && (c == '.' || c == '\'')) out += "\\&";
        if (c == '\\') {
            out += "\\e";
        } else if (c == '-') {
            out += "\\-";
        } else {
            out += c;
        }
        lineStart = c == '\n';
    }
    return out;
}

void WriteOption(CLI::Option const* option, std::ostream& out) {
    out << ".TP\n";
    std::string head;
    // The names are joined in bold, separated by ", ", so -e,--element gives \fB\-e\fR,
    // \fB\-\-element\fR.
    for (auto const& name : Names(option)) head += (head.empty() ? "" : ", ") + std::string("\\fB") + Roff(name) + "\\fR";
    if (TakesValue(option)) {
        std::string value;
        // An option with choices shows them as its value instead of its type name, for example
        // "tsv|csv|json" for --format.
        if (auto const* choices = ChoicesOf(option)) {
            for (auto const& c : *choices) value += (value.empty() ? "" : "|") + c;
        } else {
            value = ValueName(option);
        }
        head += " \\fI" + Roff(value) + "\\fR";
    }
    out << head << "\n" << Roff(option->get_description());
    std::string const fallback = option->get_default_str();
    // Defaults are printed only for options that take a value, so a flag's default never appears.
    if (TakesValue(option) && !fallback.empty()) out << " (default: " << Roff(fallback) << ")";
    out << "\n";
}

// "dstool import TEXT... --into SERIES [options]".
std::string Synopsis(CLI::App const& cmd) {
    // Each positional is italic, in brackets unless it is required, and marked "..." when it takes
    // more than one item; import gives \fBdstool import\fR \fITEXT...\fR [\fIoptions\fR].
    std::string text = "\\fBdstool " + Roff(cmd.get_name()) + "\\fR";
    for (CLI::Option const* o : cmd.get_options([](CLI::Option const* p) { return p->get_positional(); })) {
        std::string name = Roff(o->get_name(true));
        if (o->get_items_expected_max() > 1) name += "...";
        text += o->get_required() ? " \\fI" + name + "\\fR" : " [\\fI" + name + "\\fR]";
    }
    return text + " [\\fIoptions\\fR]";
}

}  // namespace

CLI::Option* Choices(CLI::Option* option, std::vector<std::string> values) {
    // Registering the check and the table entry in one call keeps the validated words and the
    // documented words the same list.
    option->check(CLI::IsMember(values));
    ChoiceTable()[option] = std::move(values);
    return option;
}

void WriteManual(CLI::App const& app, std::string const& version, std::ostream& out) {
    std::string description = app.get_description();
    // Only the first line of the description is used, and NAME keeps the text two characters past
    // the first colon: "dstool: look into, ..." gives "look into, ...". Without a colon, the whole
    // first line is used.
    std::string const summary = description.substr(0, description.find('\n'));
    out << ".\\\" The manual of dstool, written by `dstool --roff-manual` from its help texts.\n"
        << ".TH DSTOOL 1 \"\" \"dstool " << Roff(version) << "\" \"User Commands\"\n"
        << ".SH NAME\n"
        << "dstool \\- " << Roff(summary.substr(summary.find(':') == std::string::npos ? 0 : summary.find(':') + 2))
        << "\n.SH SYNOPSIS\n"
        << "\\fBdstool\\fR \\fICOMMAND\\fR [\\fIoptions\\fR] [\\fIFILE\\fR...]\n.br\n"
        << "\\fBdstool\\fR \\fICOMMAND\\fR \\fB\\-\\-help\\fR\n.br\n"
        << "\\fBdstool \\-\\-version\\fR\n"
        << ".SH DESCRIPTION\n"
        << Roff(description) << "\n"
        << "A file argument \\fB\\-\\fR reads standard input. Conventions, limits and the JSON written by "
        << "\\fBinfo \\-\\-json\\fR: docs/dstool.md of the sources.\n"
        << ".SH COMMANDS\n";
    for (CLI::App const* cmd : Commands(app)) {
        // Each command gets its synopsis and description, then its positionals, then its options
        // group by group, with a heading for each named group.
        out << ".SS \"" << Roff(cmd->get_name()) << "\"\n" << Synopsis(*cmd) << "\n.PP\n" << Roff(cmd->get_description()) << "\n";
        for (CLI::Option const* o : cmd->get_options([](CLI::Option const* p) { return p->get_positional(); })) {
            out << ".TP\n\\fI" << Roff(o->get_name(true)) << "\\fR\n" << Roff(o->get_description()) << "\n";
        }
        for (Group const& g : GroupsOf(*cmd)) {
            if (!g.name.empty()) {
                // A group's heading is its description, or its name when the description is empty.
                out << ".PP\n\\fI" << Roff(g.description.empty() ? g.name : g.description) << ":\\fR\n";
            }
            for (CLI::Option const* o : g.options) WriteOption(o, out);
        }
        std::string const footer = cmd->get_footer();
        // A footer is printed in no-fill mode so its lines and pictures keep their layout; a
        // footer that is only a newline counts as none.
        if (!footer.empty() && footer != "\n") {
            out << ".PP\n.nf\n" << Roff(footer) << (footer.back() == '\n' ? "" : "\n") << ".fi\n";
        }
    }
    out << ".SH EXIT STATUS\n"
        << "0 success, 1 a file or its data failed (or an output could not be written, standard output included), "
        << "2 bad usage. Every message goes to standard error and starts with \\fBdstool:\\fR.\n"
        << ".SH FILES\n"
        << "The bash completion script is installed as share/bash\\-completion/completions/dstool.\n";
}

void WriteBashCompletion(CLI::App const& app, std::ostream& out) {
    // Three pieces are built from the same tables: the command names, one case arm per option with
    // choices keyed by "command option", and one case arm per command listing all its option
    // names.
    std::vector<CLI::App const*> const commands = Commands(app);
    std::string names;
    for (CLI::App const* c : commands) names += (names.empty() ? "" : " ") + c->get_name();
    std::string choicesCase, optionsCase;
    for (CLI::App const* cmd : commands) {
        std::string options;
        for (Group const& g : GroupsOf(*cmd)) {
            for (CLI::Option const* o : g.options) {
                for (auto const& n : Names(o)) options += (options.empty() ? "" : " ") + n;
                if (auto const* choices = ChoicesOf(o)) {
                    std::string words;
                    for (auto const& c : *choices) words += (words.empty() ? "" : " ") + c;
                    for (auto const& n : Names(o)) {
                        choicesCase += "        \"" + cmd->get_name() + " " + n + "\") words='" + words + "' ;;\n";
                    }
                }
            }
        }
        optionsCase += "        " + cmd->get_name() + ") words='" + options + "' ;;\n";
    }
    // The generated function takes the first earlier word that is a command; if there is none, it
    // offers the commands plus --help and --version. After an option with choices it offers those
    // words, for a word starting with - it offers the command's options, and otherwise it offers
    // file names.
    out << "# bash completion for dstool, written by `dstool --bash-completion` from its option tables.\n"
        << "_dstool() {\n"
        << "    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n"
        << "    local command='' words='' i\n"
        << "    for ((i = 1; i < COMP_CWORD; i++)); do\n"
        << "        case ${COMP_WORDS[i]} in\n"
        << "        " << [&] {
               // Joining the names with | makes a case pattern, so "info dump" becomes
               // "info|dump".
               std::string alternatives = names;
               for (char& c : alternatives) c = c == ' ' ? '|' : c;
               return alternatives;
           }() << ") command=${COMP_WORDS[i]}; break ;;\n"
        << "        esac\n"
        << "    done\n"
        << "    if [[ -z $command ]]; then\n"
        << "        COMPREPLY=($(compgen -W '" << names << " --help --version' -- \"$cur\"))\n"
        << "        return\n"
        << "    fi\n"
        << "    case \"$command $prev\" in\n"
        << choicesCase
        << "    esac\n"
        << "    if [[ -n $words ]]; then\n"
        << "        COMPREPLY=($(compgen -W \"$words\" -- \"$cur\"))\n"
        << "        return\n"
        << "    fi\n"
        << "    if [[ $cur == -* ]]; then\n"
        << "        case $command in\n"
        << optionsCase
        << "        esac\n"
        << "        COMPREPLY=($(compgen -W \"$words\" -- \"$cur\"))\n"
        << "        return\n"
        << "    fi\n"
        << "    COMPREPLY=($(compgen -f -- \"$cur\"))\n"
        << "}\n"
        << "complete -o filenames -o bashdefault -F _dstool dstool\n";
}

}  // namespace dstool
