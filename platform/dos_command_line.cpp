/*
 * Splits a command tail into words by quotes, blanks and "^" escapes, then expands wildcards in
 * the last path part of each word. split_dos_command_line reads through TailReader and records for
 * each character whether it may act as a wildcard, since the quotes and escapes are gone from the
 * words afterwards. Only when the whole tail has been split without error does expand compile each
 * pattern, match it against the lister's names and append the sorted results. A double-byte
 * character stays one unit, so its second byte is not mistaken for a separator, quote or wildcard.
 */
#include "platform/dos_command_line.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace ogt::platform {

namespace {

// One character of a word: one byte, or a lead byte and the byte after it. `active` is set
// only for a single byte that stood unquoted, unescaped and unmarked, so it may be a wildcard.
struct Unit {
    // The bytes 0x81 0x5C become 0x815C, which cannot equal a plain backslash, 0x5C.
    std::uint32_t code = 0; // the byte, or lead * 0x100 + second byte
    std::uint8_t length = 1;
    bool active = false;
};

using Word = std::vector<Unit>;

void append_unit(std::string& text, const Unit& u) {
    if (u.length == 2) {
        text += static_cast<char>(u.code >> 8);
    }
    text += static_cast<char>(u.code & 0xFF);
}

std::string text_of(Word::const_iterator begin, Word::const_iterator end) {
    std::string text;
    for (auto it = begin; it != end; ++it) {
        append_unit(text, *it);
    }
    return text;
}

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

bool is_quote(char c) {
    return c == '"' || c == '\'' || c == '`';
}

// The colon counts, so "C:*.TXT" has the directory "C:" and the pattern "*.TXT".
bool is_path_separator(std::uint32_t code) {
    return code == '\\' || code == '/' || code == ':';
}

// Case is ignored for the ASCII letters only; a double-byte character is compared whole.
std::uint32_t fold(std::uint32_t code) {
    return code >= 'A' && code <= 'Z' ? code + ('a' - 'A') : code;
}

std::uint32_t unfold(std::uint32_t code) {
    return code >= 'a' && code <= 'z' ? code - ('a' - 'A') : code;
}

// A cursor that keeps a view of the tail and a reference to the options, so both must outlive it.
// peek, skip and take may be called only while at_end is false.
class TailReader {
public:
    TailReader(std::string_view tail, const DosSplitOptions& options)
        : tail_(tail), options_(options) {}

    bool at_end() const { return pos_ >= tail_.size(); }
    char peek() const { return tail_[pos_]; }
    // The marks may be fewer than the bytes; a byte beyond them is unmarked.
    bool peek_literal() const { return pos_ < options_.literal.size() && options_.literal[pos_]; }
    void skip() { ++pos_; }

    // Takes the next character whole; its second byte, if any, is never looked at alone.
    Unit take() {
        Unit u;
        const auto first = static_cast<unsigned char>(tail_[pos_]);
        const bool literal = peek_literal();
        ++pos_;
        u.code = first;
        // A marked byte is taken alone, and so is a lead byte with nothing after it.
        if (!literal && options_.lead_byte != nullptr && options_.lead_byte(first) &&
            pos_ < tail_.size()) {
            u.code = first * 0x100U + static_cast<unsigned char>(tail_[pos_]);
            u.length = 2;
            ++pos_;
        }
        return u;
    }

private:
    std::string_view tail_;
    const DosSplitOptions& options_;
    std::size_t pos_ = 0;
};

// A word's file-name part compiled into a pattern.
struct Token {
    // Each kind matches exactly one character of a name, except any_run, which takes none or more.
    enum Kind { literal, any_one, any_run, char_class } kind = literal;
    std::uint32_t code = 0;                                      // literal
    bool negated = false;                                        // char_class
    std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges; // char_class
};

bool is_active(const Unit& u, char c) {
    return u.active && u.code == static_cast<unsigned char>(c);
}

// "[" opens a class up to the next active "]"; "]" right after the opening (or after "!") is a
// member, "!" first negates, and "a-z" is a range. A "[" without its "]" is an ordinary "[".
std::vector<Token> compile(Word::const_iterator begin, Word::const_iterator end) {
    std::vector<Token> tokens;
    for (auto it = begin; it != end; ++it) {
        Token t;
        if (is_active(*it, '*')) {
            t.kind = Token::any_run;
        } else if (is_active(*it, '?')) {
            t.kind = Token::any_one;
        } else if (is_active(*it, '[')) {
            auto j = it + 1;
            t.kind = Token::char_class;
            if (j != end && is_active(*j, '!')) {
                t.negated = true;
                ++j;
            }
            bool first = true;
            while (j != end && (first || !is_active(*j, ']'))) {
                first = false;
                // A member is taken whether active or not, so an escaped "]" joins the class
                // instead of closing it.
                const std::uint32_t low = j->code;
                // "[a-c]" gives one range from a to c, but in "[a-]" the closing bracket follows
                // the "-", so a and "-" are two single members.
                if (j + 1 != end && is_active(*(j + 1), '-') && j + 2 != end &&
                    !is_active(*(j + 2), ']')) {
                    t.ranges.emplace_back(low, (j + 2)->code);
                    j += 3;
                } else {
                    t.ranges.emplace_back(low, low);
                    ++j;
                }
            }
            if (j == end) {
                // The members read so far are dropped and `it` stays on the "[", so the rest is
                // compiled anew: "[a*" becomes a literal "[", a literal "a" and a run.
                t = Token{};
                t.code = it->code;
            } else {
                it = j; // the closing "]"
            }
        } else {
            t.code = it->code;
        }
        tokens.push_back(std::move(t));
    }
    return tokens;
}

// Ranges keep the case they were typed in, so the character is tried as it is and in both cases.
// For "[A-C]", b (0x62) lies outside 0x41 to 0x43, but unfold makes it 0x42, a member. Negation
// comes last, so "[!A-C]" refuses b as well.
bool in_class(const Token& t, std::uint32_t code) {
    const bool member = std::any_of(t.ranges.begin(), t.ranges.end(), [code](const auto& r) {
        const auto within = [&r](std::uint32_t c) { return r.first <= c && c <= r.second; };
        return within(code) || within(fold(code)) || within(unfold(code));
    });
    return member != t.negated;
}

bool matches_one(const Token& t, std::uint32_t code) {
    switch (t.kind) {
    case Token::literal:
        return fold(t.code) == fold(code);
    case Token::any_one:
        return true;
    case Token::char_class:
        return in_class(t, code);
    case Token::any_run:
        break;
    }
    return false;
}

// Greedy match with one backtrack point per "*": linear in practice, never exponential.
bool matches(const std::vector<Token>& pattern, const std::vector<std::uint32_t>& name) {
    std::size_t p = 0;
    std::size_t n = 0;
    // The pattern's size stands for "no run seen yet".
    std::size_t star = pattern.size();
    std::size_t star_n = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p].kind == Token::any_run) {
            star = p++;
            star_n = n;
        } else if (p < pattern.size() && matches_one(pattern[p], name[n])) {
            ++p;
            ++n;
        } else if (star != pattern.size()) {
            // The latest run takes one more character and the rest is tried again. For "a*b" and
            // "aab", the run starts at index 1 and b fails against the second a; star_n moves to
            // 2, where b matches and both sides end.
            p = star + 1;
            n = ++star_n;
        } else {
            return false;
        }
    }
    // Runs left over match nothing; any other token left means failure. So "*.*" does not match
    // "README", whose end leaves the "." unmatched.
    while (p < pattern.size() && pattern[p].kind == Token::any_run) {
        ++p;
    }
    return p == pattern.size();
}

// Splits a name into characters as TailReader::take does the tail, so that the codes on both sides
// can be compared.
std::vector<std::uint32_t> characters(const std::string& name, LeadByteTest lead_byte) {
    std::vector<std::uint32_t> codes;
    for (std::size_t i = 0; i < name.size(); ++i) {
        std::uint32_t code = static_cast<unsigned char>(name[i]);
        if (lead_byte != nullptr && lead_byte(static_cast<unsigned char>(code)) &&
            i + 1 < name.size()) {
            code = code * 0x100U + static_cast<unsigned char>(name[++i]);
        }
        codes.push_back(code);
    }
    return codes;
}

// The sort key: the name with its ASCII letters in lower case, character by character, so the
// second byte of a double-byte character keeps its value.
std::string sort_key(const std::vector<std::uint32_t>& codes) {
    std::string key;
    for (const std::uint32_t c : codes) {
        Unit u;
        u.code = fold(c);
        u.length = c > 0xFF ? 2 : 1;
        append_unit(key, u);
    }
    return key;
}

// Appends the word itself or its matches, so a word never vanishes from the arguments.
void expand(const Word& word, const DirectoryLister& list, LeadByteTest lead_byte,
            std::vector<std::string>& out) {
    auto name_begin = word.begin();
    // Ends just after the last separator. Wildcards before it are not expanded: "A*\B.C" is passed
    // on as it stands.
    for (auto it = word.begin(); it != word.end(); ++it) {
        if (it->length == 1 && is_path_separator(it->code)) {
            name_begin = it + 1;
        }
    }
    const bool wild = std::any_of(name_begin, word.end(), [](const Unit& u) {
        return is_active(u, '*') || is_active(u, '?') || is_active(u, '[');
    });
    if (!wild || !list) {
        out.push_back(text_of(word.begin(), word.end()));
        return;
    }
    // The separator stays at the end, so "SRC\" and "A.C" join directly into a path.
    const std::string directory = text_of(word.begin(), name_begin);
    const std::vector<Token> pattern = compile(name_begin, word.end());

    std::vector<std::pair<std::string, std::string>> found; // sort key, name
    for (const DirectoryEntry& entry : list(directory)) {
        if (entry.hidden || entry.system || entry.name.empty() || entry.name == "." ||
            entry.name == "..") {
            continue;
        }
        const std::vector<std::uint32_t> codes = characters(entry.name, lead_byte);
        if (matches(pattern, codes)) {
            found.emplace_back(sort_key(codes), entry.name);
        }
    }
    // Without a match the tool gets the pattern as text, less its quotes and escapes.
    if (found.empty()) {
        out.push_back(text_of(word.begin(), word.end()));
        return;
    }
    // Names that differ in case only keep a fixed order: by their bytes.
    std::sort(found.begin(), found.end());
    for (const auto& [key, name] : found) {
        out.push_back(directory + name);
    }
}

} // namespace

DosSplit split_dos_command_line(std::string_view tail, const DirectoryLister& list,
                                const DosSplitOptions& options) {
    std::vector<Word> words;
    Word word;
    bool in_word = false; // also set by a pair of empty quotes, which makes an empty word
    char quote = 0;
    TailReader in(tail, options);
    while (!in.at_end()) {
        const char c = in.peek();
        const bool literal = in.peek_literal();
        // In a run of blanks only the first ends a word; the others find in_word false and add
        // nothing.
        if (!literal && quote == 0 && is_blank(c)) {
            if (in_word) {
                words.push_back(std::move(word));
                // A moved-from vector has unspecified contents, so it is emptied before reuse.
                word.clear();
                in_word = false;
            }
            in.skip();
            continue;
        }
        // Set before the quote test, so quotes join the word they touch: A"B C"D is the single
        // word AB CD.
        in_word = true;
        if (!literal && quote == 0 && is_quote(c)) {
            quote = c;
            in.skip();
            continue;
        }
        // Only the kind that opened the quote closes it, so an apostrophe within double quotes is
        // kept as text.
        if (!literal && quote != 0 && c == quote) {
            quote = 0;
            in.skip();
            continue;
        }
        // Within single quotes "^" is an ordinary character. Elsewhere the character after it
        // keeps active false, so "^*" means a real star.
        if (!literal && c == '^' && quote != '\'') {
            in.skip();
            if (in.at_end()) {
                // Errors return no words, so the caller never sees half a list.
                return {DosSplitStatus::illegal_escape, {}};
            }
            Unit u = in.take();
            if (u.code == 'n') {
                u.code = '\n';
            } else if (u.code == 't') {
                u.code = '\t';
            }
            word.push_back(u);
            continue;
        }
        Unit u = in.take();
        u.active = quote == 0 && !literal && u.length == 1;
        word.push_back(u);
    }
    if (quote != 0) {
        return {DosSplitStatus::unmatched_quote, {}};
    }
    if (in_word) {
        words.push_back(std::move(word));
    }

    DosSplit result;
    // Words keep the order they were typed in; sorting applies only among the matches of one word.
    for (const Word& w : words) {
        expand(w, list, options.lead_byte, result.words);
    }
    return result;
}

// The views are of string literals and stay valid; ok gives an empty one.
std::string_view dos_split_message(DosSplitStatus status) {
    switch (status) {
    case DosSplitStatus::unmatched_quote:
        return "Unmached quote";
    case DosSplitStatus::illegal_escape:
        return "Illegal escape";
    case DosSplitStatus::ok:
        break;
    }
    return {};
}

} // namespace ogt::platform
