/*
 * Reads a score from any of its forms into eight part texts and runs the music commands over them.
 * read_score picks the format, unpacks an LZSS stream if need be, and passes the bytes to
 * mlo_parts or text_parts; the ScoreParts they return hands out views that the remark functions
 * and the command's writer read. run_music_jobs wraps this path around each input and turns
 * running out of memory into a failure line. Beside it stand the parsing of --meter and --pickup
 * and their conversion to ticks and to MIDI time signature fields.
 */
#include "ogt/music.hpp"

#include "ogt/choose.hpp"
#include "ogt/detect.hpp"

#include "lzss/lzss.hpp"
#include "score/mlo.hpp"
#include "score/score_text.hpp"
#include "score/score_text_reader.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <new>
#include <stdexcept>
#include <variant>

namespace ogt::cli {

namespace {

constexpr std::string_view UTF8_BOM = "\xEF\xBB\xBF";

// A low-confidence match counts as no match, so a chance resemblance does not decide how a file is
// read.
bool readable_as(Format format, std::span<const std::uint8_t> bytes) {
    const std::optional<Candidate> c = check_format(format, bytes);
    return c && c->confidence != Confidence::low;
}

// The bytes of an LZSS stream decoded, or nullopt when it is damaged.
std::optional<Bytes> unpack(std::span<const std::uint8_t> packed) {
    // The decoder takes the length as 32 bits. Without this check a stream of 0x100000001 bytes
    // would be cast to a length of 1.
    if (packed.empty() || packed.size() > 0xFFFFFFFFU) {
        return std::nullopt;
    }
    Bytes decoded;
    MemorySource source(packed);
    VectorSink sink(decoded);
    const lzss::LzssResult r =
        lzss::lzss_decode(source, static_cast<std::uint32_t>(packed.size()), sink);
    // What was decoded before the damage is dropped; callers get the whole stream or nothing.
    if (r.outcome != lzss::LzssOutcome::ok) {
        return std::nullopt;
    }
    return decoded;
}

// The parts returned are views into `bytes`. For a packed score these are the bytes of `unpacked`,
// which is moved into the result to keep them alive; for a plain one `unpacked` is empty and the
// caller must keep the input as long as the result.
std::optional<ScoreParts> mlo_parts(Context& ctx, const std::string& where,
                                    std::span<const std::uint8_t> bytes, Bytes unpacked) {
    const std::optional<PartTable> table = read_part_table(bytes);
    if (!table || table->score_length > bytes.size()) {
        ctx.fail(where, table
                            ? "the length table announces " + std::to_string(table->score_length) +
                                  " bytes, the file holds " + std::to_string(bytes.size())
                            : "shorter than the 32-byte length table of an MLO score (" +
                                  std::to_string(bytes.size()) + " bytes)");
        return std::nullopt;
    }
    const score::MloScore score = score::parse_mlo(bytes);
    std::array<std::string_view, mml::PART_COUNT> parts;
    std::copy(score.part_texts.begin(), score.part_texts.end(), parts.begin());
    // The views were made before this move and stay valid because moving a vector hands over its
    // buffer without copying it.
    return ScoreParts(parts, std::move(unpacked));
}

// The result keeps the reading and not `bytes`, so read_score can pass a decoded buffer that is
// gone once it returns.
std::optional<ScoreParts> text_parts(Context& ctx, const std::string& where,
                                     std::span<const std::uint8_t> bytes) {
    auto read = score::read_score_text(past_byte_order_mark(ctx, where, bytes, false));
    if (const auto* error = std::get_if<score::ScoreTextError>(&read)) {
        ctx.fail(where, "line " + std::to_string(error->line) + ": " + error->message);
        return std::nullopt;
    }
    auto& reading = std::get<score::ScoreTextReading>(read);
    if (!ctx.quiet) {
        for (const score::ScoreTextWarning& w : reading.warnings) {
            ctx.warn(where, "line " + std::to_string(w.line) + ": " + w.message);
        }
    }
    return ScoreParts(std::move(reading));
}

} // namespace

// Returns a part of the same buffer, three bytes further on when the mark is there, so the result
// lasts only as long as `bytes`. The mark is skipped even when the warning is held back.
std::span<const std::uint8_t> past_byte_order_mark(Context& ctx, const std::string& where,
                                                   std::span<const std::uint8_t> bytes,
                                                   bool even_quiet) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (!text.starts_with(UTF8_BOM)) {
        return bytes;
    }
    // The score text is bytes, so the mark is no part of it.
    if (even_quiet || !ctx.quiet) {
        ctx.warn(where, "a UTF-8 byte-order mark in front of the score text, read past");
    }
    return bytes.subspan(UTF8_BOM.size());
}

namespace {

// "N/D" with N in 1 to `most` and D a power of two, 1 to 64; false for anything else.
bool read_fraction(const std::string& text, int most, Meter& m) {
    const std::size_t slash = text.find('/');
    // The number must fill the whole piece: "3x", " 3", an empty piece and a value too large for
    // int are refused. "-3" parses and is caught by the range checks below.
    const auto whole = [](std::string_view s, int& v) {
        const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
        return ec == std::errc() && end == s.data() + s.size();
    };
    // The missing slash is tested first, as the pieces make no sense without it. The last test
    // keeps powers of two only: 8 & 7 is 0, so "6/8" passes, while 6 & 5 is 4, so "3/6" fails.
    // "3/4/4" fails because "4/4" is no whole number. `m` may be partly filled on false, so
    // callers must not use it then.
    return slash != std::string::npos && whole(std::string_view(text).substr(0, slash), m.beats) &&
           whole(std::string_view(text).substr(slash + 1), m.beat_type) && m.beats >= 1 &&
           m.beats <= most && m.beat_type >= 1 && m.beat_type <= 64 &&
           (m.beat_type & (m.beat_type - 1)) == 0;
}

// The exponent of a power of two: 1 gives 0, 4 gives 2, 64 gives 6. Another value would be rounded
// up, 6 to 3, so it relies on read_fraction having refused those.
std::uint8_t power_of(int beat_type) {
    std::uint8_t power = 0;
    while ((1 << power) < beat_type) {
        ++power;
    }
    return power;
}

} // namespace

Meter meter_of(const std::string& text) {
    Meter m{0, 0};
    if (!read_fraction(text, 64, m)) {
        throw UsageError{"--meter " + text +
                         ": give N/D, N beats (1 to 64) of a note value D (1, 2, 4 ... 64)"};
    }
    return m;
}

std::optional<Meter> pickup_of(const std::string& text, const Meter& meter) {
    if (text.empty()) {
        return std::nullopt;
    }
    // A MIDI time signature holds a numerator to 255.
    Meter p{0, 0};
    if (!read_fraction(text, 255, p)) {
        throw UsageError{"--pickup " + text +
                         ": give N/D, a length of N (1 to 255) of a note value D (1, 2, 4 ... 64)"};
    }
    // Compared in ticks, so different note values can be set against each other: 3/8 is accepted
    // before bars of 3/4, while 6/8 is as long as the bar and refused.
    if (bar_ticks(p) >= bar_ticks(meter)) {
        throw UsageError{"--pickup " + text + ": not shorter than a bar of " +
                         std::to_string(meter.beats) + "/" + std::to_string(meter.beat_type) +
                         " (the meter); a pickup bar is less than a whole one"};
    }
    return p;
}

// Multiplies before dividing, so at most one fraction of a tick is lost for the whole bar and not
// one for each beat.
std::int64_t bar_ticks(const Meter& meter) {
    return std::int64_t{mml::TICKS_PER_WHOLE} * meter.beats / meter.beat_type;
}

// The meter comes first because the pickup is measured against it; a bad meter is therefore the
// error reported when both are wrong.
Bars bars_of(const BarOptions& o) {
    const Meter meter = meter_of(o.meter);
    return Bars{meter, pickup_of(o.pickup, meter)};
}

std::int64_t pickup_ticks(const std::optional<Meter>& pickup) {
    return pickup ? bar_ticks(*pickup) : 0;
}

// A MIDI time signature stores its note value as an exponent, so 6/8 becomes 6 beats and power 3.
// Zero pickup beats can stand for no pickup, since read_fraction refuses a numerator of 0. Its
// limits of 64 and 255 also keep both casts within a byte.
void set_time_signature(mml::MidiOptions& options, const Meter& meter,
                        const std::optional<Meter>& pickup) {
    options.beats = static_cast<std::uint8_t>(meter.beats);
    options.beat_power = power_of(meter.beat_type);
    options.pickup_beats = pickup ? static_cast<std::uint8_t>(pickup->beats) : 0;
    options.pickup_power = pickup ? power_of(pickup->beat_type) : 0;
}

// For a score text the views are made anew at each call from the parts this object holds, so a
// ScoreParts that has been moved gives views into its new place. They must not outlive the object.
std::array<std::string_view, mml::PART_COUNT> ScoreParts::views() const {
    if (!from_text_) {
        return mlo_;
    }
    std::array<std::string_view, mml::PART_COUNT> v;
    for (std::size_t n = 0; n < v.size(); ++n) {
        v[n] = text_.parts[n];
    }
    return v;
}

// The input's own reading wins: bytes that already read as an MLO score are never decoded, even if
// they would also pass as a packed stream.
std::optional<Bytes> unpacked_mlo(std::span<const std::uint8_t> input) {
    if (readable_as(Format::mlo, input)) {
        return std::nullopt;
    }
    std::optional<Bytes> decoded = unpack(input);
    if (!decoded || !readable_as(Format::mlo, *decoded)) {
        return std::nullopt;
    }
    return decoded;
}

bool write_score_text_of(Context& ctx, const std::string& where,
                         std::span<const std::uint8_t> input, ByteSink& output) {
    const std::optional<PartTable> table = read_part_table(input);
    // A score whose table does not fit the file may be packed: it is read as what it decodes
    // to when that is an MLO score.
    if (!table || table->score_length > input.size()) {
        // When the stream does not decode to an MLO score, control falls through to the failures
        // below, which speak of the input's own table.
        if (const std::optional<Bytes> unpacked = unpacked_mlo(input)) {
            return score::write_score_text(score::parse_mlo(*unpacked), output);
        }
    }
    if (!table) {
        ctx.fail(where, "shorter than the 32-byte length table of an MLO score (" +
                            std::to_string(input.size()) + " bytes)");
        return false;
    }
    // Only a table that announces too much is refused; bytes behind the score are let through.
    if (table->score_length > input.size()) {
        ctx.fail(where, "the length table announces " + std::to_string(table->score_length) +
                            " bytes, the file holds " + std::to_string(input.size()));
        return false;
    }
    return score::write_score_text(score::parse_mlo(input), output);
}

// The result may hold views into `input`, so `input` must stay alive and unchanged while the parts
// are in use. Without a format given, MLO is tried first, then score text; only when neither reads
// well does choose_format decide, with LZSS among its choices.
std::optional<ScoreParts> read_score(Context& ctx, const std::string& where, const Bytes& input,
                                     const std::string& format) {
    // A score that reads as it stands is not decoded to see whether it reads as packed too.
    const std::optional<Format> forced =
        parse_format_option(format, {Format::mlo, Format::score_text, Format::lzss});
    std::optional<Format> chosen;
    if (forced) {
        // Refused when it is plainly something else.
        chosen = choose_format(ctx, where, input, forced,
                               {Format::mlo, Format::score_text, Format::lzss});
    } else {
        if (readable_as(Format::mlo, input)) {
            chosen = Format::mlo;
        } else if (readable_as(Format::score_text, input)) {
            chosen = Format::score_text;
        } else {
            chosen = choose_format(ctx, where, input, {},
                                   {Format::mlo, Format::score_text, Format::lzss});
        }
    }
    if (!chosen) {
        return std::nullopt;
    }
    if (*chosen == Format::mlo) {
        return mlo_parts(ctx, where, input, {});
    }
    if (*chosen == Format::score_text) {
        return text_parts(ctx, where, input);
    }
    // A packed stream, read as the score it decodes to.
    std::optional<Bytes> decoded = unpack(input);
    if (!decoded) {
        ctx.fail(where, "damaged data: the packed stream ends inside a reference");
        return std::nullopt;
    }
    // The decoded bytes are tried as the two plain forms only; a stream packed twice ends in the
    // failure below.
    if (readable_as(Format::mlo, *decoded)) {
        // The span is taken in a statement of its own before the move. Within one call the order
        // of the arguments is not fixed, and a span made after the move would see an emptied
        // buffer.
        const std::span<const std::uint8_t> bytes(*decoded);
        return mlo_parts(ctx, where, bytes, std::move(*decoded));
    }
    if (readable_as(Format::score_text, *decoded)) {
        return text_parts(ctx, where, *decoded);
    }
    ctx.fail(where, "a packed stream that decodes to " + std::to_string(decoded->size()) +
                        " bytes, not to a score");
    return std::nullopt;
}

std::vector<std::string> tempo_report(const mml::Performance& performance) {
    return mml::tempo_conflict_lines(performance);
}

ScoreRemarks score_remarks(const mml::Performance& performance) {
    ScoreRemarks r;
    for (const mml::Remark& remark : performance.remarks) {
        r.skipped.push_back(mml::remark_text(remark));
    }
    r.tempi = tempo_report(performance);
    return r;
}

// Reads each part with a sink that drops the notes, since the remarks and tempi come from the
// readings that join_readings puts together. Parts are numbered from 1 for read_part.
ScoreRemarks score_remarks(const std::array<std::string_view, mml::PART_COUNT>& parts) {
    struct Ignored final : mml::NoteSink {
        void note(const mml::NoteEvent&) override {}
    } notes;
    std::array<mml::PartReading, mml::PART_COUNT> readings;
    for (std::size_t n = 0; n < mml::PART_COUNT; ++n) {
        readings[n] = mml::read_part(parts[n], n + 1, notes);
    }
    mml::Performance p;
    mml::join_readings(readings, p);
    return score_remarks(p);
}

// Skipped commands go through `shown_name` to be made printable, while tempo lines are printed as
// they are.
void report_remarks(Context& ctx, const std::string& where, const ScoreRemarks& remarks) {
    if (ctx.quiet) {
        return;
    }
    // What a remark names is text of the score, in code page 932.
    for (const std::string& line : remarks.skipped) {
        ctx.err << ctx.shown(where) << ": " << ctx.shown_name(line) << '\n';
    }
    for (const std::string& line : remarks.tempi) {
        ctx.err << ctx.shown(where) << ": " << line << '\n';
    }
}

void report_remarks(Context& ctx, const std::string& where, const mml::Performance& performance) {
    report_remarks(ctx, where, score_remarks(performance));
}

// The result of the first parse is dropped; it is called for its UsageError, which would otherwise
// come up only inside a job, when read_score parses the same option.
int run_music_jobs(const MusicOptions& o, Context& ctx, Output output, const MusicWriter& write) {
    // A usage error up front.
    parse_format_option(o.format, {Format::mlo, Format::score_text, Format::lzss});
    // Holds `o` and `write` by reference, so both must last until the jobs are done. Everything is
    // reported through `job`, the context of this one input, and not through `ctx`.
    const auto transform = [&o, &write](Context& job, const std::string& where, const Bytes& input,
                                        ByteSink& output, Progress& progress) {
        try {
            const std::optional<ScoreParts> parts = read_score(job, where, input, o.format);
            if (!parts) {
                return false;
            }
            const bool written = write(job, where, *parts, output);
            // Counted whether or not the writer succeeded; an input that could not be read returns
            // earlier and adds nothing.
            progress.add(input.size());
            return written;
        } catch (const std::bad_alloc&) {
            // Caught here so that one score too large for memory becomes a failure of its own
            // input instead of an exception leaving the job.
            job.fail(where, "not enough memory");
        } catch (const std::length_error& e) {
            job.fail(where, e.what());
        }
        return false;
    };
    return run_stream_jobs(o.stream, ctx, transform, [output](const std::string& f) {
        return default_output_name(output, f);
    });
}

} // namespace ogt::cli
