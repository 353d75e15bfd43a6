// ogt info: which formats each file can be read as, with the evidence and how sure.
#include "ogt/commands.hpp"
#include "ogt/detect.hpp"
#include "ogt/files.hpp"
#include "ogt/music.hpp"

#include <nlohmann/json.hpp>

#include <memory>
#include <sstream>

namespace ogt::cli {

namespace {

struct InfoOptions {
    std::vector<std::string> files;
    bool json = false;
};

// Where the parts of a score, packed or not, set different tempi at one time; nothing for
// anything else, or a score that cannot be read. Its bytes are the sample, read whole.
std::vector<std::string> tempo_conflicts(const Bytes& bytes, Format format) {
    if (format != Format::mlo && format != Format::score_text && format != Format::lzss) {
        return {};
    }
    std::istringstream no_input;
    std::ostringstream ignored;
    Context quiet{no_input, ignored, ignored};
    quiet.quiet = true;
    const std::optional<ScoreParts> parts =
        read_score(quiet, "", bytes, std::string(format_key(format)));
    if (!parts) {
        return {};
    }
    struct Ignored final : mml::NoteSink {
        void note(const mml::NoteEvent&) override {}
    } notes;
    std::array<mml::PartReading, mml::PART_COUNT> readings;
    const auto views = parts->views();
    for (std::size_t n = 0; n < mml::PART_COUNT; ++n) {
        readings[n] = mml::read_part(views[n], n + 1, notes);
    }
    mml::Performance p;
    mml::join_readings(readings, p);
    return tempo_report(p);
}

int run_info(const InfoOptions& o, Context& ctx) {
    nlohmann::json all = nlohmann::json::array();
    for (const std::string& path : o.files) {
        // A bounded sample: the first bytes and the directory they point at, never more.
        std::optional<SampledInput> sampled;
        within_memory(ctx, path, [&] { sampled = read_sample(ctx, path); });
        if (!sampled) {
            continue;
        }
        const std::vector<Candidate> found = detect(sampled->sample());
        const bool known = recognised(found);
        // Tempo conflicts of a score that the sample holds whole.
        const bool whole = sampled->head.size() == sampled->size;
        const std::vector<std::string> conflicts =
            known && whole ? tempo_conflicts(sampled->head, found.front().format)
                           : std::vector<std::string>{};
        if (o.json) {
            nlohmann::json entry{{"file", path_text(path)},
                                 {"size", sampled->size},
                                 {"recognised", known},
                                 {"candidates", nlohmann::json::array()}};
            for (const Candidate& c : found) {
                entry["candidates"].push_back({{"format", format_key(c.format)},
                                               {"title", format_title(c.format)},
                                               {"confidence", confidence_name(c.confidence)},
                                               {"evidence", c.evidence}});
            }
            if (!conflicts.empty()) {
                entry["tempo_conflicts"] = conflicts;
            }
            all.push_back(std::move(entry));
            continue;
        }
        if (!known) {
            ctx.out << ctx.shown(path) << ": not recognised\n";
        }
        for (std::size_t i = 0; i < found.size(); ++i) {
            const Candidate& c = found[i];
            // Beside a recognised format, chance readings would only be noise.
            if (known && c.confidence == Confidence::low) {
                continue;
            }
            if (known && i == 0) {
                ctx.out << ctx.shown(path) << ": ";
            } else {
                ctx.out << (c.confidence == Confidence::low ? "  possible: " : "  also: ");
            }
            ctx.out << format_title(c.format) << " (" << confidence_name(c.confidence)
                    << "): " << c.evidence << '\n';
        }
        for (const std::string& line : conflicts) {
            ctx.out << "  tempo: " << line << '\n';
        }
    }
    if (o.json) {
        ctx.out << all.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
    }
    return ctx.status();
}

} // namespace

CommandRun declare_info(CLI::App& sub) {
    auto o = std::make_shared<InfoOptions>();
    sub.add_option("FILE", o->files, "files to look at (- for standard input)")->required();
    sub.add_flag("--json", o->json, "print one JSON array with an object per file");
    sub.footer("A file is recognised when its most plausible format is of medium or high\n"
               "confidence. Low candidates are shown as possible only for a file that is not\n"
               "recognised; --json gives them all.");
    return [o](Context& ctx) { return run_info(*o, ctx); };
}

} // namespace ogt::cli
