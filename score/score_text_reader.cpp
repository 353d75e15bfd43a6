#include "score/score_text_reader.hpp"

#include "common/byte_stream.hpp"
#include "common/shift_jis.hpp"
#include "score/mlo.hpp"
#include "score/score_text.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

namespace ogt::score {

namespace {

using Parts = std::array<std::string, PART_COUNT>;

std::string_view view_of(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::string prefix_of(std::size_t n) {
    return "(t" + std::to_string(n) + ") ";
}

std::string quoted(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 2);
    out.push_back('"');
    out.append(s);
    out.push_back('"');
    return out;
}

// The writer's text of an empty score, cut into the opening lines (up to the first part) and
// the two group lines.
struct Frame {
    std::string head;
    std::string group_line_1;
    std::string group_line_2;
};

const Frame& frame() {
    static const Frame f = [] {
        const std::string empty = build_score_text(MloScore{});
        Frame out;
        out.head = empty.substr(0, empty.find("(t1)"));
        const std::size_t first = out.head.find(LINE_END) + LINE_END.size();
        const std::size_t second = out.head.find(LINE_END, first) + LINE_END.size();
        out.group_line_1 = out.head.substr(first, second - first - LINE_END.size());
        out.group_line_2 = out.head.substr(second, out.head.find(LINE_END, second) - second);
        return out;
    }();
    return f;
}

constexpr std::string_view CLOSING = "(p)";

// One line of the text: its bytes without the line end, the line end as it stands ("\r\n",
// "\n", or nothing for a last line without one), and where the next line starts.
struct Line {
    std::string_view text;
    std::string_view end;
    std::size_t next;
};

class Lines {
public:
    explicit Lines(std::string_view text) : text_(text) {}

    bool at_end() const { return pos_ >= text_.size(); }
    // The number of the line that next() gives.
    std::size_t number() const { return taken_ + 1; }
    std::size_t bytes_left() const { return text_.size() - pos_; }

    std::optional<Line> peek() const {
        if (at_end()) {
            return std::nullopt;
        }
        return line_at(pos_);
    }

    Line next() {
        const Line line = line_at(pos_);
        pos_ = line.next;
        ++taken_;
        return line;
    }

private:
    Line line_at(std::size_t pos) const {
        const void* lf = std::memchr(text_.data() + pos, '\n', text_.size() - pos);
        if (lf == nullptr) {
            return {text_.substr(pos), {}, text_.size()};
        }
        const auto stop = static_cast<std::size_t>(static_cast<const char*>(lf) - text_.data());
        std::size_t text_stop = stop;
        if (text_stop > pos && text_[text_stop - 1] == '\r') {
            --text_stop;
        }
        return {text_.substr(pos, text_stop - pos), text_.substr(text_stop, stop + 1 - text_stop),
                stop + 1};
    }

    std::string_view text_;
    std::size_t pos_ = 0;
    std::size_t taken_ = 0;
};

// The part number of a line that opens a part line: "(tN) " and its text, or "(tN)" alone
// (an editor that drops blanks at line ends leaves that of an empty part). 0 for any other.
std::size_t part_number_of(std::string_view line) {
    if (line.size() < 4 || line.substr(0, 2) != "(t" || line[2] < '1' ||
        line[2] > static_cast<char>('0' + PART_COUNT) || line[3] != ')') {
        return 0;
    }
    if (line.size() > 4 && line[4] != ' ') {
        return 0;
    }
    return static_cast<std::size_t>(line[2] - '0');
}

std::string_view part_line_text(std::string_view line) {
    return line.size() > 5 ? line.substr(5) : std::string_view{};
}

// An empty line in front of this line ends part n: the line opens another part or closes the
// score. In front of a "(tN) " line of part n itself the empty line is a line end of the part,
// as the writer makes it when a part's line end stands right before a break.
bool ends_part(const std::optional<Line>& line, std::size_t n) {
    if (!line) {
        return true; // the end of the text: what is missing is said after the part
    }
    const std::size_t number = part_number_of(line->text);
    return (number != 0 && number != n) || line->text == CLOSING;
}

std::string too_long(std::size_t n) {
    return "part " + std::to_string(n) + " is longer than " + std::to_string(MAX_PART_LENGTH) +
           " bytes, the most an MLO score holds";
}

using MaybeError = std::optional<ScoreTextError>;

// "(i)", the two group lines (a changed one is warned about, not kept) and the empty line
// behind them.
MaybeError read_opening(Lines& lines, std::vector<ScoreTextWarning>& warnings) {
    const Frame& f = frame();
    if (lines.at_end() || lines.next().text != "(i)") {
        return ScoreTextError{1, "expected the opening line \"(i)\""};
    }
    const std::string* const groups[] = {&f.group_line_1, &f.group_line_2};
    for (const std::string* expected : groups) {
        const std::size_t number = lines.number();
        if (lines.at_end()) {
            return ScoreTextError{number, "expected the group line " + quoted(*expected)};
        }
        const Line line = lines.next();
        if (line.text.empty() || part_number_of(line.text) != 0) {
            return ScoreTextError{number, "expected the group line " + quoted(*expected)};
        }
        if (line.text != *expected) {
            warnings.push_back(
                {number, "the group line differs from " + quoted(*expected) +
                             "; an MLO score holds no group values, so the change is not kept"});
        }
    }
    const std::size_t gap_number = lines.number();
    if (lines.at_end() || !lines.next().text.empty()) {
        return ScoreTextError{gap_number, "expected an empty line after the group lines"};
    }
    return std::nullopt;
}

// Why `first`, part `found`'s opening line (0: none), does not open part n.
std::string not_part_message(std::size_t n, std::size_t found, std::string_view first) {
    const std::string expected = quoted(prefix_of(n));
    if (found != 0 && found < n) {
        return "part " + std::to_string(found) + " again: expected " + expected + " (part " +
               std::to_string(n) + ")";
    }
    if (found > n) {
        return "part " + std::to_string(n) + " is missing: expected " + expected + ", found " +
               quoted(prefix_of(found));
    }
    if (first == CLOSING) {
        return "part " + std::to_string(n) + " is missing: expected " + expected +
               ", found the closing line \"(p)\"";
    }
    return "expected " + expected + " (part " + std::to_string(n) + ")";
}

// Part n, from its first "(tN) " line to the empty line that ends it. Every "(tN) " line of
// the part is joined to the line before it without a line end between them; every other line
// of the part, and an empty line that is not followed by the first line of another part or by
// "(p)", belongs to the part with the line end in front of it.
MaybeError read_part(Lines& lines, std::size_t n, std::string& part) {
    const std::size_t first_number = lines.number();
    if (lines.at_end()) {
        return ScoreTextError{first_number, "the text ends before part " + std::to_string(n) +
                                                ": expected " + quoted(prefix_of(n))};
    }
    const Line first = lines.next();
    const std::size_t found = part_number_of(first.text);
    if (found != n) {
        return ScoreTextError{first_number, not_part_message(n, found, first.text)};
    }
    // Room for the rest of the text, up to the limit: pages never written are never used, and
    // the part grows without a copy.
    part.reserve(std::min<std::size_t>(first.text.size() + lines.bytes_left(),
                                       std::size_t{MAX_PART_LENGTH} + 1));
    part.assign(part_line_text(first.text));
    std::string_view pending_end = first.end;
    if (part.size() > MAX_PART_LENGTH) {
        return ScoreTextError{first_number, too_long(n)};
    }
    for (;;) {
        const std::size_t number = lines.number();
        if (lines.at_end()) {
            return ScoreTextError{
                number, "the text ends inside part " + std::to_string(n) +
                            ": expected an empty line and then " +
                            (n < PART_COUNT ? quoted(prefix_of(n + 1)) : std::string("\"(p)\""))};
        }
        const Line line = lines.next();
        const std::size_t other = part_number_of(line.text);
        if (other == n) {
            part.append(part_line_text(line.text));
        } else if (other != 0) {
            return ScoreTextError{number, "expected an empty line to end part " +
                                              std::to_string(n) + " before " +
                                              quoted(prefix_of(other))};
        } else if (line.text.empty() && ends_part(lines.peek(), n)) {
            return std::nullopt;
        } else {
            part.append(pending_end);
            part.append(line.text);
        }
        pending_end = line.end;
        if (part.size() > MAX_PART_LENGTH) {
            return ScoreTextError{number, too_long(n)};
        }
    }
}

// "(p)" after part 8, and nothing behind it but empty lines.
MaybeError read_closing(Lines& lines) {
    const std::size_t closing_number = lines.number();
    if (lines.at_end()) {
        return ScoreTextError{closing_number, "the text ends after part 8: expected \"(p)\""};
    }
    const Line closing = lines.next();
    if (closing.text != CLOSING) {
        return ScoreTextError{closing_number,
                              "expected the closing line \"(p)\" after part 8, found " +
                                  quoted(prefix_of(part_number_of(closing.text)))};
    }
    while (!lines.at_end()) {
        const std::size_t number = lines.number();
        if (!lines.next().text.empty()) {
            return ScoreTextError{number, "text after the closing line \"(p)\""};
        }
    }
    return std::nullopt;
}

// The reading by lines, the one that edited texts get: the opening lines, the eight parts
// (see read_part) and the closing line.
std::variant<ScoreTextReading, ScoreTextError> read_by_lines(std::string_view text) {
    ScoreTextReading reading;
    Lines lines(text);
    if (MaybeError e = read_opening(lines, reading.warnings)) {
        return *e;
    }
    for (std::size_t n = 1; n <= PART_COUNT; ++n) {
        if (MaybeError e = read_part(lines, n, reading.parts[n - 1])) {
            return *e;
        }
    }
    if (MaybeError e = read_closing(lines)) {
        return *e;
    }
    return reading;
}

// Compares what is written to it with `expected`, from its start.
class CompareSink final : public ByteSink {
public:
    explicit CompareSink(std::string_view expected) : expected_(expected) {}
    bool write(const std::uint8_t* src, std::size_t n) override {
        if (n > expected_.size() - at_ || std::memcmp(expected_.data() + at_, src, n) != 0) {
            return false;
        }
        at_ += n;
        return true;
    }
    bool whole() const { return at_ == expected_.size(); }

private:
    std::string_view expected_;
    std::size_t at_ = 0;
};

bool writes_back(const Parts& parts, std::string_view text) {
    MloScore score;
    for (std::size_t n = 0; n < PART_COUNT; ++n) {
        score.part_texts[n] = parts[n];
    }
    CompareSink sink(text);
    return write_score_text(score, sink) && sink.whole();
}

// A line feed at `i` behind which a line of part n starts, as the reading by lines sees it.
bool opens_part_line(std::string_view lines, std::size_t i, std::size_t n) {
    if (lines[i] != '\n') {
        return false;
    }
    const std::size_t stop = lines.find('\n', i + 1);
    std::string_view line =
        lines.substr(i + 1, stop == std::string_view::npos ? stop : stop - i - 1);
    if (!line.empty() && line.back() == '\r' && stop != std::string_view::npos) {
        line.remove_suffix(1);
    }
    return part_number_of(line) == n;
}

// The part text that the writer breaks into `lines` (the part's lines from behind its first
// "(tN) " to the line end of its last line, excluded), if the writer made them. Each
// "\r\n(tN) " is decided the way the writer would have made it: it is a break only where the
// writer breaks, at the first break letter from the rest's 100th byte on that is not behind
// "&" nor the second byte of a Shift-JIS pair, and only while the rest is 120 bytes or more.
// Any other such run is bytes of the part. The caller checks the result by writing it again.
// `kept` gets the offset in `lines` of each line kept as bytes of the part that the reading by
// lines would join to the line before.
std::string undo_breaks(std::string_view lines, std::size_t n, std::vector<std::size_t>& kept) {
    const std::string separator = std::string(LINE_END) + prefix_of(n);
    std::string part;
    part.reserve(lines.size());
    std::size_t start = 0;       // where the current rest starts in `part`
    bool second_byte = false;    // the next byte would pair with a lead byte in front of it
    bool passed_a_break = false; // a break position of the rest went by unbroken
    const auto break_position = [&](std::size_t at, unsigned char c) {
        return at - start >= FIRST_BREAK_POSITION - 1 && is_break_letter(c) &&
               part[at - 1] != BREAK_BLOCKER && !second_byte;
    };
    std::size_t i = 0;
    while (i < lines.size()) {
        if (!passed_a_break && lines.compare(i, separator.size(), separator) == 0 &&
            i + separator.size() < lines.size()) {
            const std::size_t at = part.size();
            const auto next = static_cast<unsigned char>(lines[i + separator.size()]);
            // Taken as bytes of the part, the rest would be long enough to break, and the
            // writer would have broken it in front of `next`: so the run is a break.
            if (break_position(at, next) && (at - start) + (lines.size() - i) >= BREAK_THRESHOLD) {
                start = at;
                second_byte = false;
                i += separator.size();
                continue;
            }
        }
        if (opens_part_line(lines, i, n)) {
            kept.push_back(i + 1);
        }
        const auto c = static_cast<unsigned char>(lines[i]);
        if (!passed_a_break && break_position(part.size(), c)) {
            passed_a_break = true;
        }
        part.push_back(static_cast<char>(c));
        second_byte = is_shift_jis_lead(c) && !second_byte;
        ++i;
    }
    return part;
}

// Finds part texts that the writer turns into exactly `text`, for a text whose parts hold
// runs of bytes that look like the text's own lines: an empty line and a "(tN) " line inside
// a part, or "\r\n(tN) " that is not a break. Each part may end at any empty line in front of
// the next part's first line; the first such split whose every part the writer gives back is
// taken. The work is bounded, so a hostile text cannot make it run long.
class ExactReader {
public:
    explicit ExactReader(std::string_view text)
        : text_(text), budget_(4 * text.size() + (std::size_t{1} << 20)) {}

    std::optional<ScoreTextReading> read() {
        const std::string& head = frame().head;
        if (text_.substr(0, head.size()) != head) {
            return std::nullopt;
        }
        if (!read_part(1, head.size())) {
            return std::nullopt;
        }
        // Offsets of the lines to warn about, in text order, then numbered in one pass.
        std::vector<std::pair<std::size_t, std::string>> notes;
        for (std::size_t n = 1; n <= PART_COUNT; ++n) {
            for (const std::size_t at : kept_[n - 1]) { // `at`: the line's first byte
                notes.emplace_back(at, "this " + quoted(prefix_of(n)) +
                                           " line is read as bytes of part " + std::to_string(n) +
                                           " with the line end in front of it, as PELTRANS "
                                           "breaks no line there; join the two lines to make "
                                           "them one");
            }
            for (const std::size_t at : skipped_[n - 1]) {
                notes.emplace_back(at, "this " + quoted(prefix_of(n + 1)) +
                                           " line and the empty line in front of it are read as "
                                           "bytes of part " +
                                           std::to_string(n));
            }
        }
        std::sort(notes.begin(), notes.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        ScoreTextReading reading{parts_, {}};
        std::size_t line = 1;
        std::size_t counted = 0;
        for (auto& [at, message] : notes) {
            line += static_cast<std::size_t>(
                std::count(text_.begin() + static_cast<std::ptrdiff_t>(counted),
                           text_.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
            counted = at;
            reading.warnings.push_back({line, std::move(message)});
        }
        return reading;
    }

private:
    bool read_part(std::size_t n, std::size_t pos) {
        const std::string prefix = prefix_of(n);
        if (text_.compare(pos, prefix.size(), prefix) != 0 || failed_.count({n, pos}) != 0) {
            return false;
        }
        const std::size_t body = pos + prefix.size();
        const std::string part_end = std::string(LINE_END) + std::string(LINE_END);
        if (n == PART_COUNT) {
            const std::string tail = part_end + std::string(CLOSING) + std::string(LINE_END);
            return text_.size() >= body + tail.size() &&
                   text_.substr(text_.size() - tail.size()) == tail &&
                   try_part(n, pos, text_.size() - tail.size() + part_end.size());
        }
        const std::string boundary = part_end + prefix_of(n + 1);
        std::vector<std::size_t> skipped; // boundaries passed over, taken as bytes of the part
        for (std::size_t at = text_.find(boundary, body); at != std::string_view::npos;
             at = text_.find(boundary, at + 1)) {
            const std::size_t next = at + part_end.size();
            if (try_part(n, pos, next) && read_part(n + 1, next)) {
                skipped_[n - 1] = skipped;
                return true;
            }
            skipped.push_back(next);
            if (budget_ == 0) {
                return false;
            }
        }
        failed_.insert({n, pos});
        return false;
    }

    // Part n taken as the bytes from `pos` to `next`: true if the writer gives them back.
    bool try_part(std::size_t n, std::size_t pos, std::size_t next) {
        const std::size_t size = next - pos;
        if (size > budget_) {
            budget_ = 0;
            return false;
        }
        budget_ -= size;
        const std::size_t body = pos + prefix_of(n).size();
        const std::size_t body_end = next - 2 * LINE_END.size();
        std::vector<std::size_t> kept;
        std::string part = undo_breaks(text_.substr(body, body_end - body), n, kept);
        if (part.size() > MAX_PART_LENGTH) {
            return false;
        }
        std::string written;
        written.reserve(size);
        append_part_lines(written, n, part);
        if (written != text_.substr(pos, size)) {
            return false;
        }
        parts_[n - 1] = std::move(part);
        kept_[n - 1].clear();
        for (const std::size_t at : kept) {
            kept_[n - 1].push_back(body + at);
        }
        return true;
    }

    std::string_view text_;
    std::size_t budget_;
    Parts parts_;
    std::array<std::vector<std::size_t>, PART_COUNT> kept_;
    std::array<std::vector<std::size_t>, PART_COUNT> skipped_;
    std::set<std::pair<std::size_t, std::size_t>> failed_;
};

} // namespace

std::variant<ScoreTextReading, ScoreTextError> read_score_text(std::span<const std::uint8_t> text) {
    const std::string_view t = view_of(text);
    auto by_lines = read_by_lines(t);
    const auto* reading = std::get_if<ScoreTextReading>(&by_lines);
    if (reading == nullptr || !reading->warnings.empty() || writes_back(reading->parts, t)) {
        return by_lines;
    }
    // Read by lines, the text does not come back. Either it was edited, or the writer made it
    // from parts whose bytes look like its lines; in that case those parts are what it holds.
    if (auto exact = ExactReader(t).read()) {
        return std::move(*exact);
    }
    return by_lines;
}

} // namespace ogt::score
