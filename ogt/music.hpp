#pragma once
// What midi, roll, tempo and info share: their command line, and a score (an MLO score, a
// score text, or either of them packed) read into its eight parts, with what the music macro
// reader skipped and where parts set different tempi reported on standard error once per
// command.
#include "ogt/command_files.hpp"
#include "ogt/context.hpp"
#include "ogt/conventions.hpp"
#include "ogt/stream_jobs.hpp"

#include "mml/macro_reader.hpp"
#include "mml/midi_writer.hpp"
#include "score/score_text_reader.hpp"

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace ogt::cli {

struct MusicOptions {
    StreamOptions stream;
    std::string format; // "mlo", "score-text", "lzss" or empty
};

// Their options are declared by add_music_options (options.hpp).

// The bars a score is shown or written in: beats of a note value, a power of two. An MLO
// score keeps no meter of its own; ogt import reports the one its source had.
struct Meter {
    int beats = 4;
    int beat_type = 4;
};
// "3/4" as a meter; a UsageError for anything else.
Meter meter_of(const std::string& text);
// "1/4" as the length of a pickup bar (an upbeat) before bars of `meter`, N of a note value D
// (a power of two), shorter than one of those bars; nullopt for empty text (no pickup), a
// UsageError for anything else.
std::optional<Meter> pickup_of(const std::string& text, const Meter& meter);
// The length of its bar on the roll's clock, and its time signature in a MIDI file (with a
// pickup bar's before it).
std::int64_t bar_ticks(const Meter& meter);
std::int64_t pickup_ticks(const std::optional<Meter>& pickup);
void set_time_signature(mml::MidiOptions& options, const Meter& meter,
                        const std::optional<Meter>& pickup = std::nullopt);

// A meter, and a pickup bar before its first whole bar or none.
struct Bars {
    Meter meter;
    std::optional<Meter> pickup;
};
// --meter and --pickup of midi, roll and musicxml as given (add_bar_options declares them).
struct BarOptions {
    std::string meter = "4/4";
    std::string pickup; // empty: none
};
// Read by meter_of and pickup_of: a UsageError for either refused.
Bars bars_of(const BarOptions& o);

// The parts of a score as the command read them: views into the input's bytes (or into the
// bytes a packed stream decoded to) for an MLO score, the parts read back for a score text.
class ScoreParts {
public:
    ScoreParts(const std::array<std::string_view, mml::PART_COUNT>& mlo, Bytes unpacked)
        : mlo_(mlo), unpacked_(std::move(unpacked)) {}
    explicit ScoreParts(score::ScoreTextReading text) : text_(std::move(text)), from_text_(true) {}
    ScoreParts(ScoreParts&&) = default;
    std::array<std::string_view, mml::PART_COUNT> views() const;
    bool from_text() const { return from_text_; }
    const score::ScoreTextReading& text() const { return text_; }

private:
    std::array<std::string_view, mml::PART_COUNT> mlo_{};
    Bytes unpacked_; // what the views of a packed score point into
    score::ScoreTextReading text_;
    bool from_text_ = false;
};

// The bytes an LZSS stream decodes to when they read as an MLO score and the input itself
// does not; nullopt otherwise.
std::optional<Bytes> unpacked_mlo(std::span<const std::uint8_t> input);

// The bytes of a score text behind a UTF-8 byte-order mark, which editors put in front of
// UTF-8 text and which is read past with a warning (with -q only when `even_quiet`); the
// bytes as they are when they have none.
std::span<const std::uint8_t> past_byte_order_mark(Context& ctx, const std::string& where,
                                                   std::span<const std::uint8_t> bytes,
                                                   bool even_quiet);

// The score text of the MLO score in `input`, or of the one a packed stream decodes to, byte for
// byte what PELTRANS writes; false after a failure line, or when `output` refused bytes.
bool write_score_text_of(Context& ctx, const std::string& where,
                         std::span<const std::uint8_t> input, ByteSink& output);

// The parts of the score in `input` (the format `format` names, or the one detected), or
// nullopt after a failure line; a packed score is read through.
std::optional<ScoreParts> read_score(Context& ctx, const std::string& where, const Bytes& input,
                                     const std::string& format);

// The lines that tell where parts set different tempi at one time.
std::vector<std::string> tempo_report(const mml::Performance& performance);

// What every command that reads a score's music says of it, the same list from each (mlo,
// midi, roll, tempo, info, replace's check, the page): each command the music macro reader
// skipped or held to its range ("x: 1 time, not understood", its bytes code page 932 text as
// the score holds them), and where parts set different tempi. Remarks, not failures: the
// score is still written.
struct ScoreRemarks {
    std::vector<std::string> skipped; // mml::remark_text of each remark, in the order first met
    std::vector<std::string> tempi;   // tempo_report
    bool empty() const { return skipped.empty() && tempi.empty(); }
};
ScoreRemarks score_remarks(const mml::Performance& performance);
// The parts read for it, their notes not kept.
ScoreRemarks score_remarks(const std::array<std::string_view, mml::PART_COUNT>& parts);

// The remarks, a line each on standard error, "WHERE: REMARK" (not with -q).
void report_remarks(Context& ctx, const std::string& where, const ScoreRemarks& remarks);
void report_remarks(Context& ctx, const std::string& where, const mml::Performance& performance);

using MusicWriter = std::function<bool(Context& ctx, const std::string& where,
                                       const ScoreParts& parts, ByteSink& output)>;

// Runs `write` over every input of `o`; a job that runs out of memory fails with "not enough
// memory".
int run_music_jobs(const MusicOptions& o, Context& ctx, Output output, const MusicWriter& write);

} // namespace ogt::cli
