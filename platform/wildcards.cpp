// The parts of wildcard expansion that need no system: the Windows argument rules with the
// quoting of each wildcard kept, and the matching and sorting of directory entries.
#include "platform/desktop.hpp"

#include <algorithm>
#include <utility>

namespace ogt::platform {

namespace {

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The code points of a wide text: UTF-16 where wchar_t has 16 bits (a lone surrogate stays as
// it is), else each unit one code point.
std::u32string code_points(std::wstring_view wide) {
    std::u32string out;
    for (std::size_t i = 0; i < wide.size(); ++i) {
        auto c = static_cast<char32_t>(wide[i]);
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 &&
            wide[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<char32_t>(wide[++i]) - 0xDC00);
        }
        out += c;
    }
    return out;
}

// UTF-8 text as code points; a byte that starts no well-formed sequence is taken as U+FFFD.
std::u32string decode_utf8(std::string_view s) {
    std::u32string out;
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
        char32_t value = n == 1 ? c : n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
        bool ok = n != 0 && i + n <= s.size();
        for (std::size_t k = 1; ok && k < n; ++k) {
            const auto b = static_cast<unsigned char>(s[i + k]);
            ok = (b & 0xC0) == 0x80;
            value = (value << 6) | (b & 0x3F);
        }
        out += ok ? value : U'\uFFFD';
        i += ok ? n : 1;
    }
    return out;
}

bool is_blank(char32_t c) {
    return c == U' ' || c == U'\t';
}

// "*" any run, "?" one character, anything else itself as `fold` compares it. Greedy, with one
// backtrack point per "*".
bool matches(const std::u32string& pattern, const std::u32string& name,
             const std::function<char32_t(char32_t)>& fold) {
    std::size_t p = 0;
    std::size_t n = 0;
    std::size_t star = std::u32string::npos;
    std::size_t star_n = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == U'*') {
            star = p++;
            star_n = n;
        } else if (p < pattern.size() &&
                   (pattern[p] == U'?' || fold(pattern[p]) == fold(name[n]))) {
            ++p;
            ++n;
        } else if (star != std::u32string::npos) {
            p = star + 1;
            n = ++star_n;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == U'*') {
        ++p;
    }
    return p == pattern.size();
}

} // namespace

std::vector<CommandWord> split_windows_arguments(std::wstring_view tail) {
    const std::u32string line = code_points(tail);
    std::vector<CommandWord> words;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && is_blank(line[i])) {
            ++i;
        }
        if (i == line.size()) {
            break;
        }
        CommandWord word;
        bool quoted = false;
        while (i < line.size() && (quoted || !is_blank(line[i]))) {
            if (line[i] == U'\\') {
                std::size_t run = 0;
                while (i < line.size() && line[i] == U'\\') {
                    ++run;
                    ++i;
                }
                // Before a double quote, backslashes come in pairs and an odd one quotes it.
                const bool before_quote = i < line.size() && line[i] == U'"';
                word.text.append(before_quote ? run / 2 : run, '\\');
                if (before_quote && run % 2 == 1) {
                    word.text += '"';
                    ++i;
                }
                continue;
            }
            if (line[i] == U'"') {
                // Inside quotes a doubled quote is one literal quote.
                if (quoted && i + 1 < line.size() && line[i + 1] == U'"') {
                    word.text += '"';
                    i += 2;
                    continue;
                }
                quoted = !quoted;
                ++i;
                continue;
            }
            if (!quoted && (line[i] == U'*' || line[i] == U'?')) {
                word.wildcard = true;
            }
            append_utf8(word.text, line[i]);
            ++i;
        }
        words.push_back(std::move(word));
    }
    return words;
}

std::vector<std::string> match_wildcard(const std::string& word, const WildcardSystem& system) {
    const std::size_t cut = word.find_last_of("\\/:");
    const std::string directory =
        cut == std::string::npos ? std::string() : word.substr(0, cut + 1);
    const std::u32string pattern = decode_utf8(std::string_view(word).substr(directory.size()));
    if (pattern.find_first_of(U"*?") == std::u32string::npos) {
        return {};
    }
    std::vector<std::pair<std::vector<std::uint32_t>, std::string>> found; // sort key, name
    for (const WildcardEntry& entry : system.list(directory)) {
        if (entry.hidden || entry.system || entry.name.empty() || entry.name == "." ||
            entry.name == "..") {
            continue;
        }
        const std::u32string name = decode_utf8(entry.name);
        if (!matches(pattern, name, system.fold)) {
            continue;
        }
        // The key first with its ASCII letters in lower case, then as it is, so that names
        // differing only in case keep an order of their own.
        std::vector<std::uint32_t> key;
        std::vector<std::uint32_t> exact;
        for (const char32_t c : name) {
            // A letter's case counts only where it is a character of its own, never in the
            // second byte of a double-byte character.
            const std::vector<std::uint32_t> units = system.sort_units(c);
            for (const std::uint32_t unit : units) {
                const bool letter = units.size() == 1 && unit >= 'A' && unit <= 'Z';
                key.push_back(letter ? unit + ('a' - 'A') : unit);
                exact.push_back(unit);
            }
        }
        key.push_back(0);
        key.insert(key.end(), exact.begin(), exact.end());
        found.emplace_back(std::move(key), entry.name);
    }
    std::sort(found.begin(), found.end());
    std::vector<std::string> out;
    out.reserve(found.size());
    for (const auto& [key, name] : found) {
        out.push_back(directory + name);
    }
    return out;
}

} // namespace ogt::platform
