// ogt midi: scores to Standard MIDI Files.
#include "ogt/commands.hpp"
#include "ogt/music.hpp"
#include "ogt/options.hpp"

#include "mml/midi_writer.hpp"

#include <charconv>

namespace ogt::cli {

namespace {

// Writes scores as Standard MIDI Files. The closure turns the parsed options into one
// mml::MidiOptions before any job starts, so a bad --program value throws a UsageError before a
// score is converted. run_music_jobs then calls the writer for each score with its own copy of
// those options, and the remarks are reported from the summary the writer was given.
struct MidiCommand {
    MusicOptions music;
    std::vector<std::string> programs; // PART=N
    std::vector<unsigned> drums;
    BarOptions bars;
};

// Zero means failure, so low must be at least 1. The whole text has to be digits: "12x" stops
// short of the end, while an empty text, a sign or a number too large for unsigned sets ec or
// leaves text unread.
unsigned whole_number(std::string_view text, unsigned low, unsigned high) {
    unsigned v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || v < low || v > high) {
        return 0;
    }
    return v;
}

// The options as the MIDI writer takes them; a UsageError for a value it cannot take.
mml::MidiOptions midi_options(const MidiCommand& c) {
    mml::MidiOptions options;
    // "2=41" gives part 2 and program 41, stored as programs[1] = 40, since both count from 0
    // inside. The split is at the first =, so "2=4=1" fails on its second half. When a part is
    // named twice, the later pair wins.
    for (const std::string& p : c.programs) {
        const std::size_t eq = p.find('=');
        const unsigned part =
            eq == std::string::npos ? 0 : whole_number(std::string_view(p).substr(0, eq), 1, 8);
        const unsigned program =
            eq == std::string::npos ? 0 : whole_number(std::string_view(p).substr(eq + 1), 1, 128);
        if (part == 0 || program == 0) {
            throw UsageError{"--program " + p +
                             ": give PART=N, a part 1 to 8 and a General MIDI program 1 to 128"};
        }
        options.programs[part - 1] = static_cast<std::uint8_t>(program - 1);
    }
    // There is no range check here: the one declared on --drums keeps part between 1 and 8, and
    // without it part - 1 could run past the array.
    for (const unsigned part : c.drums) {
        options.drums[part - 1] = true;
    }
    const Bars bars = bars_of(c.bars);
    set_time_signature(options, bars.meter, bars.pickup);
    return options;
}

} // namespace

CommandRun declare_midi(CLI::App& sub) {
    auto c = std::make_shared<MidiCommand>();
    add_music_options(
        sub, c->music,
        "a score text NAME.txt is written as NAME.mid and any other FILE as FILE.mid");
    c->music.stream.binary = "a MIDI file";
    sub.add_option("--program", c->programs,
                   "PART=N: part PART (1 to 8) plays General MIDI program N (1 to 128, as the "
                   "General MIDI list numbers them: 1 piano, 41 violin, 74 flute); repeatable")
        ->type_name("PART=N");
    sub.add_option("--drums", c->drums,
                   "put part PART (1 to 8) on the percussion channel 10, its pitches as drum "
                   "keys as written (o2 c is 36, a bass drum); repeatable")
        ->option_text("PART")
        ->check(CLI::Range(1U, 8U));
    add_bar_options(sub, c->bars);
    return [c](Context& ctx) {
        const mml::MidiOptions options = midi_options(*c);
        // The lambda holds options by reference, so it may be called only while this closure is
        // still running.
        return run_music_jobs(c->music, ctx, Output::midi,
                              [&options](Context& job, const std::string& where,
                                         const ScoreParts& parts, ByteSink& out) {
                                  mml::Performance summary;
                                  // The pool belongs to the job, so it is set in a copy and the
                                  // options shared by the jobs stay const.
                                  mml::MidiOptions within = options;
                                  within.pool = job.threads;
                                  const bool written =
                                      mml::write_midi(parts.views(), out, summary, within);
                                  // This has to follow write_midi, which receives the summary to
                                  // fill; the remarks are reported even when writing failed.
                                  report_remarks(job, where, summary);
                                  return written;
                              });
    };
}

} // namespace ogt::cli
