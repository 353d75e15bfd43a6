// ogt musicxml: scores to MusicXML, the way out to notation programs.
#include "ogt/commands.hpp"
#include "ogt/music.hpp"
#include "ogt/names.hpp"

#include "mml/musicxml_writer.hpp"

#include <charconv>

namespace ogt::cli {

namespace {

struct MusicXmlCommand {
    MusicOptions music;
    std::string meter = "4/4";
};

// "3/4" as beats and a beat type; a UsageError for anything else.
std::pair<int, int> meter_of(const std::string& text) {
    const std::size_t slash = text.find('/');
    int beats = 0;
    int type = 0;
    const auto whole = [](std::string_view s, int& v) {
        const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
        return ec == std::errc() && end == s.data() + s.size();
    };
    if (slash == std::string::npos || !whole(std::string_view(text).substr(0, slash), beats) ||
        !whole(std::string_view(text).substr(slash + 1), type) || beats < 1 || beats > 64 ||
        type < 1 || type > 64 || (type & (type - 1)) != 0) {
        throw UsageError{"--meter " + text +
                         ": give N/D, N beats (1 to 64) of a note value D (1, 2, 4 ... 64)"};
    }
    return {beats, type};
}

} // namespace

CommandRun declare_musicxml(CLI::App& sub) {
    auto c = std::make_shared<MusicXmlCommand>();
    add_music_options(
        sub, c->music,
        "a score text NAME.txt is written as NAME.musicxml and any other FILE as FILE.musicxml");
    sub.add_option("--meter", c->meter,
                   "the bars of the notation: N/D, N beats of a note value D (default 4/4); an "
                   "MLO score keeps no meter of its own")
        ->option_text("N/D");
    return [c](Context& ctx) {
        const auto [beats, type] = meter_of(c->meter);
        return run_music_jobs(c->music, ctx, Output::musicxml,
                              [beats, type](Context& job, const std::string& where,
                                            const ScoreParts& parts, ByteSink& out) {
                                  const mml::Performance performance = mml::perform(parts.views());
                                  report_remarks(job, where, performance);
                                  mml::MusicXmlOptions options;
                                  options.beats = beats;
                                  options.beat_type = type;
                                  options.title = display_path(where, platform::TerminalText::utf8);
                                  return mml::write_musicxml(performance, out, options);
                              });
    };
}

} // namespace ogt::cli
