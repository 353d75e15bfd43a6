/*
 * Reports on one sampled input, either as lines on `ctx.out` or, when `json` is not null, as one
 * object appended to it. report_info runs the detector and, for a recognised score held whole in
 * the sample, reads its music through remarks_of to add remarks and tempo conflicts.
 * report_listing first settles on a format, then hands the sample to list_score for an MLO score
 * or to list_archive for the rest. Damage is told through `ctx.warn` and `ctx.fail` in both modes,
 * after the part that could be read has been listed.
 */
#include "ogt/inspect.hpp"

#include "ogt/choose.hpp"
#include "ogt/detect.hpp"
#include "ogt/music.hpp"
#include "ogt/names.hpp"

#include <array>
#include <cinttypes>
#include <cstdio>
#include <sstream>

namespace ogt::cli {

namespace {

// What the readers of a score, packed or not, say of its music (see score_remarks); nothing
// for anything else, or a score that cannot be read. Its bytes are the sample, read whole.
ScoreRemarks remarks_of(const Bytes& bytes, Format format) {
    // An LZSS stream is let through although it may hold something other than a score; read_score
    // finds that out, and the result is then empty.
    if (format != Format::mlo && format != Format::score_text && format != Format::lzss) {
        return {};
    }
    // read_score gets a context of its own whose output and error streams are both discarded.
    // Looking for remarks is an extra here, so a score that fails to read must not print a failure
    // line in the middle of the report.
    std::istringstream no_input;
    std::ostringstream ignored;
    Context quiet{no_input, ignored, ignored};
    quiet.quiet = true;
    // Passing the detected format by its key keeps read_score from detecting again. The empty name
    // is harmless, as the lines that would show it are discarded.
    const std::optional<ScoreParts> parts =
        read_score(quiet, "", bytes, std::string(format_key(format)));
    if (!parts) {
        return {};
    }
    return score_remarks(parts->views());
}

// Lists every member read_archive gives, damaged ones included, and reports problems only
// afterwards, so one bad member does not hide the others.
void list_archive(Context& ctx, const std::string& path, Format format, const Sample& bytes,
                  nlohmann::json* json) {
    const ArchiveListing listing = read_archive(format, bytes);
    const bool slots = format != Format::trailing;
    if (json != nullptr) {
        nlohmann::json members = nlohmann::json::array();
        for (const ArchiveMember& m : listing.members) {
            // The key follows the format: "entry" for a trailing archive, "slot" for the others.
            // Readers of the JSON have to expect either.
            nlohmann::json j{{slots ? "slot" : "entry", m.index}};
            j.update(name_json(m.name));
            j["offset"] = m.offset;
            j["length"] = m.length;
            j["stored_size"] = m.stored_size;
            if (m.problem != MemberProblem::none) {
                j["problem"] = describe_problem(m, bytes.size());
            }
            members.push_back(std::move(j));
        }
        json->push_back({{"file", path_text(path)},
                         {"format", format_key(format)},
                         {"size", bytes.size()},
                         {"members", std::move(members)}});
    } else {
        ctx.out << ctx.shown(path) << ": " << format_title(format) << ", " << listing.members.size()
                << (listing.members.size() == 1 ? " member\n" : " members\n");
        // The widest row fits: a 20-digit index, 0x with 16 digits, a 20-digit length and the gaps
        // make 64 characters. The name has no such limit, so it is streamed after the buffer and
        // not formatted into it.
        std::array<char, 96> buf{};
        std::snprintf(buf.data(), buf.size(), "%6s  %-10s  %10s  %s\n", slots ? "slot" : "entry",
                      "offset", "length", "name");
        ctx.out << buf.data();
        for (const ArchiveMember& m : listing.members) {
            std::snprintf(buf.data(), buf.size(), "%6zu  0x%08" PRIX64 "  %10" PRIu64 "  ", m.index,
                          m.offset, m.length);
            ctx.out << buf.data() << ctx.shown_name(m.name) << '\n';
        }
    }
    // Runs in JSON mode too, so a problem shows both in the member's object and as a warning.
    for (const ArchiveMember& m : listing.members) {
        if (m.problem != MemberProblem::none) {
            ctx.warn(path + ": " + member_place(format, m), describe_problem(m, bytes.size()));
        }
    }
    if (!listing.error.empty()) {
        ctx.fail(path, listing.error);
    }
}

// Needs only the head of the sample, as all it prints comes from the length table; the parts
// themselves are not read.
void list_score(Context& ctx, const std::string& path, const Sample& bytes, nlohmann::json* json) {
    const std::optional<PartTable> table = read_part_table(bytes.head());
    if (!table) {
        ctx.fail(path, "shorter than the 32-byte length table of an MLO score (" +
                           std::to_string(bytes.size()) + " bytes)");
        return;
    }
    if (json != nullptr) {
        json->push_back({{"file", path_text(path)},
                         {"format", "mlo"},
                         {"size", bytes.size()},
                         {"part_lengths", table->lengths},
                         {"score_length", table->score_length}});
    } else {
        ctx.out << ctx.shown(path) << ": " << format_title(Format::mlo) << ", "
                << table->score_length << " bytes with the length table\n";
        ctx.out << "part      length\n";
        for (std::size_t n = 0; n < 8; ++n) {
            std::array<char, 48> buf{};
            std::snprintf(buf.data(), buf.size(), "%4zu  %10" PRIu32 "\n", n + 1,
                          table->lengths[n]);
            ctx.out << buf.data();
        }
    }
    // Checked after the table is out, so a cut-off score still shows its lengths. A table
    // announcing 5000 bytes in a file of 4000 fails; a file longer than announced passes.
    if (table->score_length > bytes.size()) {
        ctx.fail(path, "the length table announces " + std::to_string(table->score_length) +
                           " bytes, the file holds " + std::to_string(bytes.size()));
    }
}

} // namespace

// The hex bytes are there whether or not the name decodes, so a name given as null can still be
// told from another.
nlohmann::json name_json(const std::string& name) {
    bool valid = false;
    const std::string text = decoded_name(name, valid);
    return {{"name", valid ? nlohmann::json(text) : nlohmann::json(nullptr)},
            {"name_bytes", hex_bytes(name)}};
}

// The replace handler matters: dump's default throws on bytes that are not UTF-8, and report_info
// can put an undecodable remark line in as it is.
std::string json_text(const nlohmann::json& j) {
    return j.dump(2, ' ', true, nlohmann::json::error_handler_t::replace);
}

void report_info(Context& ctx, const std::string& path, const SampledInput& sampled,
                 nlohmann::json* json) {
    const std::vector<Candidate> found = detect(sampled.sample());
    const bool known = recognised(found);
    // Tempo conflicts of a score that the sample holds whole.
    const bool whole = sampled.head.size() == sampled.size;
    // A score of which the sample holds only the beginning would give remarks for a cut-off text,
    // so it gets none. Empty remarks make the blocks below leave out their keys or lines.
    const ScoreRemarks remarks =
        known && whole ? remarks_of(sampled.head, found.front().format) : ScoreRemarks{};
    if (json != nullptr) {
        nlohmann::json entry{{"file", path_text(path)},
                             {"size", sampled.size},
                             {"recognised", known},
                             {"candidates", nlohmann::json::array()}};
        for (const Candidate& c : found) {
            entry["candidates"].push_back({{"format", format_key(c.format)},
                                           {"title", format_title(c.format)},
                                           {"confidence", confidence_name(c.confidence)},
                                           {"evidence", c.evidence}});
        }
        if (!remarks.skipped.empty()) {
            nlohmann::json skipped = nlohmann::json::array();
            for (const std::string& line : remarks.skipped) {
                bool valid = false;
                const std::string text = decoded_name(line, valid);
                skipped.push_back(valid ? text : line);
            }
            entry["remarks"] = std::move(skipped);
        }
        if (!remarks.tempi.empty()) {
            entry["tempo_conflicts"] = remarks.tempi;
        }
        json->push_back(std::move(entry));
        return;
    }
    // An unrecognised input still gets its candidates listed below this line, low ones as
    // "possible".
    if (!known) {
        ctx.out << ctx.shown(path) << ": not recognised\n";
    }
    for (std::size_t i = 0; i < found.size(); ++i) {
        const Candidate& c = found[i];
        // Beside a recognised format, chance readings would only be noise.
        if (known && c.confidence == Confidence::low) {
            continue;
        }
        // Only the first candidate of a recognised input carries the path; the rest are indented
        // under it. Two candidates above low confidence and one low give a headline, one "also"
        // line and nothing for the third.
        if (known && i == 0) {
            ctx.out << ctx.shown(path) << ": ";
        } else {
            ctx.out << (c.confidence == Confidence::low ? "  possible: " : "  also: ");
        }
        ctx.out << format_title(c.format) << " (" << confidence_name(c.confidence)
                << "): " << c.evidence << '\n';
    }
    for (const std::string& line : remarks.skipped) {
        ctx.out << "  remark: " << ctx.shown_name(line) << '\n';
    }
    for (const std::string& line : remarks.tempi) {
        ctx.out << "  tempo: " << line << '\n';
    }
}

// When no format can be settled on, nothing is printed or appended here, so a JSON array may hold
// fewer objects than there were inputs.
void report_listing(Context& ctx, const std::string& path, const SampledInput& sampled,
                    std::optional<Format> forced, nlohmann::json* json) {
    const Sample bytes = sampled.sample();
    const std::optional<Format> format = choose_format(ctx, path, bytes, forced, LIST_FORMATS);
    if (!format) {
        return;
    }
    if (*format == Format::mlo) {
        list_score(ctx, path, bytes, json);
    } else {
        list_archive(ctx, path, *format, bytes, json);
    }
}

} // namespace ogt::cli
