#include "ogt/serve/endpoints.hpp"

#include "ogt/choose.hpp"
#include "ogt/command_files.hpp"
#include "ogt/context.hpp"
#include "ogt/detect.hpp"
#include "ogt/inspect.hpp"
#include "ogt/music.hpp"
#include "ogt/names.hpp"
#include "ogt/replace_run.hpp"

#include "lzss/lzss_encoder.hpp"
#include "mml/midi_writer.hpp"
#include "mml/piano_roll.hpp"
#include "platform/files.hpp"
#include "platform/native_path.hpp"
#include "platform/path_syntax.hpp"
#include "score/mlo.hpp"
#include "score/score_text_reader.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <sstream>
#include <stdexcept>
#include <variant>

namespace ogt::serve {

using cli::Bytes;
using cli::Context;
using cli::Format;

namespace {

// A context of string streams; names in its lines are shown as on a UTF-8 terminal, their
// control bytes escaped.
struct Captured {
    std::istringstream in;
    std::ostringstream out;
    std::ostringstream err;
    Context ctx{in, out, err};
    Captured() { ctx.names = platform::TerminalText::utf8; }

    std::vector<std::string> messages() const {
        std::vector<std::string> lines;
        std::istringstream text(err.str());
        for (std::string line; std::getline(text, line);) {
            lines.push_back(line);
        }
        return lines;
    }
    // The first failure line, for an error response.
    Response failed(int status) const {
        const std::vector<std::string> lines = messages();
        nlohmann::json j{{"error", lines.empty() ? std::string("failed") : lines.back()},
                         {"messages", lines}};
        return json_response(status, j);
    }
};

// A sink into the body of an answer an endpoint makes, which refuses bytes past the bound of
// one answer, or past the room the server has now for answers (then it is busy), so that no
// answer grows without end nor is made only to be dropped.
class BoundedSink final : public ByteSink {
public:
    BoundedSink(std::string& out, const Call& c)
        : out_(out), bound_(std::min(c.settings.output_bytes, c.request.answer_room)),
          busy_(c.request.answer_room < c.settings.output_bytes) {}
    bool write(const std::uint8_t* src, std::size_t n) override {
        if (n > bound_ - out_.size()) {
            over_ = true;
            return false;
        }
        out_.append(reinterpret_cast<const char*>(src), n);
        return true;
    }
    bool over() const { return over_; }

    // The answer to one the sink would not take whole: larger than the page takes (413,
    // with `too_large`), or the server busy.
    Response refusal(const std::string& where, const std::string& too_large) const {
        if (!busy_) {
            return error_response(413, cli::path_text(where) + ": " + too_large);
        }
        Response r = error_response(503, cli::path_text(where) +
                                             ": busy with answers that their clients have not "
                                             "taken yet; try again");
        r.headers.emplace_back("Retry-After", "1");
        return r;
    }

private:
    std::string& out_;
    std::size_t bound_;
    bool busy_;
    bool over_ = false;
};

// 64-bit FNV-1a: tells the page's copy of a member from a changed one (not a secret).
std::string digest(std::span<const std::uint8_t> bytes) {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (const std::uint8_t b : bytes) {
        h = (h ^ b) * 0x100000001b3ULL;
    }
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
    return buf;
}

std::string text_of(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// A name for a downloaded file: the bytes that are safe in any file system and header.
std::string download_name(std::string_view name) {
    std::string out;
    for (const char ch : name) {
        const bool safe = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') ||
                          (ch >= '0' && ch <= '9') || ch == '.' || ch == '-' || ch == '_';
        out += safe ? ch : '_';
    }
    return out.empty() || out.front() == '.' ? "_" + out : out;
}

std::string stem(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    return std::string(dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot));
}

Response bytes_response(std::string content_type, std::string body,
                        const std::string& attachment = {}) {
    Response r{200, std::move(content_type), std::move(body), {}};
    if (!attachment.empty()) {
        r.headers.emplace_back("Content-Disposition",
                               "attachment; filename=\"" + download_name(attachment) + "\"");
    }
    return r;
}

// The status of a refused place.
int place_status(PlaceError e) {
    switch (e) {
    case PlaceError::none:
        return 200;
    case PlaceError::bad_name:
        return 400;
    case PlaceError::outside:
        return 403;
    case PlaceError::missing:
        return 404;
    }
    return 400;
}

const std::string* param(const Call& c, const std::string& name) {
    const auto it = c.query.find(name);
    return it == c.query.end() ? nullptr : &it->second;
}

// The place the `path` parameter names, or the response that refuses it.
std::variant<Place, Response> place_of(const Call& c) {
    const std::string* path = param(c, "path");
    Place p = c.folder.locate(path == nullptr ? std::string_view() : std::string_view(*path));
    if (p.error != PlaceError::none) {
        return error_response(place_status(p.error), cli::path_text(p.name) + ": " + p.why);
    }
    return p;
}

// The `format` parameter: an archive read as that format, as --format reads it; nullopt when
// it is not given, and a response that refuses one the endpoint does not take.
std::variant<std::optional<Format>, Response> format_of(const Call& c,
                                                        std::initializer_list<Format> allowed) {
    const std::string* f = param(c, "format");
    if (f == nullptr) {
        return std::optional<Format>();
    }
    const std::optional<Format> format = cli::format_from_key(*f);
    if (!format || std::find(allowed.begin(), allowed.end(), *format) == allowed.end()) {
        return error_response(400, "format=" + *f + ": not a format this reads");
    }
    return format;
}

std::optional<std::uint64_t> number(const std::string& text) {
    std::uint64_t v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) {
        return std::nullopt;
    }
    return v;
}

// What a request addresses: a file of the folder, or a member of an archive there.
struct Subject {
    Place place;
    std::string where; // the name in lines: "NAME" or "NAME: slot 4"
    std::string name;  // the file's or the member's name, its exact bytes
    std::optional<std::size_t> member;
    Bytes bytes;            // all of them, or the first `limit`
    std::uint64_t size = 0; // of the whole file or member
};

// Reads the subject's bytes (at most `limit` of them, `whole` refusing a longer one), or the
// response that says why not.
std::variant<Subject, Response> load(const Call& c, Captured& cap, std::uint64_t limit,
                                     bool whole) {
    auto placed = place_of(c);
    if (auto* refused = std::get_if<Response>(&placed)) {
        return std::move(*refused);
    }
    Subject s;
    s.place = std::move(std::get<Place>(placed));
    s.where = s.place.name;
    s.name = platform::file_name(s.place.name);
    Context& ctx = cap.ctx;
    const std::string* member = param(c, "member");
    std::optional<cli::Input> input = cli::open_input_as(ctx, s.place.path, s.place.name);
    if (!input) {
        return cap.failed(422);
    }
    std::uint64_t offset = 0;
    s.size = input->size().value_or(0);
    if (member != nullptr) {
        const std::optional<std::uint64_t> index = number(*member);
        if (!index) {
            return error_response(400, "member=" + *member + ": not a slot or entry number");
        }
        auto forced = format_of(c, cli::REPLACE_FORMATS);
        if (auto* refused = std::get_if<Response>(&forced)) {
            return std::move(*refused);
        }
        std::optional<cli::SampledInput> sampled;
        cli::within_memory(ctx, s.where, [&] { sampled = cli::read_sample(ctx, *input); });
        if (!sampled) {
            return cap.failed(422);
        }
        const cli::Sample sample = sampled->sample();
        const std::optional<Format> format = cli::choose_format(
            ctx, s.where, sample, std::get<std::optional<Format>>(forced), cli::REPLACE_FORMATS);
        if (!format) {
            return cap.failed(422);
        }
        const cli::ArchiveListing listing = cli::read_archive(*format, sample);
        const auto m = std::find_if(listing.members.begin(), listing.members.end(),
                                    [&](const cli::ArchiveMember& a) { return a.index == *index; });
        if (m == listing.members.end()) {
            return error_response(404, cli::path_text(s.where) + ": no " +
                                           (*format == Format::trailing ? "entry " : "slot ") +
                                           *member);
        }
        s.where += ": " + cli::member_place(*format, *m);
        s.member = m->index;
        s.name = m->name;
        if (m->problem == cli::MemberProblem::past_end ||
            m->problem == cli::MemberProblem::bad_fields) {
            return error_response(422, cli::path_text(s.where) + ": " +
                                           cli::describe_problem(*m, sample.size()));
        }
        offset = m->offset;
        s.size = m->length;
    }
    if (whole && s.size > limit) {
        return error_response(413, cli::path_text(s.where) + ": " + std::to_string(s.size) +
                                       " bytes, more than the " + std::to_string(limit) +
                                       " the page reads of one file; use ogt on it");
    }
    const auto wanted = static_cast<std::size_t>(std::min(s.size, limit));
    if (!input->seek(offset)) {
        ctx.fail(s.where, "cannot read to its end");
        return cap.failed(422);
    }
    bool ok = true;
    cli::within_memory(ctx, s.where, [&] {
        s.bytes.resize(wanted);
        std::size_t got = 0;
        while (got < wanted) {
            const std::size_t n = input->read(s.bytes.data() + got, wanted - got);
            if (n == 0) {
                break;
            }
            got += n;
        }
        ok = got == wanted;
    });
    if (!ok || ctx.failures != 0) {
        if (ctx.failures == 0) {
            ctx.fail(s.where, "cannot read to its end");
        }
        return cap.failed(422);
    }
    return s;
}

// Reads the subject whole as a score (a score text, an MLO score, or either packed).
struct ScoreSubject {
    Subject subject;
    cli::ScoreParts parts;
};
std::variant<ScoreSubject, Response> load_score(const Call& c, Captured& cap) {
    auto loaded = load(c, cap, c.settings.score_bytes, true);
    if (auto* refused = std::get_if<Response>(&loaded)) {
        return std::move(*refused);
    }
    Subject& s = std::get<Subject>(loaded);
    std::optional<cli::ScoreParts> parts = cli::read_score(cap.ctx, s.where, s.bytes, "");
    if (!parts) {
        return cap.failed(422);
    }
    return ScoreSubject{std::move(s), std::move(*parts)};
}

enum class ScoreKind { mlo, packed, text };

std::string_view kind_key(ScoreKind k) {
    switch (k) {
    case ScoreKind::mlo:
        return "mlo";
    case ScoreKind::packed:
        return "packed";
    case ScoreKind::text:
        return "score-text";
    }
    return {};
}

// How the bytes hold a score, in the order the music commands try them.
std::optional<ScoreKind> score_kind(std::span<const std::uint8_t> bytes) {
    const auto readable = [bytes](Format f) {
        const std::optional<cli::Candidate> c = cli::check_format(f, bytes);
        return c && c->confidence != cli::Confidence::low;
    };
    if (readable(Format::mlo)) {
        return ScoreKind::mlo;
    }
    if (readable(Format::score_text)) {
        return ScoreKind::text;
    }
    if (cli::unpacked_mlo(bytes)) {
        return ScoreKind::packed;
    }
    return std::nullopt;
}

// The text a page sent, past a byte-order mark as ogt mlo reads past one (with a line in
// `ctx` that says so).
std::span<const std::uint8_t> sent_text(Context& ctx, const std::string& where,
                                        const std::string& body) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(body.data());
    return cli::past_byte_order_mark(ctx, where, {data, body.size()}, false);
}

// The text read by the score text reader; nullopt with `error` when it cannot be.
std::optional<score::ScoreTextReading> read_text(std::span<const std::uint8_t> text,
                                                 score::ScoreTextError& error) {
    auto read = score::read_score_text(text);
    if (auto* e = std::get_if<score::ScoreTextError>(&read)) {
        error = std::move(*e);
        return std::nullopt;
    }
    return std::move(std::get<score::ScoreTextReading>(read));
}

nlohmann::json line_json(std::size_t line, const std::string& message) {
    return {{"line", line}, {"message", message}};
}

nlohmann::json with_messages(nlohmann::json j, const Captured& cap) {
    j["messages"] = cap.messages();
    j["failed"] = cap.ctx.failures != 0;
    return j;
}

struct NoteList final : mml::NoteSink {
    explicit NoteList(std::size_t bound) : bound(bound) {}
    void note(const mml::NoteEvent& n) override {
        if (notes.size() < bound) {
            notes.push_back(n);
        }
        ++count;
    }
    std::size_t bound;
    std::size_t count = 0;
    std::vector<mml::NoteEvent> notes;
};

} // namespace

Response json_response(int status, const nlohmann::json& body) {
    return {status, "application/json", cli::json_text(body) + "\n", {}};
}

Response error_response(int status, const std::string& what) {
    return json_response(status, {{"error", what}});
}

Response session_endpoint(const Call& c) {
    return json_response(200, {{"folder", cli::path_text(c.folder.dir())},
                               {"write", c.settings.write},
                               {"backup", c.settings.backup}});
}

Response files_endpoint(const Call& c) {
    auto placed = place_of(c);
    if (auto* refused = std::get_if<Response>(&placed)) {
        return std::move(*refused);
    }
    const Place& p = std::get<Place>(placed);
    if (platform::followed_kind(p.path) != platform::PathKind::directory) {
        return error_response(400, cli::path_text(p.name) + ": is not a folder");
    }
    bool truncated = false;
    const std::vector<Entry> entries = c.folder.entries(p, c.settings.entries, truncated);
    nlohmann::json list = nlohmann::json::array();
    for (const Entry& e : entries) {
        const std::string path = p.name.empty() ? e.name : p.name + "/" + e.name;
        nlohmann::json j{{"name", cli::path_text(e.name)},
                         {"name_bytes", cli::hex_bytes(e.name)},
                         {"path_bytes", cli::hex_bytes(path)},
                         {"kind", e.kind == EntryKind::directory ? "directory"
                                  : e.kind == EntryKind::file    ? "file"
                                                                 : "special"},
                         {"link", e.link},
                         {"outside", e.outside}};
        if (e.kind == EntryKind::file && !e.outside) {
            j["size"] = e.size;
        }
        list.push_back(std::move(j));
    }
    return json_response(200, {{"path", cli::path_text(p.name)},
                               {"path_bytes", cli::hex_bytes(p.name)},
                               {"entries", std::move(list)},
                               {"truncated", truncated}});
}

Response info_endpoint(const Call& c) {
    Captured cap;
    nlohmann::json all = nlohmann::json::array();
    if (param(c, "member") == nullptr) {
        auto placed = place_of(c);
        if (auto* refused = std::get_if<Response>(&placed)) {
            return std::move(*refused);
        }
        const Place& p = std::get<Place>(placed);
        cli::within_memory(cap.ctx, p.name, [&] {
            std::optional<cli::Input> input = cli::open_input_as(cap.ctx, p.path, p.name);
            if (!input) {
                return;
            }
            if (const auto sampled = cli::read_sample(cap.ctx, *input)) {
                cli::report_info(cap.ctx, p.name, *sampled, &all);
            }
        });
    } else {
        // A member is looked at as the file extract would write of it.
        auto loaded = load(c, cap, cli::SampledInput::SAMPLE_HEAD, false);
        if (auto* refused = std::get_if<Response>(&loaded)) {
            return std::move(*refused);
        }
        const Subject& s = std::get<Subject>(loaded);
        cli::SampledInput sampled;
        sampled.head = s.bytes;
        sampled.size = s.size;
        sampled.tail_offset = s.size;
        cli::report_info(cap.ctx, s.where, sampled, &all);
    }
    if (all.empty()) {
        return cap.failed(422);
    }
    return json_response(200, with_messages(all.front(), cap));
}

Response list_endpoint(const Call& c) {
    auto placed = place_of(c);
    if (auto* refused = std::get_if<Response>(&placed)) {
        return std::move(*refused);
    }
    const Place& p = std::get<Place>(placed);
    auto forced = format_of(c, cli::LIST_FORMATS);
    if (auto* refused = std::get_if<Response>(&forced)) {
        return std::move(*refused);
    }
    Captured cap;
    nlohmann::json all = nlohmann::json::array();
    cli::within_memory(cap.ctx, p.name, [&] {
        std::optional<cli::Input> input = cli::open_input_as(cap.ctx, p.path, p.name);
        if (!input) {
            return;
        }
        if (const auto sampled = cli::read_sample(cap.ctx, *input)) {
            cli::report_listing(cap.ctx, p.name, *sampled, std::get<std::optional<Format>>(forced),
                                &all);
        }
    });
    // A damaged archive is an answer: what could be read, and its failure lines.
    nlohmann::json j = all.empty() ? nlohmann::json{{"file", cli::path_text(p.name)}} : all.front();
    return json_response(200, with_messages(std::move(j), cap));
}

Response member_endpoint(const Call& c) {
    std::uint64_t limit = c.settings.score_bytes;
    bool whole = true;
    if (const std::string* l = param(c, "limit")) {
        const std::optional<std::uint64_t> n = number(*l);
        if (!n) {
            return error_response(400, "limit=" + *l + ": not a number of bytes");
        }
        limit = std::min(limit, *n);
        whole = false;
    }
    Captured cap;
    auto loaded = load(c, cap, limit, whole);
    if (auto* refused = std::get_if<Response>(&loaded)) {
        return std::move(*refused);
    }
    const Subject& s = std::get<Subject>(loaded);
    Response r = bytes_response("application/octet-stream", text_of(s.bytes), s.name);
    r.headers.emplace_back("X-Ogt-Size", std::to_string(s.size));
    return r;
}

Response score_endpoint(const Call& c) {
    Captured cap;
    auto loaded = load(c, cap, c.settings.score_bytes, true);
    if (auto* refused = std::get_if<Response>(&loaded)) {
        return std::move(*refused);
    }
    const Subject& s = std::get<Subject>(loaded);
    const std::optional<ScoreKind> kind = score_kind(s.bytes);
    if (!kind) {
        return error_response(422, cli::path_text(s.where) + ": not a score (an MLO score, a "
                                                             "score text, or either packed)");
    }
    std::string text;
    if (*kind == ScoreKind::text) {
        text = text_of(s.bytes);
    } else {
        BoundedSink sink(text, c);
        if (!cli::write_score_text_of(cap.ctx, s.where, s.bytes, sink)) {
            return sink.over() ? sink.refusal(s.where, "the score text is larger than the page "
                                                       "shows")
                               : cap.failed(422);
        }
    }
    // Bytes as the game stored them: code page 932, which the page decodes.
    Response r = bytes_response("text/plain; charset=shift_jis", std::move(text));
    r.headers.emplace_back("X-Ogt-Score-Kind", std::string(kind_key(*kind)));
    r.headers.emplace_back("X-Ogt-Digest", digest(s.bytes));
    return r;
}

Response roll_endpoint(const Call& c) {
    Captured cap;
    auto loaded = load_score(c, cap);
    if (auto* refused = std::get_if<Response>(&loaded)) {
        return std::move(*refused);
    }
    const ScoreSubject& s = std::get<ScoreSubject>(loaded);
    mml::RollOptions options;
    // As ogt roll titles it: a name's bytes that are no text escaped, so the SVG is well-formed.
    options.title = cli::display_path(s.subject.place.name, platform::TerminalText::utf8);
    if (s.subject.member) {
        options.title += " : " + cli::display_name(s.subject.name, platform::TerminalText::utf8);
    }
    std::string svg;
    BoundedSink sink(svg, c);
    mml::Performance summary;
    const mml::RollResult r = mml::write_roll(s.parts.views(), sink, summary, options);
    if (r.outcome == mml::RollOutcome::refused) {
        return error_response(422, cli::path_text(s.subject.where) + ": " + r.refusal);
    }
    if (r.outcome != mml::RollOutcome::written) {
        return sink.refusal(s.subject.where, "the roll is larger than the page shows");
    }
    Response res = bytes_response("image/svg+xml", std::move(svg));
    const nlohmann::json plot{{"left", r.plot.left},
                              {"top", r.plot.top},
                              {"width", r.plot.width},
                              {"height", r.plot.height},
                              {"pixels_per_second", r.plot.pixels_per_second},
                              {"picture_width", r.plot.picture_width},
                              {"picture_height", r.plot.picture_height}};
    res.headers.emplace_back("X-Ogt-Roll-Plot", plot.dump());
    return res;
}

Response events_endpoint(const Call& c) {
    Captured cap;
    auto loaded = load_score(c, cap);
    if (auto* refused = std::get_if<Response>(&loaded)) {
        return std::move(*refused);
    }
    const ScoreSubject& s = std::get<ScoreSubject>(loaded);
    // The notes the MIDI writer is handed, read part by part as it reads them.
    NoteList list(c.settings.events);
    std::array<mml::PartReading, mml::PART_COUNT> readings;
    const auto views = s.parts.views();
    for (std::size_t n = 0; n < mml::PART_COUNT; ++n) {
        readings[n] = mml::read_part(views[n], n + 1, list);
    }
    if (list.count > c.settings.events) {
        return error_response(413, cli::path_text(s.subject.where) + ": " +
                                       std::to_string(list.count) + " notes, more than the " +
                                       std::to_string(c.settings.events) +
                                       " the page plays; ogt midi writes them all");
    }
    mml::Performance p;
    mml::join_readings(readings, p);
    cli::report_remarks(cap.ctx, s.subject.where, p);
    nlohmann::json tempos = nlohmann::json::array();
    for (const mml::TempoChange& t : p.tempos) {
        tempos.push_back(
            {{"tick", t.tick}, {"tempo", t.quarters_per_minute}, {"time", p.seconds_at(t.tick)}});
    }
    // A row per note, the fields in the order `note_fields` names them: a long tune's notes
    // cost a few words each, not an object each.
    nlohmann::json notes = nlohmann::json::array();
    notes.get_ref<nlohmann::json::array_t&>().reserve(list.notes.size());
    for (const mml::NoteEvent& n : list.notes) {
        const double start = p.seconds_at(n.start);
        notes.push_back(
            nlohmann::json::array({n.part, n.pitch, n.velocity, n.stroke, n.start, n.duration,
                                   start, p.seconds_at(n.start + n.duration) - start}));
    }
    nlohmann::json j{
        {"file", cli::path_text(s.subject.place.name)},
        {"ticks_per_quarter", mml::TICKS_PER_QUARTER},
        {"end_tick", p.end_tick},
        {"seconds", p.seconds_at(p.end_tick)},
        {"tempos", std::move(tempos)},
        {"note_fields",
         {"part", "pitch", "velocity", "stroke", "start", "duration", "time", "length"}},
        {"notes", std::move(notes)}};
    if (s.subject.member) {
        j["member"] = *s.subject.member;
        j.update(cli::name_json(s.subject.name));
    }
    return json_response(200, with_messages(std::move(j), cap));
}

Response midi_endpoint(const Call& c) {
    Captured cap;
    auto loaded = load_score(c, cap);
    if (auto* refused = std::get_if<Response>(&loaded)) {
        return std::move(*refused);
    }
    const ScoreSubject& s = std::get<ScoreSubject>(loaded);
    std::string midi;
    BoundedSink sink(midi, c);
    mml::Performance summary;
    if (!mml::write_midi(s.parts.views(), sink, summary)) {
        return sink.refusal(s.subject.where, "the MIDI file is larger than the page gives");
    }
    return bytes_response("audio/midi", std::move(midi), stem(s.subject.name) + ".mid");
}

Response check_endpoint(const Call& c) {
    Captured cap;
    score::ScoreTextError error;
    const std::optional<score::ScoreTextReading> reading =
        read_text(sent_text(cap.ctx, "-", c.request.body), error);
    if (!reading) {
        return json_response(200, {{"ok", false}, {"error", line_json(error.line, error.message)}});
    }
    nlohmann::json warnings = nlohmann::json::array();
    for (const score::ScoreTextWarning& w : reading->warnings) {
        warnings.push_back(line_json(w.line, w.message));
    }
    NoteList counted(0);
    for (std::size_t n = 0; n < mml::PART_COUNT; ++n) {
        mml::read_part(reading->parts[n], n + 1, counted);
    }
    return json_response(200, {{"ok", true}, {"warnings", warnings}, {"notes", counted.count}});
}

Response replace_endpoint(const Call& c) {
    if (!c.settings.write) {
        return error_response(403, "the page may not change files: ogt serve was started "
                                   "without --write");
    }
    const std::string* member = param(c, "member");
    const std::string* seen = param(c, "digest");
    const std::optional<std::uint64_t> index = member ? number(*member) : std::nullopt;
    if (!index || seen == nullptr) {
        return error_response(400, "give member=N and digest=D, as the score's page has them");
    }
    const std::string* path = param(c, "path");
    Captured cap;
    const std::span<const std::uint8_t> text =
        sent_text(cap.ctx, path == nullptr ? std::string() : *path, c.request.body);
    score::ScoreTextError error;
    const std::optional<score::ScoreTextReading> reading = read_text(text, error);
    if (!reading) {
        return json_response(
            422, {{"error", "line " + std::to_string(error.line) + ": " + error.message},
                  {"line", error.line}});
    }
    auto forced = format_of(c, cli::REPLACE_FORMATS);
    if (auto* refused = std::get_if<Response>(&forced)) {
        return std::move(*refused);
    }
    // Found once, and written there: a link on the way changed meanwhile moves nothing.
    const Found f = c.folder.find(path == nullptr ? std::string_view() : std::string_view(*path));
    const Place p{"", path == nullptr ? std::string() : *path, f.error, f.why};
    if (f.error != PlaceError::none) {
        return error_response(place_status(f.error), cli::path_text(p.name) + ": " + f.why);
    }
    bool changed_meanwhile = false;
    cli::ReplaceRequest request;
    request.archive = f.name;
    request.directory = &f.dir;
    request.format = std::get<std::optional<Format>>(forced);
    request.no_wait = true; // the page says so at once rather than hang
    if (c.settings.backup) {
        request.backup = f.name + ".bak";
    }
    std::optional<cli::ReplaceOutcome> outcome;
    cli::within_memory(cap.ctx, p.name, [&] {
        outcome = cli::run_replacement(
            cap.ctx, request,
            [&](Context& ctx, const cli::ReplaceArchive& a, std::vector<cli::Source>& sources) {
                const auto m =
                    std::find_if(a.listing.members.begin(), a.listing.members.end(),
                                 [&](const cli::ArchiveMember& x) { return x.index == *index; });
                if (m == a.listing.members.end() || m->problem == cli::MemberProblem::past_end ||
                    m->problem == cli::MemberProblem::bad_fields) {
                    ctx.fail(p.name, "has no member " + *member + " that can be replaced");
                    return false;
                }
                const std::span<const std::uint8_t> old(a.bytes.data() + m->offset,
                                                        static_cast<std::size_t>(m->length));
                // Under the archive's lock: the member is still the one the page edited.
                if (digest(old) != *seen) {
                    changed_meanwhile = true;
                    ctx.fail(p.name + ": " + cli::member_place(a.format, *m),
                             "changed since the page read it; reload the page");
                    return false;
                }
                const std::optional<ScoreKind> kind = score_kind(old);
                Bytes bytes;
                if (kind == ScoreKind::text) {
                    bytes.assign(text.begin(), text.end());
                } else if (kind) {
                    try {
                        bytes = score::write_mlo(reading->parts);
                    } catch (const std::length_error& e) {
                        ctx.fail(p.name, e.what());
                        return false;
                    }
                    if (*kind == ScoreKind::packed) {
                        bytes = lzss::lzss_encode(bytes, lzss::packer_options());
                    }
                } else {
                    ctx.fail(p.name + ": " + cli::member_place(a.format, *m), "is not a score");
                    return false;
                }
                sources.push_back({m->index, "the page", std::move(bytes)});
                return true;
            });
    });
    if (!outcome) {
        const bool busy = cap.err.str().find("another run is replacing it") != std::string::npos;
        return cap.failed(changed_meanwhile || busy ? 409 : 422);
    }
    nlohmann::json j = cli::replace_json(*outcome);
    // The names as the page names them.
    j["archive"] = cli::path_text(p.name);
    j["output"] = cli::path_text(p.name);
    const char* backup = outcome->backup == cli::BackupOutcome::written    ? "written"
                         : outcome->backup == cli::BackupOutcome::existing ? "existing"
                                                                           : "none";
    // Beside the file replaced, which a link of the page's name leads to.
    j["backup"] = {{"name", cli::path_text(f.names + ".bak")}, {"outcome", backup}};
    return json_response(200, with_messages(std::move(j), cap));
}

} // namespace ogt::serve
