/*
 * Describes the command line registered on a CLI11 application as completion scripts for bash, zsh
 * and fish, and as the command sections of a scdoc man page. Commands walks the application once
 * into plain specs, with the options before the command always first, and Describe decides how
 * each value is completed. The shell generators turn those specs into one string through Out,
 * which PrintFor adapts to the program's name and writes to stdout. The list of output extensions
 * is shared state that PrintCompletion must fill before a generator runs. CompletionOption is the
 * way in from argv, and returns no value when the arguments ask for neither output.
 */
#include "cli/completion.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <string_view>

namespace ktr::cli {

namespace {

// How the value of an option (or a positional argument) is completed.
enum class Complete {
    kNothing,    // free text: times, sizes, numbers
    kRecording,  // *.ktr files
    kSettings,   // *.cfg files
    kOutput,     // output names with one of the output extensions
    kChannels,   // channel numbers of the recording on the line, and selector words
    kCodec,      // the compressors `ktr codecs` lists
    kChoices,    // the values of a member check, e.g. {en,de,ru}
    kFolder,     // folders
    kFile,       // any file
};

// The generators tell three kinds apart by emptiness alone: no names is a positional, names
// without a value is a flag, and both together is an option that takes a value. Describe must keep
// to this, because nothing else marks the kind.
struct OptionSpec {
    std::vector<std::string> names;  // "-o", "--output"; empty for a positional
    std::string value;               // value name for the man page, empty for a flag
    std::string description;
    Complete complete = Complete::kNothing;
    std::vector<std::string> choices;
    bool repeatable = false;  // a positional taking several values
};

// The entry with the empty name is also the first in the list Commands returns, and the generators
// rely on both facts: some test the name, others index commands[0].
struct CommandSpec {
    std::string name;  // empty for the options before the command
    std::string description;
    std::vector<OptionSpec> options;
};

// Takes the items between the first brace pair of a type name. For "TEXT:{en,de,ru}" the list is
// "en,de,ru" of size 8, cut at 2, 5 and 8; then at becomes 9 and the loop ends. Empty items are
// dropped, and a type name without braces gives an empty list, which Describe reads as "no fixed
// choices".
std::vector<std::string> Choices(const std::string& typeName) {
    std::vector<std::string> out;
    size_t open = typeName.find('{');
    size_t close = typeName.find('}', open);
    if (open == std::string::npos || close == std::string::npos) return out;
    std::string list = typeName.substr(open + 1, close - open - 1);
    size_t at = 0;
    while (at <= list.size()) {
        size_t comma = list.find(',', at);
        if (comma == std::string::npos) comma = list.size();
        if (comma > at) out.push_back(list.substr(at, comma - at));
        at = comma + 1;
    }
    return out;
}

// The value names that say what a value is, set with ->type_name().
Complete ByTypeName(const std::string& type) {
    // The match is on the whole type name. kNothing here means "the type says nothing", and
    // Describe then falls back on the option's own name or the command's default.
    if (type == "FILE") return Complete::kFile;
    if (type == "DIR") return Complete::kFolder;
    if (type == "KTR") return Complete::kRecording;
    return Complete::kNothing;
}

OptionSpec Describe(const CLI::App& sub, const std::string& command, const CLI::Option& o) {
    OptionSpec s;
    s.description = o.get_description();
    // Short names go in before long ones, so names.back() further down is a long name whenever the
    // option has one.
    for (const auto& n : o.get_snames()) s.names.push_back("-" + n);
    for (const auto& n : o.get_lnames()) s.names.push_back("--" + n);
    const bool positional = s.names.empty();
    const std::string type = o.get_type_name();
    if (positional) {
        s.value = o.get_name(true, false);
        // A command that takes many recordings has the batch's --jobs.
        s.repeatable = o.get_items_expected_max() > 1 || sub.get_option_no_throw("--jobs") != nullptr;
        // A positional is taken for a recording, or for a settings file under cfg, unless its type
        // name says otherwise. The MANIFEST of verify, for one, has the type FILE and so completes
        // any file.
        s.complete = command == "cfg" ? Complete::kSettings : Complete::kRecording;
        if (ByTypeName(type) != Complete::kNothing) s.complete = ByTypeName(type);
        return s;
    }
    // Returning with the value still empty is what makes this a flag for the generators; they add
    // no value action and never skip the word after it.
    if (o.get_items_expected_max() == 0) return s;  // a flag
    // Cuts off what a check appends to the type: "TEXT:{en,de}" becomes "TEXT". Without a colon,
    // find gives npos and the whole type is kept.
    s.value = type.substr(0, type.find(':'));
    s.choices = Choices(type);
    const std::string& name = s.names.back();
    // The order is the precedence: fixed choices beat the type name, and the type name beats the
    // guess from the option's name. An option that matches nothing keeps kNothing and gets no
    // suggestions.
    if (!s.choices.empty()) s.complete = Complete::kChoices;
    else if (ByTypeName(type) != Complete::kNothing) s.complete = ByTypeName(type);
    else if (name == "--output") s.complete = command == "save" ? Complete::kOutput : Complete::kRecording;
    else if (name == "--channels" && command == "save") s.complete = Complete::kChannels;
    else if (name == "--codec") s.complete = Complete::kCodec;
    return s;
}

std::vector<CommandSpec> Commands(const CLI::App& app) {
    std::vector<CommandSpec> out;
    // CLI11 treats an option in the empty group as hidden from help, and it is left out of the
    // scripts and the man page in the same way.
    auto visible = [](const CLI::Option* o) { return !o->get_group().empty(); };
    CommandSpec global;
    for (const CLI::Option* o : app.get_options(visible)) global.options.push_back(Describe(app, "", *o));
    // Pushed even when the application has no options or subcommands, so commands[0] can be used
    // without a check and a list of size 1 means "no commands".
    out.push_back(std::move(global));
    // The filter that accepts everything is needed: without an argument, get_subcommands returns
    // the subcommands parsed on this command line, not those registered.
    for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
        CommandSpec c;
        c.name = sub->get_name();
        c.description = sub->get_description();
        for (const CLI::Option* o : sub->get_options(visible)) {
            // Help is dropped from the commands' own lists only. The application's help option, if
            // visible, stays in the first entry, and bash and zsh offer that entry's options after
            // a command too.
            if (o->get_name() == "--help" || o->get_lnames() == std::vector<std::string>{"help"}) continue;
            c.options.push_back(Describe(*sub, c.name, *o));
        }
        out.push_back(std::move(c));
    }
    return out;
}

std::string Join(const std::vector<std::string>& v, std::string_view sep) {
    std::string out;
    for (const auto& s : v) {
        if (!out.empty()) out += sep;
        out += s;
    }
    return out;
}

// The extensions an output name may end with (the program's output formats).
std::vector<std::string> g_outputExtensions;

// The separator suits the place the list lands in: "|" for a bash regular expression or a zsh
// glob, a space for separate fish arguments.
std::string ExtensionList(std::string_view sep) { return Join(g_outputExtensions, sep); }

// The scripts are written into a string, then named after the program.
void Out(std::string& to, const char* format, ...) {
    // Appends printf-style text in two passes, the first only to learn the length. The scripts are
    // formats themselves, so a percent sign meant for the shell is doubled, and a std::string
    // argument must be passed as c_str().
    va_list args, copy;
    va_start(args, format);
    // The measuring pass uses up its argument list, so it works on a copy and leaves args whole
    // for the pass that writes.
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n > 0) {
        size_t at = to.size();
        // vsnprintf also writes a terminating zero, so there is one byte more than the text for
        // it, trimmed afterwards. With 10 characters present and n = 5, the size goes to 16 and
        // then to 15. An error or empty text (n <= 0) leaves the string as it was.
        to.resize(at + static_cast<size_t>(n) + 1);
        std::vsnprintf(to.data() + at, static_cast<size_t>(n) + 1, format, args);
        to.resize(at + static_cast<size_t>(n));
    }
    va_end(args);
}

void ReplaceAll(std::string& s, const std::string& from, const std::string& to) {
    // The search resumes after the inserted text, so a replacement that contains the searched
    // text, such as "_ktr" to "_ktr_view", is not replaced again without end. An empty from would
    // match everywhere and must not be passed.
    for (size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size()) s.replace(at, from.size(), to);
}

// The scripts below are written for ktr; another program gets its own name
// in them and its own function names (the shells share one name space).
// Channel numbers and compressors are still asked of ktr, which reads recordings.
void PrintFor(std::string script, const std::string& program) {
    if (program != "ktr") {
        std::string ident;
        // A program name may hold characters that do not belong in a function name, so each one
        // that is not a letter or digit becomes an underscore: "ktr-view" gives "ktr_view". The
        // cast is needed because isalnum is undefined for negative char values.
        for (char c : program) ident += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        // The longer phrases go before the bare "_ktr", since this one contains it and would no
        // longer be found afterwards. For ktr-view the line ends up as "complete -F _ktr_view
        // ktr-view". Calls written "command ktr" match none of the patterns and keep their name.
        ReplaceAll(script, "complete -F _ktr ktr\n", "complete -F _ktr " + program + "\n");
        ReplaceAll(script, "#compdef ktr\n", "#compdef " + program + "\n");
        ReplaceAll(script, "completion for ktr; written by `ktr ", "completion for " + program + "; written by `" + program + " ");
        ReplaceAll(script, "complete -c ktr ", "complete -c " + program + " ");
        ReplaceAll(script, "_ktr", "_" + ident);
    }
    std::fwrite(script.data(), 1, script.size(), stdout);
}

// Single-quoted for sh, zsh and fish.
std::string Quote(std::string_view s) {
    // No escape works inside single quotes in sh, so a quote in the text closes the string, adds
    // an escaped quote and opens it again: it's becomes 'it'\''s'.
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// The words a selector may start with, besides channel numbers.
constexpr const char* kSelectorWords = "audio video text title=";

// ---- bash -----------------------------------------------------------------

// What bash offers for the value of an option or a positional argument.
std::string BashAction(const OptionSpec& o) {
    // Each result is a bash command placed in a case arm, and it must set COMPREPLY itself. The
    // extensions are joined with "|" because _ktr_files puts them inside a regular expression
    // group, and they are quoted so that bash does not read the bar as a pipe.
    switch (o.complete) {
        case Complete::kRecording: return "_ktr_files ktr";
        case Complete::kSettings: return "_ktr_files cfg";
        case Complete::kOutput: return "_ktr_files '" + ExtensionList("|") + "'";
        case Complete::kFolder: return "_ktr_files -";
        case Complete::kFile: return "_ktr_files '*'";
        case Complete::kChannels: return "_ktr_channels";
        case Complete::kCodec: return "_ktr_codecs";
        case Complete::kChoices: return "_ktr_offer " + Quote(Join(o.choices, " "));
        case Complete::kNothing: return "COMPREPLY=()";
    }
    return "COMPREPLY=()";
}

// The generated _ktr function finds the command on the line, then tries three things in order: the
// value of the option just before the cursor, option names if the word starts with a dash, and
// last the command's positional.
std::string PrintBash(const std::vector<CommandSpec>& commands) {
    std::string text;
    // The whole block is one format with one argument, the selector words that _ktr_channels adds
    // after the numbers. Four percent signs in the codecs loop come out as two, the bash operator
    // that strips the longest suffix and so leaves the first word of the line.
    Out(text,
        "# bash completion for ktr; written by `ktr --completion bash` at build time.\n"
        "# Offers the words of $1 that start with $cur. A loop, not compgen in $(...):\n"
        "# each subshell costs a fork, and Tab should answer at once.\n"
        "_ktr_offer() {\n"
        "  local w words\n"
        "  COMPREPLY=()\n"
        "  read -ra words <<< \"$1\"\n"
        "  for w in \"${words[@]}\"; do [[ $w == \"$cur\"* ]] && COMPREPLY+=(\"$w\"); done\n"
        "}\n"
        "# A word of the line as the command will see it, for the plain quoting\n"
        "# people type: 'a b.ktr', \"a b.ktr\" or a\\ b.ktr. Never evaluated.\n"
        "_ktr_unquote() {\n"
        "  local w=$1 bs=\\\\\n"
        "  case $w in\n"
        "    \\'*\\') w=${w:1:${#w}-2} ;;\n"
        "    \\\"*\\\") w=${w:1:${#w}-2} ;;\n"
        "    \\'*|\\\"*) w=${w:1} ;;\n"
        "    *) w=${w//\"$bs$bs\"/$'\\001'}; w=${w//\"$bs\"/}; w=${w//$'\\001'/\"$bs\"} ;;\n"
        "  esac\n"
        "  REPLY=$w\n"
        "}\n"
        "# Channel numbers of the recording named on the line (of its first\n"
        "# configuration) and the selector words; one process, ktr itself.\n"
        "_ktr_channels() {\n"
        "  local w f=\n"
        "  for w in \"${COMP_WORDS[@]}\"; do\n"
        "    case $w in *.ktr|*.ktr\\'|*.ktr\\\") _ktr_unquote \"$w\"; [ -f \"$REPLY\" ] && { f=$REPLY; break; } ;; esac\n"
        "  done\n"
        "  [ -n \"$f\" ] && w=$(command ktr --channel-numbers \"$f\" 2>/dev/null) || w=\n"
        "  _ktr_offer \"${w//$'\\n'/ } %s\"\n"
        "}\n"
        "_ktr_codecs() {\n"
        "  local line names=\n"
        "  while read -r line; do names+=\" ${line%%%% *}\"; done < <(command ktr codecs 2>/dev/null)\n"
        "  _ktr_offer \"$names\"\n"
        "}\n"
        "# Folders, and the files whose names end in one of the extensions $1\n"
        "# (a regular expression; \"-\": folders only, \"*\": every file). The names come from a\n"
        "# glob of the typed prefix taken literally, never from splitting\n"
        "# compgen's lines: a name with a newline, a space or glob characters\n"
        "# ([ab].ktr, a folder named *) is offered as it is.\n"
        "_ktr_files() {\n"
        "  local ext=$1 f prefix\n"
        "  compopt -o filenames 2>/dev/null\n"
        "  COMPREPLY=()\n"
        "  _ktr_unquote \"$cur\"; prefix=$REPLY\n"
        "  [[ $prefix == \\~/* ]] && prefix=$HOME/${prefix#\\~/}\n"
        "  for f in \"$prefix\"*; do\n"
        "    if [[ -d $f ]]; then\n"
        "      COMPREPLY+=(\"$f\")\n"
        "    elif [[ $ext != - && -f $f && ( $ext == '*' || $f =~ \\.($ext)$ ) ]]; then\n"
        "      COMPREPLY+=(\"$f\")\n"
        "    fi\n"
        "  done\n"
        "}\n"
        "_ktr() {\n"
        "  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]} cmd= i\n"
        "  for ((i = 1; i < COMP_CWORD; i++)); do\n"
        "    case ${COMP_WORDS[i]} in\n",
        kSelectorWords);
    std::vector<std::string> names;
    for (const auto& c : commands)
        if (!c.name.empty()) names.push_back(c.name);
    if (!names.empty()) Out(text, "      %s) cmd=${COMP_WORDS[i]}; break ;;\n", Join(names, "|").c_str());
    // Options before the command that take a value skip it.
    std::vector<std::string> globalValued;
    for (const auto& o : commands[0].options)
        if (!o.value.empty())
            for (const auto& n : o.names) globalValued.push_back(n);
    // The extra step passes over the option's value, so it is not taken for the command. If --opt
    // takes a value, then in "ktr --opt save info" i goes from 1 to 2 here and to 3 by the loop,
    // and the command found is info.
    if (!globalValued.empty()) Out(text, "      %s) ((i++)) ;;\n", Join(globalValued, "|").c_str());
    Out(text, "    esac\n  done\n  case $cmd:$prev in\n");
    for (const auto& c : commands) {
        for (const auto& o : c.options) {
            if (o.names.empty() || o.value.empty()) continue;
            // An option before the command may also stand after it.
            std::string pattern;
            // Builds one alternative per name, such as "save:-o|save:--output". For the options
            // before the command the left side is "*", which also matches an empty $cmd, and as
            // that entry comes first its arms win over a command's option of the same name.
            for (const auto& n : o.names)
                pattern += (pattern.empty() ? "" : "|") + (c.name.empty() ? std::string("*") : c.name) + ":" + n;
            std::string action = BashAction(o);
            // The return keeps the later steps of _ktr from replacing the suggestions for this
            // value.
            Out(text, "    %s) %s; return ;;\n", pattern.c_str(), action.c_str());
        }
    }
    Out(text, "  esac\n  if [[ $cur == -* ]]; then\n    case $cmd in\n");
    std::vector<std::string> globalNames;
    for (const auto& o : commands[0].options)
        for (const auto& n : o.names) globalNames.push_back(n);
    for (const auto& c : commands) {
        std::vector<std::string> words = globalNames;
        if (!c.name.empty())
            for (const auto& o : c.options)
                for (const auto& n : o.names) words.push_back(n);
        // The entry without a name needs the pattern '' to match an empty $cmd; an empty pattern
        // would be a bash syntax error.
        Out(text, "      %s) _ktr_offer %s ;;\n", c.name.empty() ? "''" : c.name.c_str(),
                    Quote(Join(words, " ")).c_str());
    }
    Out(text, "    esac\n    return\n  fi\n  case $cmd in\n");
    // Without commands, the program's own arguments (recordings or files).
    const OptionSpec* own = nullptr;
    for (const auto& o : commands[0].options)
        if (o.names.empty()) own = &o;
    // With no command typed yet, the words to offer are the commands themselves. A program without
    // commands offers its own positional here instead, and gets no arm if it has none.
    if (!names.empty())
        Out(text, "    '') _ktr_offer %s ;;\n", Quote(Join(names, " ")).c_str());
    else if (own)
        Out(text, "    '') %s ;;\n", BashAction(*own).c_str());
    for (const auto& c : commands) {
        if (c.name.empty()) continue;
        // The arm is chosen by command, not by the position of the word, so one positional
        // supplies the action for all of them; the loop keeps the last one found.
        const OptionSpec* positional = nullptr;
        for (const auto& o : c.options)
            if (o.names.empty()) positional = &o;
        if (!positional) continue;
        Out(text, "    %s) %s ;;\n", c.name.c_str(), BashAction(*positional).c_str());
    }
    // PrintFor searches for this registration text exactly, newline included, so the two must
    // change together.
    Out(text, "  esac\n}\ncomplete -F _ktr ktr\n");
    return text;
}

// ---- zsh ------------------------------------------------------------------

// Text inside [...] of an _arguments spec.
std::string ZshDescription(const std::string& s) {
    std::string out;
    for (char c : s) {
        // Brackets end the description and colons separate the fields of a spec, so both are
        // escaped, as is the backslash itself: "a:b [c]" becomes "a\:b \[c\]".
        if (c == '[' || c == ']' || c == ':' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

std::string ZshAction(const OptionSpec& o) {
    switch (o.complete) {
        // In the qualifier (-.), the dot keeps regular files only and the dash makes the test
        // follow symbolic links, so a link to a recording is offered too.
        case Complete::kRecording: return "_files -g \"*.ktr(-.)\"";
        case Complete::kSettings: return "_files -g \"*.cfg(-.)\"";
        case Complete::kOutput: return "_files -g \"*.(" + ExtensionList("|") + ")(-.)\"";
        case Complete::kChannels: return "_ktr_channels";
        case Complete::kCodec: return "_ktr_codecs";
        case Complete::kFolder: return "_files -/";
        case Complete::kFile: return "_files";
        case Complete::kChoices: return "(" + Join(o.choices, " ") + ")";
        // An action of one space tells _arguments that a value belongs here but that there is
        // nothing to suggest.
        case Complete::kNothing: return " ";
    }
    return " ";
}

std::vector<std::string> ZshSpecs(const CommandSpec& c) {
    std::vector<std::string> specs;
    for (const auto& o : c.options) {
        std::string desc = ZshDescription(o.description);
        // The part after the description, ":value:action", is what tells _arguments that the
        // option takes a value; a flag must have none.
        std::string tail = o.value.empty() ? "" : ":" + ZshDescription(o.value) + ":" + ZshAction(o);
        if (o.names.empty()) {
            // "*" takes any number of words, "1" only the first, so a second recording is
            // completed only for a repeatable positional.
            specs.push_back(std::string(o.repeatable ? "*" : "1") + ":" + ZshDescription(o.description) + ":" +
                            ZshAction(o));
        } else if (o.names.size() == 1) {
            specs.push_back(o.names[0] + "[" + desc + "]" + tail);
        } else {
            // An option with two names gets one spec for each, both starting with the full list,
            // such as "(-o --output)". Once either name is on the line, zsh stops offering the
            // other.
            std::string excl = "(" + Join(o.names, " ") + ")";
            for (const auto& n : o.names) specs.push_back(excl + n + "[" + desc + "]" + tail);
        }
    }
    return specs;
}

std::string PrintZsh(const std::vector<CommandSpec>& commands) {
    std::string text;
    Out(text,
        "#compdef ktr\n"
        "# zsh completion for ktr; written by `ktr --completion zsh` at build time.\n"
        "_ktr_channels() {\n"
        "  local f w\n"
        "  for w in ${(Q)words}; do [[ $w == *.ktr && -f $w ]] && { f=$w; break }; done\n"
        "  local -a numbers\n"
        "  [[ -n $f ]] && numbers=(${(f)\"$(command ktr --channel-numbers $f 2>/dev/null)\"})\n"
        "  _alternative 'channels:channel number:compadd -a numbers' 'selectors:selector:(%s)'\n"
        "}\n"
        "_ktr_codecs() {\n"
        "  local -a codecs\n"
        "  codecs=(${(f)\"$(command ktr codecs 2>/dev/null | cut -d' ' -f1)\"})\n"
        "  compadd -a codecs\n"
        "}\n"
        "_ktr() {\n"
        "  local curcontext=$curcontext state line\n"
        "  _arguments -C \\\n",
        kSelectorWords);
    // Every spec ends in a backslash, so the _arguments command is still open after this loop, and
    // both branches below have to finish it.
    for (const auto& s : ZshSpecs(commands[0])) Out(text, "    %s \\\n", Quote(s).c_str());
    if (commands.size() == 1) {
        // No commands: the program's own options and arguments only.
        Out(text, "    && return 0\n}\n_ktr \"$@\"\n");
        return text;
    }
    // The first word completes as a command. The "*::" form narrows the words to the arguments
    // from the command on, so $line[1] names the command and the inner _arguments sees a line that
    // starts with it.
    Out(text, "    '1:command:->command' '*::argument:->argument'\n"
                "  case $state in\n"
                "    command)\n"
                "      local -a commands\n"
                "      commands=(\n");
    for (const auto& c : commands)
        if (!c.name.empty()) Out(text, "        %s\n", Quote(c.name + ":" + c.description).c_str());
    Out(text, "      )\n      _describe command commands ;;\n    argument)\n      case $line[1] in\n");
    for (const auto& c : commands) {
        if (c.name.empty()) continue;
        Out(text, "        %s) _arguments", c.name.c_str());
        // The inner _arguments call knows nothing of the outer specs, so the options before the
        // command are listed again to be offered after it as well.
        for (const auto& s : ZshSpecs(commands[0])) Out(text, " \\\n            %s", Quote(s).c_str());
        for (const auto& s : ZshSpecs(c)) Out(text, " \\\n            %s", Quote(s).c_str());
        Out(text, " ;;\n");
    }
    Out(text, "      esac ;;\n  esac\n}\n_ktr \"$@\"\n");
    return text;
}

// ---- fish -----------------------------------------------------------------

std::string PrintFish(const std::vector<CommandSpec>& commands) {
    std::string text;
    std::vector<std::string> names;
    for (const auto& c : commands)
        if (!c.name.empty()) names.push_back(c.name);
    // The -f rule at the end of this block switches off fish's own file names for the whole
    // program; each later rule brings back just what fits. The selector words are not quoted here,
    // so fish's printf gets them as separate arguments and prints one a line.
    Out(text,
        "# fish completion for ktr; written by `ktr --completion fish` at build time.\n"
        "function __ktr_channels\n"
        "    for w in (commandline -opc | string unescape)\n"
        "        if string match -q -- '*.ktr' $w; and test -f $w\n"
        "            command ktr --channel-numbers $w 2>/dev/null\n"
        "            break\n"
        "        end\n"
        "    end\n"
        "    printf '%%s\\n' %s\n"
        "end\n"
        "function __ktr_files\n"
        "    set -l pattern '\\.('(string join '|' $argv)')$'\n"
        "    set -l token (commandline -ct | string unescape)\n"
        "    for f in $token*\n"
        "        if test -d $f\n"
        "            echo $f/\n"
        "        else if string match -qr -- $pattern $f\n"
        "            echo $f\n"
        "        end\n"
        "    end\n"
        "end\n"
        "complete -c ktr -f\n",
        kSelectorWords);
    for (const auto& c : commands) {
        // Left empty for the options before the command, which are therefore offered everywhere;
        // other options wait until their command is on the line.
        std::string cond = c.name.empty() ? "" : "-n " + Quote("__fish_seen_subcommand_from " + c.name) + " ";
        // The command names themselves are offered only until one of them has been typed.
        if (!c.name.empty())
            Out(text, "complete -c ktr -n %s -a %s -d %s\n",
                        Quote("not __fish_seen_subcommand_from " + Join(names, " ")).c_str(), c.name.c_str(),
                        Quote(c.description).c_str());
        for (const auto& o : c.options) {
            std::string args;
            switch (o.complete) {
                case Complete::kRecording: args = "-a '(__ktr_files ktr)'"; break;
                case Complete::kSettings: args = "-a '(__ktr_files cfg)'"; break;
                case Complete::kOutput: args = "-a '(__ktr_files " + ExtensionList(" ") + ")'"; break;
                case Complete::kChannels: args = "-a '(__ktr_channels)'"; break;
                case Complete::kCodec: args = "-a '(command ktr codecs 2>/dev/null | cut -d\" \" -f1)'"; break;
                case Complete::kFolder: args = "-a '(__fish_complete_directories)'"; break;
                case Complete::kFile: args = "-F"; break;
                case Complete::kChoices: args = "-a " + Quote(Join(o.choices, " ")); break;
                case Complete::kNothing: break;
            }
            if (o.names.empty()) {
                // Not where the last word is an option waiting for its value.
                std::vector<std::string> valued;
                // Positionals carry a value too, but have no names and add nothing here. For the
                // entry without a name both loops read the same options; a repeated name does not
                // change what contains answers.
                for (const auto& v : c.options)
                    if (!v.value.empty())
                        for (const auto& n : v.names) valued.push_back(n);
                for (const auto& v : commands[0].options)
                    if (!v.value.empty())
                        for (const auto& n : v.names) valued.push_back(n);
                // After "ktr save -o " the last complete word is -o, which is in this list, so the
                // positional's rule stays silent and only the rule of -o answers.
                std::string when = "not contains -- (commandline -opc)[-1] " + Join(valued, " ");
                if (!c.name.empty()) when = "__fish_seen_subcommand_from " + c.name + "; and " + when;
                Out(text, "complete -c ktr -n %s %s\n", Quote(when).c_str(), args.c_str());
                // Must skip the rest: a positional has no names, so flags would stay empty and
                // flags.substr(1) would throw.
                continue;
            }
            std::string flags;
            for (const auto& n : o.names)
                flags += (n.size() == 2 ? " -s " + n.substr(1) : " -l " + n.substr(2));
            // -x: a value and no file names, except where a file is the value.
            const char* takes = o.value.empty() ? "" : o.complete == Complete::kFile ? " -r" : " -x";
            // Each name was added with a space in front, and substr(1) drops the first of them: "
            // -s o -l output" becomes "-s o -l output". The temporary strings behind the c_str()
            // calls live until Out has returned, and Out keeps only a copy of the text.
            Out(text, "complete -c ktr %s%s%s%s -d %s\n", cond.c_str(), flags.substr(1).c_str(), takes,
                        args.empty() ? "" : (" " + args).c_str(), Quote(o.description).c_str());
        }
    }
    return text;
}

// ---- man page -------------------------------------------------------------

std::string Scdoc(std::string_view s) {
    std::string out;
    for (char c : s) {
        // These characters are scdoc markup for bold, underline and escape, so "keep_time" has to
        // be written "keep\_time" to print as it is.
        if (c == '*' || c == '_' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

}  // namespace

int PrintCompletion(const CLI::App& app, const std::string& program, const std::string& shell,
                    const std::vector<std::string>& outputExtensions) {
    // Must come before the generators are called, since they read the extensions from here and not
    // from a parameter.
    g_outputExtensions = outputExtensions;
    auto commands = Commands(app);
    if (shell == "bash") PrintFor(PrintBash(commands), program);
    else if (shell == "zsh") PrintFor(PrintZsh(commands), program);
    else if (shell == "fish") PrintFor(PrintFish(commands), program);
    else {
        // An unknown shell is reported on stderr with nothing on stdout, so a build that redirects
        // the script gets an empty file and exit code 2.
        std::fprintf(stderr, "%s: --completion: bash, zsh or fish\n", program.c_str());
        return 2;
    }
    return 0;
}

void PrintManCommands(const CLI::App& app, const std::string& program, const std::vector<std::string>& outputExtensions) {
    // Writes straight to stdout, and takes the extensions from its parameter, so it does not
    // depend on PrintCompletion having run.
    for (const auto& c : Commands(app)) {
        if (c.name.empty()) {
            std::printf("## OPTIONS OF EVERY COMMAND\n\n");
        } else {
            std::string usage;
            for (const auto& o : c.options)
                if (o.names.empty()) usage += " " + Scdoc(o.value) + (o.repeatable ? "..." : "");
            // The full stop is added here and again after each option, so a description that ends
            // in its own would print two.
            std::printf("## %s %s%s\n\n%s.\n\n", program.c_str(), c.name.c_str(), usage.c_str(),
                        Scdoc(c.description).c_str());
        }
        for (const auto& o : c.options) {
            // Positionals appear only in the usage of the command's heading, not in the list of
            // options.
            if (o.names.empty()) continue;
            std::string names;
            for (const auto& n : o.names) names += (names.empty() ? "*" : ", *") + Scdoc(n) + "*";
            if (!o.value.empty()) names += " _" + Scdoc(o.value) + "_";
            std::printf("%s\n\t%s", names.c_str(), Scdoc(o.description).c_str());
            // The values, unless the description names them all already.
            std::vector<std::string> values = o.choices;
            if (o.complete == Complete::kOutput) values.insert(values.end(), outputExtensions.begin(), outputExtensions.end());
            bool named = std::all_of(values.begin(), values.end(),
                                     [&o](const std::string& v) { return o.description.find(v) != std::string::npos; });
            // One value absent from the description is enough to print the whole list. Options
            // without fixed values have an empty list, for which all_of is true, so nothing is
            // added.
            if (!named)
                std::printf(" (%s)", Scdoc(Join(values, ", ")).c_str());
            std::printf(".\n\n");
        }
    }
}

std::optional<int> CompletionOption(const CLI::App& app, const std::string& program, int argc, char** argv,
                                    const std::vector<std::string>& outputExtensions) {
    // The argument count must fit exactly, which also guarantees that argv[2] exists below. Any
    // other line, including --completion without a shell, returns nullopt, and the caller must
    // handle it as an ordinary command line.
    if (argc == 2 && std::string_view(argv[1]) == "--man-commands") {
        PrintManCommands(app, program, outputExtensions);
        return 0;
    }
    if (argc == 3 && std::string_view(argv[1]) == "--completion")
        return PrintCompletion(app, program, argv[2], outputExtensions);
    return std::nullopt;
}

}  // namespace ktr::cli
