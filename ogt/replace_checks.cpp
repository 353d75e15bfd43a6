#include "ogt/replace_checks.hpp"

#include "ogt/detect.hpp"
#include "ogt/music.hpp"

#include "lzss/lzss.hpp"
#include "score/mlo.hpp"
#include "slot/slot_writer.hpp"
#include "trailing/trailing_directory.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <string>

namespace ogt::cli {

namespace {

using ByteSpan = std::span<const std::uint8_t>;

// The decoded bytes a check looks at: the first HEAD of them, and how many there are in all.
constexpr std::size_t HEAD = std::size_t{1} << 20;

class HeadSink final : public ByteSink {
public:
    bool write(const std::uint8_t* src, std::size_t n) override {
        const std::size_t keep = std::min(n, HEAD - std::min(HEAD, head.size()));
        head.insert(head.end(), src, src + keep);
        total += n;
        return true;
    }
    Bytes head;
    std::uint64_t total = 0;
};

struct Unpacked {
    HeadSink sink;
    bool whole() const { return sink.head.size() == sink.total; }
};

// The stream decoded, or nullopt when it is empty, too long to be one, or ends inside a
// reference.
std::optional<Unpacked> unpack(ByteSpan packed) {
    if (packed.empty() || packed.size() > 0xFFFFFFFFU) {
        return std::nullopt;
    }
    Unpacked u;
    MemorySource source(packed);
    const lzss::LzssResult r =
        lzss::lzss_decode(source, static_cast<std::uint32_t>(packed.size()), u.sink);
    if (r.outcome != lzss::LzssOutcome::ok) {
        return std::nullopt;
    }
    return u;
}

bool readable_as(Format format, const Sample& bytes) {
    const std::optional<Candidate> c = check_format(format, bytes);
    return c && c->confidence != Confidence::low;
}

// The first format the bytes are recognised as, when they are.
std::optional<Format> recognised_as(const Sample& bytes) {
    const std::vector<Candidate> found = detect(bytes);
    if (!recognised(found)) {
        return std::nullopt;
    }
    return found.front().format;
}

// What the member holds, as far as ogt can tell.
struct Kind {
    enum { unknown, mlo, packed, other } kind = unknown;
    std::optional<Format> inner; // packed: what the old stream decoded to; other: what it is
};

// Packed members are judged up to a slot member's size: no longer stream is decoded to see.
constexpr std::size_t PACKED_OLD_MAX = slot::MAX_MEMBER_LENGTH;

// The kinds besides scores and packed streams that a member may be, each recognised from its
// bytes without decoding them.
constexpr auto OTHER_KINDS = {Format::slot28,     Format::slot26, Format::trailing,
                              Format::score_text, Format::midi,   Format::png};

Kind kind_of(ByteSpan old, bool old_readable, const std::string& name) {
    if (old_readable) {
        if (readable_as(Format::mlo, old)) {
            return {Kind::mlo, {}};
        }
        if (old.size() <= PACKED_OLD_MAX && readable_as(Format::lzss, old)) {
            Kind k{Kind::packed, {}};
            if (std::optional<Unpacked> u = unpack(old); u && u->whole()) {
                k.inner = recognised_as(u->sink.head);
            }
            return k;
        }
    }
    // A member named ...MLO, as the cutter selects them, whose old bytes tell nothing.
    if (trailing::selects_member(name)) {
        return {Kind::mlo, {}};
    }
    if (old_readable) {
        std::optional<Candidate> best;
        for (const Format f : OTHER_KINDS) {
            const std::optional<Candidate> c = check_format(f, old);
            if (c && c->confidence != Confidence::low &&
                (!best || c->confidence > best->confidence)) {
                best = c;
            }
        }
        if (best) {
            return {Kind::other, best->format};
        }
    }
    return {};
}

// "it is a score text (ogt mlo turns it into an MLO score)", or empty when the bytes are not
// recognised as anything.
std::string what_it_is(const Sample& bytes) {
    const std::optional<Format> f = recognised_as(bytes);
    if (!f) {
        return {};
    }
    std::string s = "it is " + format_with_article(*f);
    if (*f == Format::score_text) {
        s += " (ogt mlo turns it into an MLO score)";
    } else if (*f == Format::lzss) {
        s += " (ogt unpack unpacks it)";
    } else if (*f == Format::midi) {
        s += " (ogt import turns it into a score)";
    }
    return s;
}

// What the bytes look like when detection does not take them for `format` with at least
// medium confidence ("it is a MIDI file (...)", or what the check of `format` found); empty
// when it does.
std::string not_recognised(Format format, const Sample& bytes) {
    const std::optional<Candidate> own = check_format(format, bytes);
    if (own && own->confidence != Confidence::low) {
        return {};
    }
    if (std::string is = what_it_is(bytes); !is.empty()) {
        return is;
    }
    return "not recognised as " + format_with_article(format) +
           (own ? ": " + own->evidence : std::string());
}

// Why the bytes of an MLO score (`size` of them in all, `head` their first) do not read as
// one; empty when they do.
std::string mlo_refusal(ByteSpan head, std::uint64_t size) {
    const std::optional<PartTable> table = read_part_table(head);
    if (!table) {
        return "shorter than the 32-byte length table of an MLO score (" + std::to_string(size) +
               " bytes)";
    }
    if (table->score_length > size) {
        return "the length table announces " + std::to_string(table->score_length) +
               " bytes, the file holds " + std::to_string(size);
    }
    return {};
}

// Why `bytes` cannot stand where a member of kind `k` stood; empty when they can. Every kind
// asks that detection, as ogt info sees the bytes, take them for that kind with at least
// medium confidence.
std::string refusal(const Kind& k, ByteSpan bytes) {
    if (k.kind == Kind::other) {
        return not_recognised(*k.inner, bytes);
    }
    if (k.kind == Kind::mlo) {
        std::string why = mlo_refusal(bytes, bytes.size());
        if (!why.empty()) {
            if (std::string is = what_it_is(bytes); !is.empty()) {
                why = is;
            }
            return why;
        }
        return not_recognised(Format::mlo, bytes);
    }
    // Packed: the plain bytes of what it held are the commonest slip.
    if (k.inner && readable_as(*k.inner, bytes)) {
        return "it is " + format_with_article(*k.inner) + " that is not packed (ogt pack packs it)";
    }
    if (const std::optional<Format> is = recognised_as(bytes); is && *is != Format::lzss) {
        return what_it_is(bytes);
    }
    const std::optional<Unpacked> u = unpack(bytes);
    if (!u) {
        return "damaged data: as a packed stream it ends inside a reference";
    }
    if (!k.inner) {
        return not_recognised(Format::lzss, bytes);
    }
    const std::string decodes = "it decodes to " + std::to_string(u->sink.total) + " bytes";
    if (*k.inner == Format::mlo) {
        const std::string why = mlo_refusal(u->sink.head, u->sink.total);
        return why.empty() ? why : decodes + " that are no MLO score: " + why;
    }
    // Archives and texts are judged on their whole bytes; a longer stream is not judged.
    if (u->whole() && !readable_as(*k.inner, u->sink.head)) {
        return decodes + " that are not " + format_with_article(*k.inner);
    }
    return not_recognised(Format::lzss, bytes);
}

// What the readers of a score say of the music of a new member that is an MLO score, packed
// or not: the remarks every command that reads a score makes. A packed score is judged on its
// first decoded bytes, so one that decodes to more is not read for them.
void report_music(Context& ctx, const std::string& file, const Kind& k, ByteSpan bytes) {
    std::optional<Unpacked> u;
    if (k.kind == Kind::packed) {
        if (k.inner != Format::mlo || !(u = unpack(bytes)) || !u->whole()) {
            return;
        }
        bytes = u->sink.head;
    }
    const std::optional<PartTable> table = read_part_table(bytes);
    if (!table || table->score_length > bytes.size()) {
        return; // put in with -f as it is: there is no score to read
    }
    const score::MloScore score = score::parse_mlo(bytes);
    std::array<std::string_view, mml::PART_COUNT> parts;
    std::copy(score.part_texts.begin(), score.part_texts.end(), parts.begin());
    report_remarks(ctx, file, score_remarks(parts));
}

std::string kind_title(const Kind& k) {
    if (k.kind == Kind::mlo) {
        return "an MLO score";
    }
    if (k.kind == Kind::other) {
        return format_with_article(*k.inner);
    }
    if (k.inner) {
        return "an LZSS-packed " + std::string(format_title(*k.inner));
    }
    return "an LZSS-packed stream";
}

} // namespace

bool check_replacements(Context& ctx, const ReplaceArchive& a, const std::vector<Source>& sources,
                        bool force) {
    bool ok = true;
    for (const Source& s : sources) {
        const auto m = std::find_if(a.listing.members.begin(), a.listing.members.end(),
                                    [&s](const ArchiveMember& am) { return am.index == s.index; });
        if (m == a.listing.members.end()) {
            continue;
        }
        const bool old_readable = m->problem == MemberProblem::none &&
                                  m->offset <= a.bytes.size() &&
                                  m->length <= a.bytes.size() - m->offset;
        const ByteSpan old = old_readable
                                 ? ByteSpan(a.bytes).subspan(static_cast<std::size_t>(m->offset),
                                                             static_cast<std::size_t>(m->length))
                                 : ByteSpan();
        if (old_readable && std::equal(old.begin(), old.end(), s.bytes.begin(), s.bytes.end())) {
            continue; // the member's own bytes
        }
        const Kind k = kind_of(old, old_readable, m->name);
        if (k.kind == Kind::unknown) {
            continue;
        }
        const std::string why = refusal(k, s.bytes);
        if (why.empty()) {
            report_music(ctx, s.file, k, s.bytes);
            continue;
        }
        const std::string what = "not " + kind_title(k) + ", as " + member_place(a.format, *m) +
                                 " (" + ctx.shown_name(m->name) + ") is: " + why;
        if (force) {
            ctx.warn(s.file, what + "; put in as it is (-f)");
        } else {
            ctx.fail(s.file, what + " (-f puts it in anyway)");
            ok = false;
        }
    }
    return ok;
}

} // namespace ogt::cli
