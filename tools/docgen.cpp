// sextant-docgen: the parts of the manual pages and the shell completion
// that come from the programs' option tables, so that none can drift from
// what the programs accept.
//
//   sextant-docgen man TEMPLATE [OUT]     the page, each marker line replaced
//   sextant-docgen completion PROG [OUT]  the bash completion script of
//                                         sextant or a companion
//   sextant-docgen zsh PROG [OUT]         the zsh completion function
// (on standard output without OUT)
//
// Marker lines in a template: .\" %SEXTANT_COMMANDS%, .\" %SEXTANT_OPTIONS%,
// .\" %DIFF_OPTIONS%, .\" %REPORT_OPTIONS%.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "companion/option_tables.h"
#include "map/cli/options.h"

namespace sextant {

namespace {

// Text for a roff line: '-' and '\' escaped, a leading '.' or '\'' guarded.
std::string roff(std::string_view text) {
    // Example: ".a-b\c" becomes "\&.a\-b\ec"; the "\&" stops roff reading the line as a request,
    // and "\e" prints a backslash.
    std::string out;
    if (!text.empty() && (text[0] == '.' || text[0] == '\''))
        out += "\\&";
    for (char c : text) {
        if (c == '\\')
            out += "\\e";
        else if (c == '-')
            out += "\\-";
        else
            out += c;
    }
    return out;
}

std::string capitalised(std::string text) {
    // The char goes through unsigned char because toupper is undefined for negative values other
    // than EOF.
    if (!text.empty())
        text[0] = static_cast<char>(toupper(static_cast<unsigned char>(text[0])));
    return text;
}

const char *command_name(OptCommand c) {
    // The enum's integer value is the index into opt_command_names.
    return opt_command_names[static_cast<int>(c)];
}

// The value a sextant option takes, as the page names it.
const char *value_name(const OptionRow &r) {
    // The value name is chosen from the type and the help text: a list option whose help mentions
    // OLD=NEW is shown as OLD=NEW and any other list as DIR, an integer whose help mentions ADDR
    // as ADDR and any other as N, and a boolean gets "", which leaves the value out.
    if (r.type == OptType::string)
        return "FILE";
    if (r.type == OptType::list)
        return std::string_view(r.help).find("OLD=NEW") != std::string_view::npos ? "OLD=NEW"
                                                                                  : "DIR";
    if (r.type == OptType::integer)
        return std::string_view(r.help).find("ADDR") != std::string_view::npos ? "ADDR" : "N";
    return "";
}

void sextant_commands(std::ostream &out) {
    for (int i = 0; i < NUM_COMMANDS; ++i) {
        // Global options go under their own heading in the options section, so the global entry is
        // not listed as a command.
        if (i == static_cast<int>(OptCommand::global))
            continue;
        out << ".TP\n.B " << opt_command_names[i] << "\n"
            << roff(capitalised(opt_command_description[i])) << ".\n";
    }
}

void sextant_options(std::ostream &out) {
    // Commands go in index order and each one's rows in table order; the heading is written before
    // a command's first row, so a command with no options gets no heading at all.
    for (int c = 0; c < NUM_COMMANDS; ++c) {
        bool any = false;
        for (int row = 0; row < option_table_size; ++row) {
            const OptionRow &r = option_table[row];
            if (static_cast<int>(r.command) != c)
                continue;
            if (!any)
                out << ".SS "
                    << (c == 0 ? std::string("Global options (before the first command)")
                               : std::string("Options of ") + opt_command_names[c])
                    << "\n";
            any = true;
            const std::string value = value_name(r);
            // A string option with letter 'o' prints ".TP", then "\fB\-o\fR \fIFILE\fR, \fB\-\-",
            // then its escaped long name and " \fIFILE\fR" again, so both forms show the value.
            out << ".TP\n\\fB\\-" << r.letter << "\\fR"
                << (value.empty() ? "" : " \\fI" + value + "\\fR") << ", \\fB\\-\\-"
                << roff(Options::unnorm_long_flag(r.name)) << "\\fR"
                << (value.empty() ? "" : " \\fI" + value + "\\fR") << "\n";
            out << roff(capitalised(r.help)) << ".\n";
            // A boolean always gets "Off by default."; any other option gets a Default line only
            // when its default text is not empty.
            if (r.type == OptType::boolean)
                out << "Off by default.\n";
            else if (!r.default_text.empty())
                out << "Default: " << roff(r.default_text) << ".\n";
        }
    }
}

void companion_options(std::ostream &out, std::span<const companion::OptionHelp> rows) {
    for (const companion::OptionHelp &r : rows) {
        // An empty value or name string, tested through its first char, means the row has no such
        // part, and a letter of 0 means no short form.
        const std::string value = *r.value ? std::string(" \\fI") + r.value + "\\fR" : "";
        out << ".TP\n";
        // When the row also has a long form, the value is written only after it. Example: letter
        // 'q' with no name and value "N" gives "\fB\-q\fR \fIN\fR".
        if (r.letter)
            out << "\\fB\\-" << r.letter << "\\fR" << (*r.name ? "" : value)
                << (*r.name ? ", " : "");
        if (*r.name)
            out << "\\fB\\-\\-" << roff(r.name) << "\\fR" << value;
        out << "\n" << roff(capitalised(r.help)) << ".\n";
    }
}

int man(const char *path, std::ostream &out) {
    std::ifstream in(path);
    if (!in) {
        fprintf(stderr, "sextant-docgen: cannot read %s\n", path);
        return 1;
    }
    std::string line;
    // The template is copied line by line, and a marker only counts when it is the whole line.
    // Five markers are recognised here.
    while (std::getline(in, line)) {
        if (line == ".\\\" %SEXTANT_COMMANDS%")
            sextant_commands(out);
        else if (line == ".\\\" %SEXTANT_OPTIONS%")
            sextant_options(out);
        else if (line == ".\\\" %DIFF_OPTIONS%")
            companion_options(out, companion::diff_options);
        else if (line == ".\\\" %REPORT_OPTIONS%")
            companion_options(out, companion::report_options);
        else if (line == ".\\\" %STACK_OPTIONS%")
            companion_options(out, companion::stack_options);
        else if (line.rfind(".\\\" %", 0) == 0) {
            fprintf(stderr, "sextant-docgen: %s: unknown marker %s\n", path, line.c_str());
            return 1;
        } else {
            out << line << "\n";
        }
    }
    return 0;
}

// Completion of sextant: the words after the program are global options,
// then commands each followed by its own options, then the input file.
void sextant_completion(std::ostream &out) {
    std::string commands;
    // Index 0 is left out, so the global entry is never offered as a command word.
    for (int i = 1; i < NUM_COMMANDS; ++i)
        commands += std::string(i > 1 ? " " : "") + opt_command_names[i];
    // Both maps are ordered, so the generated script comes out the same on every run whatever the
    // table order.
    std::map<std::string, std::string> flags;               // command -> its options
    std::map<std::string, std::vector<std::string>> valued; // kind -> "command:flag"
    for (int row = 0; row < option_table_size; ++row) {
        const OptionRow &r = option_table[row];
        const std::string cmd = command_name(r.command);
        const std::string name = "--" + Options::unnorm_long_flag(r.name);
        const std::string letter = std::string("-") + r.letter;
        flags[cmd] += (flags[cmd].empty() ? "" : " ") + name + " " + letter;
        // Each non-boolean option's two forms become "command:flag" patterns matched against
        // "$cmd:$prev". String and DIR values complete file names, while N, ADDR and OLD=NEW
        // values complete nothing.
        if (r.type != OptType::boolean)
            for (const std::string &f : {name, letter})
                valued[r.type == OptType::string || std::string_view(value_name(r)) == "DIR"
                           ? "file"
                           : "none"]
                    .push_back(cmd + ":" + f);
    }
    // The help command gets one pseudo-option, "--" plus the command name, for every command
    // except help itself.
    for (int i = 1; i < NUM_COMMANDS; ++i)
        if (i != static_cast<int>(OptCommand::help))
            flags["help"] +=
                std::string(flags["help"].empty() ? "" : " ") + "--" + opt_command_names[i];
    // At run time, the script treats the last command word before the cursor as the current
    // command, and uses "global" until one appears.
    out << "# bash completion for sextant: made by sextant-docgen from the option table.\n"
           "_sextant()\n{\n"
           "    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n"
           "    local commands='"
        << commands
        << "' cmd=global i\n"
           "    for ((i = 1; i < COMP_CWORD; i++)); do\n"
           "        case \" $commands \" in *\" ${COMP_WORDS[i]} \"*) cmd=${COMP_WORDS[i]} ;; "
           "esac\n"
           "    done\n"
           "    case $cmd:$prev in\n";
    // There is one case arm per kind, so "file" always comes before "none".
    for (const auto &[kind, list] : valued) {
        out << "    ";
        for (size_t i = 0; i < list.size(); ++i)
            out << (i ? "|" : "") << list[i];
        out << ")\n";
        if (kind == "file")
            out << "        compopt -o filenames 2>/dev/null\n"
                   "        COMPREPLY=($(compgen -f -- \"$cur\"))\n";
        else
            out << "        COMPREPLY=()\n";
        out << "        return ;;\n";
    }
    out << "    esac\n"
           "    local opts=\n"
           "    case $cmd in\n";
    for (const auto &[cmd, list] : flags)
        out << "    " << cmd << ") opts='" << list << "' ;;\n";
    // When the word does not start with '-', commands and file names are offered together, even
    // after a command has been given.
    out << "    esac\n"
           "    if [[ $cur == -* ]]; then\n"
           "        COMPREPLY=($(compgen -W \"$opts\" -- \"$cur\"))\n"
           "        return\n"
           "    fi\n"
           "    compopt -o filenames 2>/dev/null\n"
           "    COMPREPLY=($(compgen -W \"$commands\" -- \"$cur\") $(compgen -f -- \"$cur\"))\n"
           "}\n"
           "complete -F _sextant sextant\n";
}

// Completion of a companion: its options, and files.
void companion_completion(std::ostream &out, const std::string &program,
                          std::span<const companion::OptionHelp> rows,
                          std::span<const char *const> commands = {}) {
    // A FILE value completes as an operand does; other values get nothing.
    std::string opts, other_flags;
    // Only options with a value that is neither a file nor a directory go to other_flags and
    // complete nothing. File and directory values fall through to the file completion at the end.
    for (const companion::OptionHelp &r : rows) {
        std::vector<std::string> forms;
        if (r.letter)
            forms.push_back(std::string("-") + r.letter);
        if (*r.name)
            forms.push_back(std::string("--") + r.name);
        for (const std::string &f : forms) {
            opts += (opts.empty() ? "" : " ") + f;
            if (*r.value && std::string_view(r.kind) != "file" && std::string_view(r.kind) != "dir")
                other_flags += (other_flags.empty() ? "" : "|") + f;
        }
    }
    // Shell function names cannot use '-' here, so "sextant-diff" becomes "_sextant_diff".
    std::string fn = "_" + program;
    for (char &c : fn)
        if (c == '-')
            c = '_';
    out << "# bash completion for " << program
        << ": made by sextant-docgen from the option table.\n"
        << fn << "()\n{\n"
        << "    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n"
           "    case $prev in\n";
    // The arm is left out when there are no such flags, because an empty pattern list would not be
    // valid shell.
    if (!other_flags.empty())
        out << "    " << other_flags << ")\n        COMPREPLY=()\n        return ;;\n";
    out << "    esac\n";
    // For a program with commands, the command words are offered only at the first position,
    // before any option handling.
    if (!commands.empty()) {
        // The first word is a command.
        std::string words;
        for (const char *c : commands)
            words += (words.empty() ? "" : " ") + std::string(c);
        out << "    if [[ $COMP_CWORD -eq 1 ]]; then\n"
               "        COMPREPLY=($(compgen -W '"
            << words << "' -- \"$cur\"))\n        return\n    fi\n";
    }
    out << "    if [[ $cur == -* ]]; then\n"
           "        COMPREPLY=($(compgen -W '"
        << opts
        << "' -- \"$cur\"))\n"
           "        return\n"
           "    fi\n"
           "    compopt -o filenames 2>/dev/null\n"
           "    COMPREPLY=($(compgen -f -- \"$cur\"))\n"
           "}\n"
           "complete -F "
        << fn << " " << program << "\n";
}

// zsh ------------------------------------------------------------------------

// Text inside a single-quoted zsh word.
std::string zsh_quoted(std::string_view text) {
    // A quote is written as quote, escaped quote, quote, which closes, adds and reopens the word:
    // "it's" becomes "it'\''s".
    std::string out;
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out;
}

// An option's description for _describe: "name:text", the colon in the
// name escaped.
std::string zsh_entry(const std::string &name, std::string_view help) {
    // _describe splits an entry at its first unescaped colon, so a name "a:b" with help "x"
    // becomes "a\:b:x".
    std::string out;
    for (char c : name)
        out += c == ':' ? std::string("\\:") : std::string(1, c);
    return out + ":" + std::string(help);
}

// How the value of an option completes: files, directories, a list of
// words, or nothing.
struct ZshValue {
    std::string flags; // "--a|-b" for a case pattern
    std::string action;
};

// The one completion function of a program: commands and options offered
// with their help, values completed by kind, operands as files.
//   `groups`: the option entries offered after each command ("" for a
//   program without commands, "global" before sextant's first command).
void zsh_function(std::ostream &out, const std::string &program,
                  const std::vector<std::pair<std::string, std::string>> &commands,
                  const std::map<std::string, std::vector<std::string>> &groups,
                  const std::map<std::string, std::vector<std::string>> &values,
                  bool commands_first) {
    std::string fn = "_" + program;
    for (char &c : fn)
        if (c == '-')
            c = '_';
    out << "#compdef " << program << "\n"
        << "# zsh completion for " << program << ": made by sextant-docgen from the option table.\n"
        << fn << "() {\n"
        << "    local -a commands=(";
    for (size_t i = 0; i < commands.size(); ++i)
        out << (i ? " " : "") << "'" << zsh_quoted(zsh_entry(commands[i].first, commands[i].second))
            << "'";
    // For sextant, cmd starts as "global"; for a program with commands first, or with none, it
    // starts empty. zsh words are 1-based and word 1 is the program, so the scan starts at 2. The
    // (I) subscript gives the last index matching "word:*", which is nonzero only for a command.
    out << ")\n"
           "    local cmd=" << (commands_first || commands.empty() ? "" : "global")
        << " word i\n"
           "    for ((i = 2; i < CURRENT; i++)); do\n"
           "        word=${words[i]}\n"
           "        (( ${commands[(I)${word}:*]} )) && cmd=$word\n"
           "    done\n"
           "    case $cmd:${words[CURRENT-1]} in\n";
    // Each action gets one arm, and its patterns are the "command:flag" pairs that take that kind
    // of value.
    for (const auto &[action, patterns] : values) {
        out << "    ";
        for (size_t i = 0; i < patterns.size(); ++i)
            out << (i ? "|" : "") << patterns[i];
        out << ")\n        " << action << "\n        return ;;\n";
    }
    out << "    esac\n"
           "    local -a opts\n"
           "    case $cmd in\n";
    // Each command is quoted as a pattern, so the group keyed "" matches the empty cmd of a
    // program without commands.
    for (const auto &[cmd, entries] : groups) {
        out << "    '" << cmd << "') opts=(";
        for (size_t i = 0; i < entries.size(); ++i)
            out << (i ? " " : "") << "'" << zsh_quoted(entries[i]) << "'";
        out << ") ;;\n";
    }
    out << "    esac\n"
           "    if [[ $PREFIX == -* ]]; then\n"
           "        _describe -t options option opts\n"
           "        return\n"
           "    fi\n";
    // With commands first, commands are offered only until one has been given. Otherwise they are
    // offered every time, along with files.
    if (!commands.empty())
        out << (commands_first ? "    if [[ -z $cmd ]]; then\n"
                                 "        _describe -t commands command commands\n"
                                 "        return\n"
                                 "    fi\n"
                               : "    _describe -t commands command commands\n");
    out << "    _files\n"
           "}\n"
        << fn << " \"$@\"\n";
}

// What a value completes with, from its kind: "file", "dir", "a|b|c" words.
std::string zsh_action(std::string_view kind) {
    // Example: "file" gives "_files", "dir" gives "_files -/", and "a|b|c" gives "compadd -- a b
    // c".
    if (kind == "file")
        return "_files";
    if (kind == "dir")
        return "_files -/";
    if (kind.find('|') != std::string_view::npos) {
        std::string words(kind);
        for (char &c : words)
            if (c == '|')
                c = ' ';
        return "compadd -- " + words;
    }
    // An empty or unknown kind ends up here.
    return "return 1"; // a number, a name: nothing to offer
}

void sextant_zsh(std::ostream &out) {
    std::vector<std::pair<std::string, std::string>> commands;
    for (int i = 1; i < NUM_COMMANDS; ++i)
        commands.push_back({opt_command_names[i], opt_command_description[i]});
    std::map<std::string, std::vector<std::string>> groups, values;
    for (int row = 0; row < option_table_size; ++row) {
        const OptionRow &r = option_table[row];
        const std::string cmd = command_name(r.command);
        const std::string name = "--" + Options::unnorm_long_flag(r.name);
        const std::string letter = std::string("-") + r.letter;
        for (const std::string &f : {name, letter}) {
            groups[cmd].push_back(zsh_entry(f, r.help));
            if (r.type != OptType::boolean) {
                const std::string v = value_name(r);
                // Unlike the bash script, which completes DIR values as plain files, zsh limits
                // them to directories; every other value gets kind "" and so offers nothing.
                const char *kind = r.type == OptType::string ? "file" : v == "DIR" ? "dir" : "";
                values[zsh_action(kind)].push_back(cmd + ":" + f);
            }
        }
    }
    for (int i = 1; i < NUM_COMMANDS; ++i)
        if (i != static_cast<int>(OptCommand::help))
            groups["help"].push_back(zsh_entry(std::string("--") + opt_command_names[i],
                                               opt_command_description[i]));
    // Passing false keeps cmd at "global" before the first command, and commands stay on offer
    // after one has been given.
    zsh_function(out, "sextant", commands, groups, values, false);
}

void companion_zsh(std::ostream &out, const std::string &program,
                   std::span<const companion::OptionHelp> rows,
                   std::span<const char *const> command_names = {}) {
    // Companion commands have no description, so each entry is only "name:".
    std::vector<std::pair<std::string, std::string>> commands;
    for (const char *c : command_names)
        commands.push_back({c, ""});
    std::map<std::string, std::vector<std::string>> groups, values;
    // Options are the same after every command (or with none).
    std::vector<std::string> cmds;
    for (const auto &c : commands)
        cmds.push_back(c.first);
    // A program without commands uses one group named "", which matches the cmd that stays empty
    // in the script.
    if (cmds.empty())
        cmds.push_back("");
    for (const companion::OptionHelp &r : rows) {
        std::vector<std::string> forms;
        if (r.letter)
            forms.push_back(std::string("-") + r.letter);
        if (*r.name)
            forms.push_back(std::string("--") + r.name);
        for (const std::string &cmd : cmds)
            for (const std::string &f : forms) {
                groups[cmd].push_back(zsh_entry(f, r.help));
                // Each pattern is quoted so that an empty command still gives a valid arm such as
                // "':-x'".
                if (*r.value)
                    values[zsh_action(r.kind)].push_back("'" + cmd + ":" + f + "'");
            }
    }
    zsh_function(out, program, commands, groups, values, !commands.empty());
}

// The companions: each program's option table and, for one with commands,
// its command names.
struct CompanionProgram {
    const char *program;
    std::span<const companion::OptionHelp> options;
    std::span<const char *const> commands;
};
// Each program with no commands has an empty command span, so its completion has no command words.
const CompanionProgram companions[] = {
    {"sextant-diff", companion::diff_options, {}},
    {"sextant-report", companion::report_options, {}},
    {"sextant-history", companion::history_options, companion::history_commands},
    {"sextant-stack", companion::stack_options, {}},
};

const CompanionProgram *find_companion(const std::string &program) {
    for (const CompanionProgram &c : companions)
        if (program == c.program)
            return &c;
    return nullptr;
}

} // namespace

int main(int argc, char **argv) {
    // Only three or four arguments are accepted; any other count leaves what empty and ends at the
    // usage message.
    const std::string what = argc == 3 || argc == 4 ? argv[1] : "";
    std::ofstream file;
    if (argc == 4) {
        // The output file is opened before anything is generated, so it is created or truncated
        // even when generation later fails.
        file.open(argv[3]);
        if (!file) {
            fprintf(stderr, "sextant-docgen: cannot write %s\n", argv[3]);
            return 1;
        }
    }
    std::ostream &out = argc == 4 ? file : std::cout;
    int status = 0;
    if (what == "man") {
        status = man(argv[2], out);
    } else if (what == "completion" || what == "zsh") {
        const std::string program = argv[2];
        const bool zsh = what == "zsh";
        const CompanionProgram *c = find_companion(program);
        // sextant is handled by its own generators, whatever the companion lookup returned.
        if (program == "sextant")
            zsh ? sextant_zsh(out) : sextant_completion(out);
        else if (c && zsh)
            companion_zsh(out, program, c->options, c->commands);
        else if (c)
            companion_completion(out, program, c->options, c->commands);
        else {
            fprintf(stderr, "sextant-docgen: no completion for %s\n", argv[2]);
            status = 1;
        }
    } else {
        fputs("usage: sextant-docgen man TEMPLATE [OUT] | completion PROGRAM [OUT] | zsh PROGRAM "
              "[OUT]\n",
              stderr);
        status = 1;
    }
    // The stream is flushed before its state is checked, so that a failed write is reported; this
    // happens only when there was no earlier error.
    out.flush();
    if (!status && !out) {
        fputs("sextant-docgen: write failed\n", stderr);
        status = 1;
    }
    return status;
}

} // namespace sextant

// sextant::main is an ordinary function inside the namespace, so the program entry point just
// forwards to it.
int main(int argc, char **argv) {
    return sextant::main(argc, argv);
}
