/*
 * Writes a shell completion script by walking a CLI11 command tree. completion_script picks the
 * bash, zsh or fish writer, and each writer reads the tree through commands_of and options_of,
 * which flatten it into plain specs. What may follow an option or a command is decided once, in
 * value_of, so the writers differ in syntax and quoting and not in how they classify a value. The
 * app is only read, and each script is built in a local stream and returned as text.
 */
#include "ogt/completions.hpp"

#include <sstream>

namespace ogt::cli {

namespace {

// What follows a word on the command line: nothing (a flag), a file, a directory, one of a
// list, or a value no shell can guess (a number, a member's name).
enum class Value { none, file, directory, choice, other };

// The writers read choices only where value is Value::choice; for the other kinds the list has no
// effect.
struct OptionSpec {
    std::vector<std::string> names; // "-o", "--output"
    std::string help;
    Value value = Value::none;
    std::vector<std::string> choices;
};

struct CommandSpecs {
    std::string name;
    std::string help;
    std::vector<OptionSpec> options;
    Value arguments = Value::none; // what the positionals take
};

// The order of the tests matters: an option that takes no items is a flag whatever its texts say,
// and a fixed list wins over the placeholder, so a listed value is not completed as a path.
Value value_of(const CLI::Option& option) {
    if (option.get_items_expected_max() == 0) {
        return Value::none;
    }
    if (!value_choices(option).empty()) {
        return Value::choice;
    }
    const std::string& text = option.get_option_text();
    const std::string name = option.get_positional() ? option.get_name() : std::string();
    if (text == "DIR" || name == "DIR") {
        return Value::directory;
    }
    // TEXT is CLI11's type name for a string. A string option with no placeholder of its own
    // therefore completes as a file, while one with a placeholder other than OUT or DIR falls
    // through to Value::other.
    if (text == "OUT" || (text.empty() && option.get_type_name() == "TEXT")) {
        return Value::file;
    }
    return Value::other;
}

// CLI11 keeps names without their dashes. They are put back here because bash and zsh print them
// as typed, and fish_option tells long names from short ones by the two dashes.
OptionSpec option_spec(const CLI::Option& option) {
    OptionSpec spec;
    for (const std::string& s : option.get_snames()) {
        spec.names.push_back("-" + s);
    }
    for (const std::string& l : option.get_lnames()) {
        spec.names.push_back("--" + l);
    }
    spec.help = option.get_description();
    spec.value = value_of(option);
    spec.choices = value_choices(option);
    return spec;
}

std::vector<OptionSpec> options_of(const CLI::App& app) {
    std::vector<OptionSpec> specs;
    for (const CLI::Option* option : app.get_options()) {
        if (!option->get_positional()) {
            specs.push_back(option_spec(*option));
        }
    }
    return specs;
}

// The first positional decides: the archive or score that every command starts from.
Value arguments_of(const CLI::App& sub) {
    for (const CLI::Option* option : sub.get_options()) {
        if (option->get_positional()) {
            return value_of(*option);
        }
    }
    return Value::none;
}

std::vector<CommandSpecs> commands_of(const CLI::App& app) {
    std::vector<CommandSpecs> commands;
    // The empty filter asks CLI11 for every declared subcommand; the overload without an argument
    // would give only those found on the parsed command line.
    for (const CLI::App* sub : app.get_subcommands({})) {
        commands.push_back(
            {sub->get_name(), sub->get_description(), options_of(*sub), arguments_of(*sub)});
    }
    return commands;
}

// The shells split these lists at spaces again, so a word that holds a space would be offered as
// two.
std::string joined(const std::vector<std::string>& words) {
    std::string out;
    for (const std::string& w : words) {
        out += (out.empty() ? "" : " ") + w;
    }
    return out;
}

// `text` inside single quotes, for bash and zsh.
std::string single_quoted(std::string_view text) {
    std::string out = "'";
    for (const char c : text) {
        // Nothing can be escaped inside single quotes, so a quote closes the string, adds an
        // escaped quote and opens it again: it's becomes 'it'\''s'.
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

// The script takes the first word without a leading dash as the command, then looks at the word
// before the cursor. If that is an option with a value, its arm completes the value and leaves
// options empty, which ends the function at the later -n test; otherwise the last arm sets options
// and arguments for the code behind the case.
std::string bash(const CLI::App& app) {
    std::ostringstream s;
    const std::vector<CommandSpecs> commands = commands_of(app);
    std::vector<std::string> names;
    for (const CommandSpecs& c : commands) {
        names.push_back(c.name);
    }
    std::vector<std::string> top;
    for (const OptionSpec& o : options_of(app)) {
        top.insert(top.end(), o.names.begin(), o.names.end());
    }
    // In _ogt_paths, IFS is a newline alone so that a path with spaces stays one candidate, and
    // compopt has readline treat the candidates as file names when it quotes them.
    s << "# bash completion of ogt, made by `ogt --completions bash` from its command table\n"
         "_ogt_paths() {\n"
         "    local IFS=$'\\n'\n"
         "    compopt -o filenames 2>/dev/null\n"
         "    if [[ $1 == directory ]]; then\n"
         "        COMPREPLY=($(compgen -d -- \"$cur\"))\n"
         "    else\n"
         "        COMPREPLY=($(compgen -f -- \"$cur\"))\n"
         "    fi\n"
         "}\n"
         "_ogt() {\n"
         "    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}\n"
         "    local command='' i options arguments=none\n"
         "    COMPREPLY=()\n"
         "    for ((i = 1; i < COMP_CWORD; i++)); do\n"
         "        case ${COMP_WORDS[i]} in\n"
         "        -*) ;;\n"
         "        *) command=${COMP_WORDS[i]}; break ;;\n"
         "        esac\n"
         "    done\n"
         "    case $command in\n"
         "    '')\n"
         "        if [[ $cur == -* ]]; then\n"
         "            COMPREPLY=($(compgen -W '"
      << joined(top)
      << "' -- \"$cur\"))\n"
         "        else\n"
         "            COMPREPLY=($(compgen -W '"
      << joined(names)
      << "' -- \"$cur\"))\n"
         "        fi\n"
         "        return ;;\n";
    for (const CommandSpecs& c : commands) {
        std::vector<std::string> words;
        s << "    " << c.name << ")\n        case $prev in\n";
        for (const OptionSpec& o : c.options) {
            // Names are collected before flags are skipped: a flag is offered as a word but needs
            // no arm, since what follows it is completed like any other position.
            words.insert(words.end(), o.names.begin(), o.names.end());
            if (o.value == Value::none) {
                continue;
            }
            std::string pattern;
            for (const std::string& n : o.names) {
                // All spellings share one arm, so -o and --output give the pattern -o|--output.
                pattern += (pattern.empty() ? "" : "|") + n;
            }
            s << "        " << pattern << ") ";
            switch (o.value) {
            case Value::file:
                s << "_ogt_paths file ;;\n";
                break;
            case Value::directory:
                s << "_ogt_paths directory ;;\n";
                break;
            case Value::choice:
                s << "COMPREPLY=($(compgen -W '" << joined(o.choices) << "' -- \"$cur\")) ;;\n";
                break;
            default:
                // The empty arm is needed: without it the word after such an option would reach
                // the last arm and be completed as an option or a path.
                s << ";;\n";
                break;
            }
        }
        // This arm matches everything and must come last, because case takes the first match.
        s << "        *) options='" << joined(words) << "' arguments="
          << (c.arguments == Value::directory ? "directory"
              : c.arguments == Value::none    ? "none"
                                              : "file")
          << " ;;\n        esac ;;\n";
    }
    s << "    esac\n"
         "    [[ -n $options ]] || return\n"
         "    if [[ $cur == -* ]]; then\n"
         "        COMPREPLY=($(compgen -W \"$options\" -- \"$cur\"))\n"
         "    elif [[ $arguments != none ]]; then\n"
         "        _ogt_paths \"$arguments\"\n"
         "    fi\n"
         "}\n"
         "complete -F _ogt ogt\n";
    return s.str();
}

// A description inside zsh's "[...]": brackets and backslashes escaped.
std::string zsh_help(std::string_view help) {
    std::string out;
    for (const char c : help) {
        if (c == '[' || c == ']' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    return out;
}

// The part of an _arguments spec behind the description, as ":message:action". The blank action of
// Value::other says that a value must follow but offers none; the empty string marks a flag.
std::string zsh_action(const OptionSpec& o) {
    switch (o.value) {
    case Value::file:
        return ":file:_files";
    case Value::directory:
        return ":directory:_files -/";
    case Value::choice:
        return ":value:(" + joined(o.choices) + ")";
    case Value::other:
        return ":value: ";
    case Value::none:
        break;
    }
    return "";
}

std::string zsh(const CLI::App& app) {
    std::ostringstream s;
    // compinit looks for the #compdef tag on the first line of a file, so nothing may be written
    // before it.
    s << "#compdef ogt\n"
         "# zsh completion of ogt, made by `ogt --completions zsh` from its command table\n"
         "_ogt() {\n"
         "    local curcontext=$curcontext state line\n"
         "    typeset -A opt_args\n"
         "    _arguments -C";
    for (const OptionSpec& o : options_of(app)) {
        for (const std::string& n : o.names) {
            s << " \\\n        " << single_quoted(n + "[" + zsh_help(o.help) + "]");
        }
    }
    // The first argument leads to the state "command", the later ones to "argument". The double
    // colon narrows words and CURRENT to the normal arguments, so that the inner _arguments call
    // sees only the command's own part of the line.
    s << " \\\n        '1: :->command' \\\n        '*:: :->argument' && return\n"
         "    case $state in\n"
         "    command)\n"
         "        local -a commands\n"
         "        commands=(";
    const std::vector<CommandSpecs> commands = commands_of(app);
    for (const CommandSpecs& c : commands) {
        // _describe splits at the first colon, so a summary may hold colons but a command name may
        // not.
        s << "\n            " << single_quoted(c.name + ":" + c.help);
    }
    s << "\n        )\n"
         "        _describe -t commands 'ogt command' commands ;;\n"
         "    argument)\n"
         "        curcontext=${curcontext%:*:*}:ogt-$line[1]:\n"
         "        case $line[1] in\n";
    for (const CommandSpecs& c : commands) {
        s << "        " << c.name << ")\n            _arguments";
        for (const OptionSpec& o : c.options) {
            for (const std::string& n : o.names) {
                // Two layers of quoting, the inner for _arguments and the outer for the shell: a
                // flag -f with the help "it's [x]" comes out as '-f[it'\''s \[x\]]'.
                s << " \\\n                "
                  << single_quoted(n + "[" + zsh_help(o.help) + "]" + zsh_action(o));
            }
        }
        if (c.arguments == Value::file) {
            s << " \\\n                '*:file:_files'";
        } else if (c.arguments == Value::directory) {
            s << " \\\n                '*:directory:_files -/'";
        }
        s << " ;;\n";
    }
    // The file is itself the body of the autoloaded function, so on first use it has to call the
    // _ogt it has just defined.
    s << "        esac ;;\n"
         "    esac\n"
         "}\n"
         "_ogt \"$@\"\n";
    return s.str();
}

// `text` inside fish's single quotes, where only \ and ' are special.
std::string fish_quoted(std::string_view text) {
    std::string out = "'";
    for (const char c : text) {
        if (c == '\\' || c == '\'') {
            out += '\\';
        }
        out += c;
    }
    return out + "'";
}

// Writes one complete line for all spellings of an option. The condition is quoted because it can
// hold spaces and must reach -n as one argument.
void fish_option(std::ostringstream& s, const std::string& condition, const OptionSpec& o) {
    s << "complete -c ogt -n " << fish_quoted(condition);
    for (const std::string& n : o.names) {
        // fish wants the names bare: --output gives -l output, and -o gives -s o.
        s << (n.starts_with("--") ? " -l " + n.substr(2) : " -s " + n.substr(1));
    }
    switch (o.value) {
    case Value::file:
        // -r demands a value and -F turns file names back on, against the general -f at the top of
        // the script; -x in the other cases demands a value and keeps files off.
        s << " -r -F";
        break;
    case Value::directory:
        s << " -x -a '(__fish_complete_directories)'";
        break;
    case Value::choice:
        s << " -x -a " << fish_quoted(joined(o.choices));
        break;
    case Value::other:
        s << " -x";
        break;
    case Value::none:
        break;
    }
    s << " -d " << fish_quoted(o.help) << "\n";
}

std::string fish(const CLI::App& app) {
    std::ostringstream s;
    s << "# fish completion of ogt, made by `ogt --completions fish` from its command table\n"
         "complete -c ogt -f\n";
    for (const OptionSpec& o : options_of(app)) {
        // Holds only until a subcommand has been typed; the options of a command get the opposite
        // condition below.
        fish_option(s, "__fish_use_subcommand", o);
    }
    const std::vector<CommandSpecs> commands = commands_of(app);
    for (const CommandSpecs& c : commands) {
        // The name goes out unquoted, here as in the case labels of the other two scripts, so it
        // must be a plain word.
        s << "complete -c ogt -n __fish_use_subcommand -a " << c.name << " -d "
          << fish_quoted(c.help) << "\n";
    }
    for (const CommandSpecs& c : commands) {
        const std::string condition = "__fish_seen_subcommand_from " + c.name;
        for (const OptionSpec& o : c.options) {
            fish_option(s, condition, o);
        }
        if (c.arguments == Value::file) {
            s << "complete -c ogt -n " << fish_quoted(condition) << " -F\n";
        } else if (c.arguments == Value::directory) {
            s << "complete -c ogt -n " << fish_quoted(condition)
              << " -a '(__fish_complete_directories)'\n";
        }
    }
    return s.str();
}

} // namespace

std::string completion_script(const CLI::App& app, std::string_view shell) {
    if (shell == "bash") {
        return bash(app);
    }
    if (shell == "zsh") {
        return zsh(app);
    }
    if (shell == "fish") {
        return fish(app);
    }
    // Each writer puts out at least its header, so an empty result always means an unknown shell.
    // The names are compared exactly: "Bash" is unknown.
    return {};
}

} // namespace ogt::cli
