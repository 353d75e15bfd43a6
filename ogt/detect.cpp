#include "ogt/detect.hpp"

#include "common/byte_stream.hpp"
#include "lzss/lzss.hpp"
#include "score/mlo.hpp"
#include "score/score_text.hpp"

#include <algorithm>
#include <array>
#include <cstdio>

namespace ogt::cli {

namespace {

// Bytes a music macro text, a score text or a name plausibly holds: printable ASCII, blanks,
// tab, CR, LF and the bytes of Shift-JIS characters.
constexpr bool is_text_byte(std::uint8_t c) {
    return (c >= 0x20 && c < 0x7F) || c == '\t' || c == '\r' || c == '\n' || c >= 0x81;
}

// The same as a table, for the counts over long spans: no branch per byte.
constexpr std::array<std::uint8_t, 256> TEXT_BYTE = [] {
    std::array<std::uint8_t, 256> t{};
    for (std::size_t c = 0; c < t.size(); ++c) {
        t[c] = is_text_byte(static_cast<std::uint8_t>(c)) ? 1 : 0;
    }
    return t;
}();

std::size_t count_text(std::span<const std::uint8_t> bytes) {
    std::size_t n = 0;
    for (const std::uint8_t c : bytes) {
        n += TEXT_BYTE[c];
    }
    return n;
}

constexpr std::size_t WINDOWS = 64;
constexpr std::size_t WINDOW = 16 << 10;

// The share of text bytes; a large span is judged on 64 windows spread over it, so that a
// check stays cheap beside the decoding it follows.
double text_share(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) {
        return 1.0;
    }
    std::size_t text = 0;
    std::size_t seen = 0;
    const auto count = [&](std::span<const std::uint8_t> part) {
        text += count_text(part);
        seen += part.size();
    };
    if (bytes.size() <= WINDOWS * WINDOW) {
        count(bytes);
    } else {
        const std::size_t step = bytes.size() / WINDOWS;
        for (std::size_t w = 0; w < WINDOWS; ++w) {
            count(bytes.subspan(w * step, WINDOW));
        }
    }
    return static_cast<double>(text) / static_cast<double>(seen);
}

bool is_plain_name(const std::string& name) {
    return std::all_of(name.begin(), name.end(), [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return c >= 0x20 && c != 0x7F;
    });
}

std::string plural(std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

using Ranges = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

// The member ranges, sorted, overlap when one starts before the one before it ends.
bool any_overlap(Ranges ranges) {
    std::sort(ranges.begin(), ranges.end());
    for (std::size_t i = 1; i < ranges.size(); ++i) {
        if (ranges[i].first < ranges[i - 1].second) {
            return true;
        }
    }
    return false;
}

// How many bytes of [begin, end) the ranges cover, each byte once.
std::uint64_t covered(Ranges ranges, std::uint64_t begin, std::uint64_t end) {
    std::sort(ranges.begin(), ranges.end());
    std::uint64_t total = 0;
    std::uint64_t reached = begin;
    for (const auto& [from, to] : ranges) {
        const std::uint64_t a = std::max(from, reached);
        const std::uint64_t b = std::min(to, end);
        if (b > a) {
            total += b - a;
            reached = b;
        }
    }
    return total;
}

// Members of a real archive fill the bytes that its directory leaves; a chance reading of
// other bytes covers little of them.
Confidence by_coverage(std::uint64_t covered_bytes, std::uint64_t area) {
    const double share =
        area == 0 ? 1.0 : static_cast<double>(covered_bytes) / static_cast<double>(area);
    return share >= 0.9 ? Confidence::high : share >= 0.5 ? Confidence::medium : Confidence::low;
}

std::string percent(std::uint64_t part, std::uint64_t whole) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.0f%%",
                  whole == 0 ? 100.0
                             : 100.0 * static_cast<double>(part) / static_cast<double>(whole));
    return buf;
}

std::optional<Candidate> check_archive(Format format, const Sample& bytes) {
    const ArchiveListing listing = read_archive(format, bytes);
    if (!listing.error.empty() || listing.members.empty()) {
        return std::nullopt;
    }
    std::size_t inside = 0;
    std::size_t good_names = 0;
    std::size_t after_directory = 0;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
    for (const ArchiveMember& m : listing.members) {
        if (m.problem == MemberProblem::bad_fields || m.problem == MemberProblem::zero_size) {
            continue;
        }
        if (m.offset + m.length <= bytes.size()) {
            ++inside;
        }
        if (m.problem != MemberProblem::unsafe_name && is_plain_name(m.name)) {
            ++good_names;
        }
        if (m.in_data_area) {
            ++after_directory;
        }
        if (m.length != 0) {
            ranges.emplace_back(m.offset, m.offset + m.length);
        }
    }
    const std::size_t n = listing.members.size();
    const bool all_inside = inside == n;
    const bool all_named = good_names == n;
    const bool overlap = any_overlap(ranges);
    const bool apart = after_directory == n;
    std::string evidence = plural(n, "member", "members");
    evidence += all_inside ? ", all inside the file"
                           : ", " + std::to_string(n - inside) + " not inside the file";
    if (!all_named) {
        evidence += ", " + std::to_string(n - good_names) + " with unusable names";
    }
    evidence += overlap ? ", some overlapping" : ", no two overlapping";
    const std::uint64_t area_begin = listing.data_begin;
    const std::uint64_t area_end = listing.data_end;
    const std::uint64_t area = area_end > area_begin ? area_end - area_begin : 0;
    const std::uint64_t filled = covered(ranges, area_begin, area_end);
    evidence += ", members filling " + percent(filled, area) + " of the data area";
    const Confidence coverage = by_coverage(filled, area);
    const auto capped = [coverage](Confidence c) { return std::min(c, coverage); };
    if (format == Format::trailing) {
        const std::uint64_t rest = listing.bytes_after_directory;
        evidence += apart ? ", data between the header and the directory"
                          : ", data not all between the header and the directory";
        evidence += rest == 0 ? ", the directory fills the file to its end"
                              : ", " + std::to_string(rest) + " bytes after the last whole entry";
        if (!all_inside || !all_named || inside == 0) {
            return Candidate{format, Confidence::low, evidence};
        }
        return Candidate{
            format, capped(rest == 0 && apart && !overlap ? Confidence::high : Confidence::medium),
            evidence};
    }
    const bool whole_directory = listing.whole_directory;
    evidence += apart ? ", data after the directory" : ", data inside the directory";
    evidence += whole_directory ? ", ended by " + describe_end(listing)
                                : ", the file ends inside the 255-slot directory";
    // The directory is a fixed table: a member over it, or a file too short to hold it, is
    // far more likely a chance reading than an archive.
    if (!all_inside || !all_named || !apart || !whole_directory) {
        return Candidate{format, Confidence::low, evidence};
    }
    // A walk that ended as archives end their table, or a chance reading (see SlotBid).
    if (!listing.proper_end) {
        return Candidate{format, Confidence::low, evidence};
    }
    return Candidate{format, capped(overlap ? Confidence::medium : Confidence::high), evidence};
}

std::optional<Candidate> check_mlo(const Sample& sample) {
    const std::span<const std::uint8_t> bytes = sample.head();
    const std::optional<PartTable> table = read_part_table(bytes);
    if (!table || table->score_length > sample.size()) {
        return std::nullopt;
    }
    bool zero_bytes = true;
    std::size_t non_empty = 0;
    for (std::size_t n = 0; n < score::PART_COUNT; ++n) {
        zero_bytes = zero_bytes && bytes[n * score::LENGTH_FIELD_SIZE] == 0;
        non_empty += table->lengths[n] != 0 ? 1 : 0;
    }
    // The parts of a score longer than the sample's head are judged on the part it holds.
    const std::uint64_t parts_length = table->score_length - score::LENGTH_TABLE_SIZE;
    const auto parts = bytes.subspan(score::LENGTH_TABLE_SIZE,
                                     static_cast<std::size_t>(std::min<std::uint64_t>(
                                         parts_length, bytes.size() - score::LENGTH_TABLE_SIZE)));
    const double share = text_share(parts);
    const std::uint64_t after = sample.size() - table->score_length;
    std::string evidence = "eight part lengths adding up to " +
                           std::to_string(table->score_length - score::LENGTH_TABLE_SIZE) +
                           " bytes, " + plural(non_empty, "part", "parts") + " not empty";
    evidence += after == 0 ? ", nothing after the last part"
                           : ", " + std::to_string(after) + " bytes after the last part";
    evidence += zero_bytes ? ", unused length bytes all 0" : ", unused length bytes not all 0";
    char buf[64];
    std::snprintf(buf, sizeof buf, ", %.0f%% of the parts text", share * 100.0);
    evidence += buf;
    // A few bytes of text behind a table of zeros, or a score that is a small part of its
    // file, are what chance readings look like.
    if (non_empty == 0 || share < 0.9 || parts_length < 16 || after > parts_length) {
        return Candidate{Format::mlo, Confidence::low, evidence};
    }
    const bool exact = after == 0 && zero_bytes && share >= 0.98;
    return Candidate{Format::mlo, exact ? Confidence::high : Confidence::medium, evidence};
}

// The fixed lines come from the writer itself: the score text of eight empty parts.
struct ScoreTextFrame {
    std::vector<std::string> opening; // the lines up to the first part line, without line ends
    std::string closing;              // "(p)"
};

const ScoreTextFrame& score_text_frame() {
    static const ScoreTextFrame frame = [] {
        const std::string empty = score::build_score_text(score::MloScore{});
        ScoreTextFrame f;
        std::string first_part;
        score::append_part_lines(first_part, 1, "");
        const std::string_view opening =
            std::string_view(empty).substr(0, empty.find(first_part.substr(0, 4)));
        for (std::size_t at = 0; at < opening.size();) {
            const std::size_t end = opening.find(score::LINE_END, at);
            f.opening.emplace_back(opening.substr(at, end - at));
            at = end + score::LINE_END.size();
        }
        std::string last_part;
        score::append_part_lines(last_part, score::PART_COUNT, "");
        const std::string closing = empty.substr(empty.rfind(last_part) + last_part.size());
        f.closing = closing.substr(0, closing.find(score::LINE_END));
        return f;
    }();
    return frame;
}

// The line at `at` without its line end (LF, or CR LF), and where the next one begins.
std::pair<std::string_view, std::size_t> line_at(std::string_view text, std::size_t at) {
    const std::size_t lf = text.find('\n', at);
    const std::size_t end = lf == std::string_view::npos ? text.size() : lf;
    std::string_view line = text.substr(at, end - at);
    if (line.ends_with('\r')) {
        line.remove_suffix(1);
    }
    return {line, lf == std::string_view::npos ? text.size() : lf + 1};
}

// Every text that `ogt mlo` reads back is recognised: CR LF or LF line ends, part lines with
// or without the blank behind "(tN)", a UTF-8 byte-order mark in front (which the music
// commands read past).
std::optional<Candidate> check_score_text(const Sample& sample) {
    const std::span<const std::uint8_t> bytes = sample.head();
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    const bool bom = text.starts_with("\xEF\xBB\xBF");
    if (bom) {
        text.remove_prefix(3);
    }
    const ScoreTextFrame& frame = score_text_frame();
    // "(i)", two group lines and an empty line; the group lines may have been edited.
    std::size_t pos = 0;
    bool same_groups = true;
    for (std::size_t i = 0; i < frame.opening.size(); ++i) {
        const auto [line, next] = line_at(text, pos);
        const bool group = i == 1 || i == 2;
        if (group ? !line.starts_with("(m") : line != frame.opening[i]) {
            return std::nullopt;
        }
        same_groups = same_groups && line == frame.opening[i];
        pos = next;
    }
    const bool crlf = pos >= 2 && text[pos - 2] == '\r';
    // Every part's first line, in order: "(tN) ..." or "(tN)" alone.
    std::size_t parts_found = 0;
    for (std::size_t n = 1; n <= score::PART_COUNT; ++n) {
        const std::string prefix = "(t" + std::to_string(n) + ")";
        std::size_t at = pos;
        bool found = false;
        while ((at = text.find(prefix, at)) != std::string_view::npos) {
            const bool line_start = at == 0 || text[at - 1] == '\n';
            const std::size_t after = at + prefix.size();
            const bool ends_well = after == text.size() || text[after] == ' ' ||
                                   text[after] == '\r' || text[after] == '\n';
            if (line_start && ends_well) {
                found = true;
                break;
            }
            at = after;
        }
        if (!found) {
            break;
        }
        ++parts_found;
        pos = at + prefix.size();
    }
    // "(p)", then at most empty lines; the end of a text longer than the sample's head is in
    // its last bytes.
    const std::span<const std::uint8_t> end = sample.end_bytes();
    std::string_view rest =
        sample.whole() ? text.substr(pos)
                       : std::string_view(reinterpret_cast<const char*>(end.data()), end.size());
    while (!rest.empty() && (rest.back() == '\n' || rest.back() == '\r')) {
        rest.remove_suffix(1);
    }
    const bool closed = rest.ends_with("\n" + frame.closing);
    std::string evidence = std::string(same_groups ? "the opening lines"
                                                   : "the opening lines "
                                                     "(group lines edited)") +
                           ", " + std::to_string(parts_found) + " of 8 parts in order" +
                           (closed ? ", the closing line" : ", no closing line at the end") +
                           (crlf ? ", CR LF line ends" : ", LF line ends");
    if (bom) {
        evidence += ", a UTF-8 byte-order mark in front";
    }
    const Confidence c =
        parts_found == score::PART_COUNT && closed ? Confidence::high : Confidence::medium;
    return Candidate{Format::score_text, c, evidence};
}

// Whether `bytes` hold `text` at `at`, byte for byte.
bool holds_at(std::span<const std::uint8_t> bytes, std::size_t at, std::string_view text) {
    return at <= bytes.size() && bytes.size() - at >= text.size() &&
           std::equal(text.begin(), text.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at),
                      [](char t, std::uint8_t b) { return static_cast<std::uint8_t>(t) == b; });
}

std::uint32_t read_be32(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) << 24 | static_cast<std::uint32_t>(b[at + 1]) << 16 |
           static_cast<std::uint32_t>(b[at + 2]) << 8 | b[at + 3];
}

// A Standard MIDI File: the "MThd" chunk of six bytes (format 0 to 2, the track count, the
// time division), then chunks of a four-letter type and a length, the tracks "MTrk".
std::optional<Candidate> check_midi(const Sample& sample) {
    const std::span<const std::uint8_t> bytes = sample.head();
    constexpr std::string_view HEADER("MThd\0\0\0\x06", 8);
    if (bytes.size() < 14 || !holds_at(bytes, 0, HEADER)) {
        return std::nullopt;
    }
    const unsigned format = static_cast<unsigned>(bytes[8]) << 8 | bytes[9];
    const unsigned tracks = static_cast<unsigned>(bytes[10]) << 8 | bytes[11];
    const bool division = bytes[12] != 0 || bytes[13] != 0;
    std::size_t found = 0;
    bool chunks_fit = true;
    std::uint64_t at = 14;
    while (at + 8 <= bytes.size()) {
        const std::uint64_t end = at + 8 + read_be32(bytes, static_cast<std::size_t>(at + 4));
        found += holds_at(bytes, static_cast<std::size_t>(at), "MTrk") ? 1 : 0;
        if (end > sample.size()) {
            chunks_fit = false;
            break;
        }
        at = end;
    }
    // The chunks of a file longer than the sample are walked as far as its head holds them.
    const bool walked = chunks_fit && (at == sample.size() || !sample.whole());
    std::string evidence =
        "the MThd header, format " + std::to_string(format) + ", " +
        plural(tracks, "track", "tracks") + ", " + plural(found, "MTrk chunk", "MTrk chunks") +
        (walked ? ", every chunk inside the file" : ", chunks that do not end with the file");
    if (format > 2 || tracks == 0 || !division || found == 0) {
        return Candidate{Format::midi, Confidence::low, evidence};
    }
    const bool exact = walked && sample.whole() && found == tracks;
    return Candidate{Format::midi, exact ? Confidence::high : Confidence::medium, evidence};
}

// A PNG image: its eight-byte signature, then the IHDR chunk of 13 bytes.
std::optional<Candidate> check_png(const Sample& sample) {
    const std::span<const std::uint8_t> bytes = sample.head();
    constexpr std::string_view SIGNATURE = "\x89PNG\r\n\x1a\n";
    if (!holds_at(bytes, 0, SIGNATURE)) {
        return std::nullopt;
    }
    constexpr std::string_view IHDR("\0\0\0\x0dIHDR", 8);
    const bool header = bytes.size() >= 16 + 13 && holds_at(bytes, SIGNATURE.size(), IHDR);
    return Candidate{Format::png, header ? Confidence::high : Confidence::medium,
                     header ? "the PNG signature, then its IHDR chunk"
                            : "the PNG signature, without an IHDR chunk behind it"};
}

class CountingSink final : public ByteSink {
public:
    explicit CountingSink(std::vector<std::uint8_t>& head) : head_(head) {}
    bool write(const std::uint8_t* src, std::size_t n) override {
        const std::size_t keep = std::min(n, HEAD_SIZE - std::min(HEAD_SIZE, head_.size()));
        head_.insert(head_.end(), src, src + keep);
        total_ += n;
        return true;
    }
    std::uint64_t total() const { return total_; }
    static constexpr std::size_t HEAD_SIZE = 1 << 20;

private:
    std::vector<std::uint8_t>& head_;
    std::uint64_t total_ = 0;
};

// Nearly any bytes decode: only what they decode to can make a packed stream plausible.
// Archives and scores are judged on their whole bytes, so only when `whole` is true.
std::optional<Candidate> judge_decoded(std::string evidence, double packed_text,
                                       std::span<const std::uint8_t> decoded_head,
                                       std::uint64_t decoded_size, bool whole) {
    for (const Format inner :
         {Format::slot26, Format::slot28, Format::trailing, Format::mlo, Format::score_text}) {
        if (!whole && inner != Format::score_text) {
            continue;
        }
        const std::optional<Candidate> c = check_format(inner, decoded_head);
        if (c && c->confidence != Confidence::low) {
            evidence += ", which reads as ";
            evidence += format_title(inner);
            return Candidate{Format::lzss, c->confidence, evidence};
        }
    }
    const double share = text_share(decoded_head);
    char buf[48];
    std::snprintf(buf, sizeof buf, ", %.0f%% of them text", share * 100.0);
    evidence += buf;
    // Packed text has flag bytes among its literals; text that decodes to text is not packed.
    if (share >= 0.95 && decoded_size >= 16 && packed_text < 0.95) {
        return Candidate{Format::lzss, Confidence::medium, evidence};
    }
    return Candidate{Format::lzss, Confidence::low, evidence + ", contents not recognised"};
}

// A stream longer than the sample: its end, and so whether it ends inside a reference and
// what it decodes to in all, is not known; its first bytes are judged by what they give.
std::optional<Candidate> check_lzss_head(const Sample& packed,
                                         std::span<const std::uint8_t> decoded_head,
                                         std::uint64_t decoded) {
    if (decoded == 0) {
        return std::nullopt;
    }
    char buf[128];
    std::snprintf(buf, sizeof buf, "its first %zu bytes decode to %llu bytes (%.1fx)",
                  packed.head().size(), static_cast<unsigned long long>(decoded),
                  static_cast<double>(decoded) / static_cast<double>(packed.head().size()));
    return judge_decoded(buf, text_share(packed.head()), decoded_head, decoded, false);
}

} // namespace

std::string_view confidence_name(Confidence c) {
    switch (c) {
    case Confidence::low:
        return "low";
    case Confidence::medium:
        return "medium";
    case Confidence::high:
        return "high";
    }
    return {};
}

TextTally::TextTally(std::uint64_t size) : size_(size) {}

void TextTally::add(std::span<const std::uint8_t> bytes) {
    const auto count = [&](std::span<const std::uint8_t> part) {
        text_ += count_text(part);
        seen_ += part.size();
    };
    const std::uint64_t start = position_;
    position_ += bytes.size();
    if (size_ <= WINDOWS * WINDOW) {
        count(bytes);
        return;
    }
    // The windows text_share() looks at: WINDOW bytes from each multiple of size / WINDOWS.
    const std::uint64_t step = size_ / WINDOWS;
    for (std::uint64_t w = start / step; w < WINDOWS && w * step < position_; ++w) {
        const std::uint64_t from = std::max(start, w * step);
        const std::uint64_t to = std::min(position_, w * step + WINDOW);
        if (from < to) {
            count(bytes.subspan(static_cast<std::size_t>(from - start),
                                static_cast<std::size_t>(to - from)));
        }
    }
}

double TextTally::share() const {
    return seen_ == 0 ? 1.0 : static_cast<double>(text_) / static_cast<double>(seen_);
}

std::optional<Candidate> check_format(Format format, const Sample& bytes) {
    switch (format) {
    case Format::slot26:
    case Format::slot28:
    case Format::trailing:
        return check_archive(format, bytes);
    case Format::mlo:
        return check_mlo(bytes);
    case Format::score_text:
        return check_score_text(bytes);
    case Format::midi:
        return check_midi(bytes);
    case Format::png:
        return check_png(bytes);
    case Format::lzss: {
        if (bytes.size() == 0 || bytes.size() > 0xFFFFFFFFU) {
            return std::nullopt;
        }
        // Of a sample only the first bytes are decoded: the stream's end, and with it its
        // decoded size, is not known.
        MemorySource source(bytes.head());
        std::vector<std::uint8_t> head;
        CountingSink sink(head);
        const lzss::LzssResult r =
            lzss::lzss_decode(source, static_cast<std::uint32_t>(bytes.head().size()), sink);
        if (!bytes.whole()) {
            return check_lzss_head(bytes, head, sink.total());
        }
        return check_lzss_decoded(bytes.size(), text_share(bytes.head()), head, sink.total(),
                                  r.outcome == lzss::LzssOutcome::damaged);
    }
    }
    return std::nullopt;
}

std::optional<Candidate> check_lzss_decoded(std::uint64_t packed_size, double packed_text,
                                            std::span<const std::uint8_t> decoded_head,
                                            std::uint64_t decoded_size, bool damaged) {
    if (damaged || decoded_size == 0) {
        return std::nullopt;
    }
    char buf[96];
    std::snprintf(buf, sizeof buf, "decodes without a damaged reference to %llu bytes (%.1fx)",
                  static_cast<unsigned long long>(decoded_size),
                  static_cast<double>(decoded_size) / static_cast<double>(packed_size));
    return judge_decoded(buf, packed_text, decoded_head, decoded_size,
                         decoded_head.size() == decoded_size);
}

std::vector<Candidate> detect(const Sample& bytes) {
    std::vector<Candidate> found;
    for (const Format f : {Format::slot28, Format::slot26, Format::trailing, Format::mlo,
                           Format::score_text, Format::midi, Format::png, Format::lzss}) {
        if (std::optional<Candidate> c = check_format(f, bytes)) {
            found.push_back(std::move(*c));
        }
    }
    // Most sure first; among equals the order above, which puts the stricter checks first.
    std::stable_sort(found.begin(), found.end(), [](const Candidate& a, const Candidate& b) {
        return static_cast<int>(a.confidence) > static_cast<int>(b.confidence);
    });
    return found;
}

bool recognised(const std::vector<Candidate>& candidates) {
    return !candidates.empty() && candidates.front().confidence != Confidence::low;
}

} // namespace ogt::cli
