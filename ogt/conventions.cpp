#include "ogt/conventions.hpp"

#include "platform/path_syntax.hpp"

#include <algorithm>
#include <array>

namespace ogt::cli {

namespace {

// What the name gets once the suffixes have been looked at.
enum class Added {
    always,             // the suffix, after what is left
    unless_taken_off,   // the suffix only when none came off: the name left is the output's
    unless_has_own_ext, // the suffix only when none came off or the name left has no extension
    before_extension,   // the suffix in front of the name's extension
};

struct NameRule {
    Output output;
    // Tried in order; the first that ends the name comes off, and only one.
    std::array<std::string_view, 5> taken_off;
    std::string_view added;
    Added when;
    // The suffix in capitals when the file name left is written in capitals ("MARCH.MLO").
    bool follows_case = false;
};

// The one table of default names. Each way has its way back: score and mlo (.txt), unpack
// and pack (.unpacked, .lzss), midi and import (.mid), musicxml and import (.musicxml), tempo and
// mlo (.tempo.txt). The text of a packed score is named as the text of its unpacked bytes, so that
// mlo and pack lead back.
constexpr std::array<NameRule, 9> NAME_RULES{{
    {Output::score_text, {}, ".txt", Added::always},
    {Output::mlo, {".tempo.txt", ".txt", ".mid"}, ".mlo", Added::unless_has_own_ext, true},
    {Output::unpacked, {".lzss"}, ".unpacked", Added::unless_taken_off},
    {Output::packed, {".unpacked"}, ".lzss", Added::unless_taken_off},
    {Output::midi, {".txt"}, ".mid", Added::always},
    {Output::roll, {".txt"}, ".svg", Added::always},
    {Output::tempo, {}, ".tempo", Added::before_extension},
    {Output::imported_text, {".mid", ".midi", ".musicxml", ".mxl", ".xml"}, ".txt", Added::always},
    {Output::musicxml, {".txt"}, ".musicxml", Added::always},
}};

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool same_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return lower(x) == lower(y); });
}

const platform::PathSyntax& syntax() {
    return platform::native_path_syntax();
}

// `path` without `suffix` (one or more whole extensions, ".tempo.txt"), or empty when it does
// not end in it. What is left must still be a file name of its own: not "", "." or "..".
std::string without_suffix(std::string_view path, std::string_view suffix) {
    std::string_view rest = path;
    std::string_view tail = suffix;
    while (!tail.empty()) {
        const std::size_t dot = platform::extension_position(rest, syntax());
        const std::size_t own = tail.rfind('.');
        if (dot == std::string_view::npos ||
            !same_ignoring_case(rest.substr(dot), tail.substr(own))) {
            return {};
        }
        rest = rest.substr(0, dot);
        tail = tail.substr(0, own);
    }
    const std::string_view name = platform::file_name(rest, syntax());
    return name.empty() || name == "." || name == ".." ? std::string() : std::string(rest);
}

bool in_capitals(std::string_view name) {
    const bool letters =
        std::any_of(name.begin(), name.end(), [](char c) { return lower(c) != c; });
    return letters &&
           std::none_of(name.begin(), name.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

std::string capitals(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    }
    return out;
}

} // namespace

std::string default_output_name(Output output, std::string_view input) {
    if (output == Output::score_text_of_packed) {
        return default_output_name(Output::score_text,
                                   default_output_name(Output::unpacked, input));
    }
    const NameRule& rule =
        *std::find_if(NAME_RULES.begin(), NAME_RULES.end(),
                      [output](const NameRule& r) { return r.output == output; });
    std::string name(input);
    bool taken_off = false;
    for (const std::string_view suffix : rule.taken_off) {
        if (suffix.empty()) {
            break;
        }
        if (std::string rest = without_suffix(input, suffix); !rest.empty()) {
            name = std::move(rest);
            taken_off = true;
            break;
        }
    }
    const std::string_view file = platform::file_name(name, syntax());
    const std::string added =
        rule.follows_case && in_capitals(file) ? capitals(rule.added) : std::string(rule.added);
    switch (rule.when) {
    case Added::always:
        return name + added;
    case Added::unless_taken_off:
        return taken_off ? name : name + added;
    case Added::unless_has_own_ext:
        return taken_off && platform::extension_position(name, syntax()) != std::string_view::npos
                   ? name
                   : name + added;
    case Added::before_extension: {
        const std::size_t dot = platform::extension_position(name, syntax());
        return dot == std::string::npos ? name + added : name.insert(dot, added);
    }
    }
    return name + added;
}

std::string help_footer(std::string_view command_text) {
    std::string footer(command_text);
    if (!footer.empty()) {
        footer += "\n";
    }
    footer += EXIT_STATUS_LINE;
    return footer;
}

bool may_write_binary(Context& ctx, std::string_view where, std::string_view what, bool force) {
    if (!ctx.out_is_terminal || force) {
        return true;
    }
    ctx.fail(where, std::string(what) +
                        " is not written to a terminal (redirect standard output, or use -f)");
    return false;
}

namespace {

constexpr std::array<bool, 256> TERMINAL_CONTROL = [] {
    std::array<bool, 256> t{};
    for (std::size_t c = 0; c < 0x20; ++c) {
        t[c] = c != '\t' && c != '\n' && c != '\r';
    }
    t[0x7F] = true;
    return t;
}();

} // namespace

bool TerminalTextCheck::write(const std::uint8_t* src, std::size_t n) {
    bool control = false;
    for (std::size_t i = 0; i < n; ++i) {
        control |= TERMINAL_CONTROL[src[i]];
    }
    text_ = text_ && !control;
    return true;
}

void check_one_output_to_stdout(std::size_t outputs, std::string_view what) {
    if (outputs > 1) {
        throw UsageError{std::string(what) + " puts one output on standard output, not " +
                         std::to_string(outputs) +
                         "; give one input, or leave -c out to write a file for each"};
    }
}

} // namespace ogt::cli
