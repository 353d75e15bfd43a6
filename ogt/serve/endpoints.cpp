#include "ogt/serve/endpoints.hpp"

#include "ogt/choose.hpp"
#include "ogt/command_files.hpp"
#include "ogt/context.hpp"
#include "ogt/detect.hpp"
#include "ogt/import.hpp"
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
#include <set>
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
    // Stays empty, so code that reads standard input through this context meets its end at once.
    std::istringstream in;
    std::ostringstream out;
    std::ostringstream err;
    // Declared after the three streams because members are initialized in declaration order and
    // the context is built on them.
    Context ctx{in, out, err};
    Captured() { ctx.names = platform::TerminalText::utf8; }

    // Splits what has been written to `err` so far, so a later call can return more lines than an
    // earlier one. A last line without a newline still counts, and what went to `out` is not
    // included.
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
    // Sixteen hex digits and the terminating zero. The zero padding keeps the text at a fixed
    // length, which matters because digests are compared as strings.
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
    return buf;
}

std::string text_of(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// A downloaded file's name in a Content-Disposition header: the name as ogt shows it
// (`shown`, UTF-8) percent-encoded as filename*, and for clients that take only filename an
// ASCII stand-in that keeps its ASCII letters, digits and the marks safe in any file system,
// each other character one "_".
std::string disposition(std::string_view shown) {
    std::string ascii;
    // A name like ".." or ".profile" is never saved as it stands.
    std::string encoded = shown.starts_with('.') ? "_" : "";
    static constexpr char HEX[] = "0123456789ABCDEF";
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const auto b = static_cast<unsigned char>(shown[i]);
        const bool safe = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') ||
                          (b >= '0' && b <= '9') || b == '.' || b == '-' || b == '_';
        if (safe) {
            encoded += static_cast<char>(b);
        } else {
            encoded.append({'%', HEX[b >> 4], HEX[b & 15]});
        }
        // A UTF-8 character's continuation bytes add nothing to the stand-in.
        if ((b & 0xC0) != 0x80) {
            ascii += safe ? static_cast<char>(b) : '_';
        }
    }
    std::string header = "attachment; filename=\"";
    if (ascii.empty() || ascii.front() == '.') {
        header += '_';
    }
    if (encoded.empty()) {
        encoded = "_";
    }
    header.append(ascii).append("\"; filename*=UTF-8''").append(encoded);
    return header;
}

// Cuts at the last dot only: "a.b.mlo" gives "a.b". A name without a dot, or whose only dot comes
// first, is returned whole, so the stem of a name that isn't empty is never empty.
std::string stem(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    return std::string(dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot));
}

// `attachment`: the name (UTF-8, as ogt shows it) the answer is saved under.
Response bytes_response(std::string content_type, std::string body,
                        const std::string& attachment = {}) {
    Response r{200, std::move(content_type), std::move(body), {}};
    if (!attachment.empty()) {
        r.headers.emplace_back("Content-Disposition", disposition(attachment));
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

// Null means the parameter is absent, which differs from one given with an empty value. The
// pointer leads into the call's own query map, so it must not outlive the call.
const std::string* param(const Call& c, const std::string& name) {
    const auto it = c.query.find(name);
    return it == c.query.end() ? nullptr : &it->second;
}

// The bars the `meter` and `pickup` parameters ask for, read as --meter and --pickup read them
// (4/4 and no pickup without them), or the 400 that refuses one.
std::variant<cli::Bars, Response> bars_param(const Call& c) {
    cli::Bars bars;
    const std::string* m = param(c, "meter");
    const std::string* p = param(c, "pickup");
    const char* name = "meter=";
    try {
        if (m != nullptr) {
            bars.meter = cli::meter_of(*m);
        }
        name = "pickup=";
        if (p != nullptr) {
            bars.pickup = cli::pickup_of(*p, bars.meter);
        }
    } catch (const cli::UsageError& e) {
        return error_response(400, name + e.message.substr(e.message.find(' ') + 1));
    }
    return bars;
}

// The place the `path` parameter names, or the response that refuses it.
std::variant<Place, Response> place_of(const Call& c) {
    // An absent `path` is looked up as the empty name, the same as `path=` with nothing after it.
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
    // An unknown key and a known format outside `allowed` get the same refusal, so an endpoint
    // need not check the format again.
    if (!format || std::find(allowed.begin(), allowed.end(), *format) == allowed.end()) {
        return error_response(400, "format=" + *f + ": not a format this reads");
    }
    return format;
}

// Takes decimal digits and nothing else: "12" gives 12, while "", "-1", "+4", " 4", "12x" and a
// value beyond 64 bits give nullopt. from_chars stops quietly at the first character it cannot
// use, hence the test that it reached the end of the text.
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
    std::string shown; // that name as ogt shows it on a UTF-8 terminal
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
    s.shown = cli::display_path(s.name, platform::TerminalText::utf8);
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
        s.shown = cli::display_name(m->name, platform::TerminalText::utf8);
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

// The text a page sent, past a byte-order mark as ogt mlo reads past one (with a line in
// `ctx` that says so).
std::span<const std::uint8_t> sent_text(Context& ctx, const std::string& where,
                                        const std::string& body) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(body.data());
    return cli::past_byte_order_mark(ctx, where, {data, body.size()}, false);
}

// A subject read whole as a score (a score text, an MLO score, or either packed).
struct ScoreSubject {
    Subject subject;
    cli::ScoreParts parts;
};

// The score text a page sent (the text being edited), named as the file or member it is an
// edit of when `path` (and `member`) say so; nothing of that file is read.
std::variant<ScoreSubject, Response> sent_score(const Call& c, Captured& cap) {
    Subject s;
    if (param(c, "path") != nullptr) {
        auto placed = place_of(c);
        if (auto* refused = std::get_if<Response>(&placed)) {
            return std::move(*refused);
        }
        s.place = std::move(std::get<Place>(placed));
    }
    s.where = s.place.name.empty() ? "the page's text" : s.place.name;
    s.name = platform::file_name(s.where);
    if (const std::string* member = param(c, "member")) {
        const std::optional<std::uint64_t> index = number(*member);
        if (!index) {
            return error_response(400, "member=" + *member + ": not a slot or entry number");
        }
        s.member = *index;
        s.where += ": member " + *member;
        // The member's name, as the page has its bytes.
        s.name = param(c, "name") != nullptr ? *param(c, "name") : "member " + *member;
        s.shown = cli::display_name(s.name, platform::TerminalText::utf8);
    } else {
        s.shown = cli::display_path(s.name, platform::TerminalText::utf8);
    }
    const std::span<const std::uint8_t> text = sent_text(cap.ctx, s.where, c.request.body);
    s.bytes.assign(text.begin(), text.end());
    s.size = s.bytes.size();
    std::optional<cli::ScoreParts> parts = cli::read_score(
        cap.ctx, s.where, s.bytes, std::string(cli::format_key(Format::score_text)));
    if (!parts) {
        return cap.failed(422);
    }
    return ScoreSubject{std::move(s), std::move(*parts)};
}

// Reads the subject whole as a score (a score text, an MLO score, or either packed).
std::variant<ScoreSubject, Response> load_score(const Call& c, Captured& cap) {
    if (c.request.method == "POST") {
        return sent_score(c, cap);
    }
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

// The form a score is stored in. The score endpoint reports it to the page, and the replace
// endpoint uses it to write an edited score back in the form the member already has.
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
    // A low-confidence match counts as no match, so bytes that only faintly resemble a format fall
    // through to the next test.
    const auto readable = [bytes](Format f) {
        const std::optional<cli::Candidate> c = cli::check_format(f, bytes);
        return c && c->confidence != cli::Confidence::low;
    };
    // The first match wins: bytes that pass as both an MLO score and a score text are taken as
    // MLO. Unpacking is tried only when neither plain form fits.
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

// The line of a score text where part `part` first holds `what`: the part's first line when
// `what` is not found on one of its lines, 0 when the part is not there.
std::size_t remark_line(std::string_view text, std::size_t part, std::string_view what) {
    const std::string marker = "(t" + std::to_string(part) + ")";
    std::size_t current = 0; // the part the line is in
    std::size_t first = 0;   // of the part
    std::size_t number = 1;
    for (std::size_t at = 0; at <= text.size(); ++number) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        const std::string_view line = text.substr(at, end - at);
        if (line.size() >= 4 && line.substr(0, 2) == "(t" && line[3] == ')') {
            current = line.substr(0, 4) == marker ? part : 0;
        } else if (line.substr(0, 3) == "(p)") {
            current = 0;
        }
        if (current == part) {
            if (first == 0) {
                first = number;
            }
            // Past the marker, which is no command of the part.
            const std::string_view body = line.substr(line.substr(0, 4) == marker ? 4 : 0);
            if (!what.empty() && body.find(what) != std::string_view::npos) {
                return number;
            }
        }
        at = end + 1;
    }
    return first;
}

nlohmann::json line_json(std::size_t line, const std::string& message) {
    return {{"line", line}, {"message", message}};
}

// Call this last: it copies the failure lines and the failure count as they stand, so anything
// reported afterwards would not reach the page. Existing `messages` and `failed` keys in `j` are
// overwritten.
nlohmann::json with_messages(nlohmann::json j, const Captured& cap) {
    j["messages"] = cap.messages();
    j["failed"] = cap.ctx.failures != 0;
    return j;
}

// Stores notes up to the bound but counts past it: with a bound of 3, five notes leave 3 in
// `notes` and 5 in `count`. The caller can thus name the true total without memory growing with
// the score. A bound of 0 only counts.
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

// The new bytes of a score whose old bytes are `old`, held as they held it: a score text as
// the text sent, an MLO score (packed or not) written from its parts; false after a failure
// line.
bool score_bytes(Context& ctx, const std::string& where, std::span<const std::uint8_t> old,
                 std::span<const std::uint8_t> text, const score::ScoreTextReading& reading,
                 Bytes& bytes) {
    const std::optional<ScoreKind> kind = score_kind(old);
    if (kind == ScoreKind::text) {
        bytes.assign(text.begin(), text.end());
    } else if (kind) {
        try {
            bytes = score::write_mlo(reading.parts);
        } catch (const std::length_error& e) {
            ctx.fail(where, e.what());
            return false;
        }
        if (*kind == ScoreKind::packed) {
            bytes = lzss::lzss_encode(bytes, lzss::packer_options());
        }
    } else {
        ctx.fail(where, "is not a score");
        return false;
    }
    return true;
}

// A file of the folder to be written whole: found once, locked as the replacement procedure
// locks an archive, or the response that refuses it.
struct Held {
    Found found;
    platform::FileHandle lock;
};
std::variant<Held, Response> hold(const Call& c, const std::string& path) {
    Held h{c.folder.find(path), {}};
    if (h.found.error != PlaceError::none) {
        return error_response(place_status(h.found.error),
                              cli::path_text(path) + ": " + h.found.why);
    }
    const platform::PathKind kind = platform::inspect_path(h.found.dir, h.found.name).kind;
    if (kind != platform::PathKind::regular && kind != platform::PathKind::missing) {
        return error_response(422, cli::path_text(path) + ": is not a regular file, not changed");
    }
    if (platform::lock_file(h.found.dir, h.found.name, false, h.lock) ==
        platform::LockStatus::busy) {
        return error_response(409, cli::path_text(path) + ": another run is replacing it; not "
                                                          "changed");
    }
    return h;
}

// Keeps `old` as NAME.bak beside the file, unless a file stands there already (an older
// copy, never replaced); "written", "existing", or nullopt after a failure line.
std::optional<const char*> keep_old(Context& ctx, const Held& h,
                                    std::span<const std::uint8_t> old) {
    const std::string backup = h.found.name + ".bak";
    const platform::PathKind kind = platform::inspect_path(h.found.dir, backup).kind;
    if (kind == platform::PathKind::regular) {
        return "existing";
    }
    if (kind != platform::PathKind::missing) {
        ctx.fail(h.found.names + ".bak", "is not a regular file, so the old bytes cannot be kept "
                                         "there; not changed");
        return std::nullopt;
    }
    const std::string failed = cli::write_output(
        h.found.dir, backup, [old](ByteSink& sink) { return sink.write(old.data(), old.size()); });
    if (!failed.empty()) {
        ctx.fail(h.found.names + ".bak", failed + "; not changed");
        return std::nullopt;
    }
    return "written";
}

// A score of the folder itself (a score text, or an MLO score, packed or not) replaced whole by
// the text the page sent, as a member is: the file as the page read it (`seen`), the old bytes
// kept as NAME.bak, the new file in place in one rename.
Response replace_file(const Call& c, Captured& cap, const std::string& seen,
                      std::span<const std::uint8_t> text, const score::ScoreTextReading& reading) {
    const std::string& path = *param(c, "path");
    auto held = hold(c, path);
    if (auto* refused = std::get_if<Response>(&held)) {
        return std::move(*refused);
    }
    const Held& h = std::get<Held>(held);
    const std::string& where = h.found.names;
    std::optional<Bytes> old;
    if (std::optional<cli::Input> input = cli::open_input_as(
            cap.ctx, h.found.dir, h.found.name, where,
            cli::size_limit(c.settings.score_bytes, "the most the page reads of one file"),
            false)) {
        old = cli::read_rest(cap.ctx, *input);
    }
    if (!old) {
        return cap.failed(422);
    }
    if (digest(*old) != seen) {
        cap.ctx.fail(where, "changed since the page read it; reload the page");
        return cap.failed(409);
    }
    Bytes bytes;
    bool made = false;
    cli::within_memory(cap.ctx, where,
                       [&] { made = score_bytes(cap.ctx, where, *old, text, reading, bytes); });
    if (!made) {
        cap.ctx.fail(where, "not changed");
        return cap.failed(422);
    }
    const bool write = bytes != *old;
    const char* backup = "none";
    if (write && c.settings.backup) {
        const std::optional<const char*> kept = keep_old(cap.ctx, h, *old);
        if (!kept) {
            return cap.failed(422);
        }
        backup = *kept;
    }
    if (write) {
        const std::string failed =
            cli::write_output(h.found.dir, h.found.name, [&](ByteSink& sink) {
                return sink.write(bytes.data(), bytes.size());
            });
        if (!failed.empty()) {
            cap.ctx.fail(where, failed);
            return cap.failed(422);
        }
    }
    nlohmann::json j{{"file", cli::path_text(where)},
                     {"written", write},
                     {"size", old->size()},
                     {"new_size", bytes.size()},
                     {"digest", digest(bytes)},
                     {"backup", {{"name", cli::path_text(where + ".bak")}, {"outcome", backup}}}};
    return json_response(200, with_messages(std::move(j), cap));
}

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
    std::set<std::string> names;
    for (const Entry& e : entries) {
        if (e.kind == EntryKind::file && !e.outside) {
            names.insert(e.name);
        }
    }
    nlohmann::json list = nlohmann::json::array();
    for (const Entry& e : entries) {
        const std::string path = p.name.empty() ? e.name : p.name + "/" + e.name;
        nlohmann::json j{{"name", cli::path_text(e.name)},
                         {"shown", cli::display_path(e.name, platform::TerminalText::utf8)},
                         {"name_bytes", cli::hex_bytes(e.name)},
                         {"path_bytes", cli::hex_bytes(path)},
                         {"kind", e.kind == EntryKind::directory ? "directory"
                                  : e.kind == EntryKind::file    ? "file"
                                                                 : "special"},
                         {"link", e.link},
                         {"outside", e.outside}};
        if (e.kind == EntryKind::file && !e.outside) {
            j["size"] = e.size;
            // Whether a put back kept its old bytes beside it, which an undo puts back.
            j["backup"] = names.count(e.name + ".bak") != 0;
        }
        list.push_back(std::move(j));
    }
    // The folders on the way, each as ogt shows its name.
    nlohmann::json crumbs = nlohmann::json::array();
    for (std::size_t from = 0; from < p.name.size();) {
        const std::size_t slash = std::min(p.name.find('/', from), p.name.size());
        crumbs.push_back({{"shown", cli::display_path(p.name.substr(from, slash - from),
                                                      platform::TerminalText::utf8)},
                          {"path_bytes", cli::hex_bytes(p.name.substr(0, slash))}});
        from = slash + 1;
    }
    return json_response(200, {{"path", cli::path_text(p.name)},
                               {"path_bytes", cli::hex_bytes(p.name)},
                               {"crumbs", std::move(crumbs)},
                               {"entries", std::move(list)},
                               {"truncated", truncated}});
}

Response info_endpoint(const Call& c) {
    Captured cap;
    nlohmann::json all = nlohmann::json::array();
    // A whole file is sampled straight from disk, while a member goes through `load`, which finds
    // where it lies in the archive. Both ways end in the same report, gathered in `all`.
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
        // Only the start of the member was read, but `size` is its full length. Setting the tail's
        // offset to the end says that no tail was sampled.
        cli::SampledInput sampled;
        sampled.head = s.bytes;
        sampled.size = s.size;
        sampled.tail_offset = s.size;
        cli::report_info(cap.ctx, s.where, sampled, &all);
    }
    // Guards the `front()` below, which needs an element. A report that was made despite failures
    // still goes out with status 200, its `failed` key set.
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
    // The status is 200 even when the file could not be opened: the object then holds just the
    // file's name beside `messages` and `failed`, so the page must look at those rather than at
    // the status.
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
    Response r = bytes_response("application/octet-stream", text_of(s.bytes), s.shown);
    r.headers.emplace_back("X-Ogt-Size", std::to_string(s.size));
    if (s.bytes.size() == s.size) {
        // What a file put in its place is sent with, as a score's digest is.
        r.headers.emplace_back("X-Ogt-Digest", digest(s.bytes));
    }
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
    const auto read_bars = bars_param(c);
    if (const auto* refused = std::get_if<Response>(&read_bars)) {
        return *refused;
    }
    const cli::Bars& bars = std::get<cli::Bars>(read_bars);
    mml::RollOptions options;
    options.bar_ticks = cli::bar_ticks(bars.meter);
    options.pickup_ticks = cli::pickup_ticks(bars.pickup);
    // As ogt roll titles it: a name's bytes that are no text escaped, so the SVG is well-formed.
    options.title =
        cli::display_path(s.subject.place.name.empty() ? s.subject.where : s.subject.place.name,
                          platform::TerminalText::utf8);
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
    // Parts are numbered from 1 for the reader but from 0 in the arrays, hence `n + 1`. Each
    // reading is kept, since times in seconds can be worked out only after all parts are joined.
    for (std::size_t n = 0; n < mml::PART_COUNT; ++n) {
        readings[n] = mml::read_part(views[n], n + 1, list);
    }
    // Past the bound the list holds only the first notes, so the request is refused rather than
    // answered with a tune that breaks off.
    if (list.count > c.settings.events) {
        return error_response(413, cli::path_text(s.subject.where) + ": " +
                                       std::to_string(list.count) + " notes, more than the " +
                                       std::to_string(c.settings.events) +
                                       " the page plays; ogt midi writes them all");
    }
    mml::Performance p;
    mml::join_readings(readings, p);
    // Adds its remarks to the captured lines, so it has to run before `with_messages` collects
    // them for the response.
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
        // The length in seconds is the difference between two points in time, because the tempo
        // may change while a note sounds. Two quarters, the first at 120 per minute and the second
        // at 60, last 0.5 + 1.0 = 1.5 seconds.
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
    const auto read_bars = bars_param(c);
    if (const auto* refused = std::get_if<Response>(&read_bars)) {
        return *refused;
    }
    const cli::Bars& bars = std::get<cli::Bars>(read_bars);
    mml::MidiOptions options;
    cli::set_time_signature(options, bars.meter, bars.pickup);
    std::string midi;
    BoundedSink sink(midi, c);
    mml::Performance summary;
    if (!mml::write_midi(s.parts.views(), sink, summary, options)) {
        return sink.refusal(s.subject.where, "the MIDI file is larger than the page gives");
    }
    return bytes_response("audio/midi", std::move(midi), stem(s.subject.shown) + ".mid");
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
    std::array<mml::PartReading, mml::PART_COUNT> readings;
    for (std::size_t n = 0; n < mml::PART_COUNT; ++n) {
        readings[n] = mml::read_part(reading->parts[n], n + 1, counted);
    }
    mml::Performance p;
    mml::join_readings(readings, p);
    // What the music commands say of the score, each remark on the line where its part first
    // has it.
    const cli::ScoreRemarks remarks = cli::score_remarks(p);
    const std::string text(reinterpret_cast<const char*>(c.request.body.data()),
                           c.request.body.size());
    for (std::size_t i = 0; i < remarks.skipped.size() && i < p.remarks.size(); ++i) {
        std::size_t part = 0; // the first that has it
        for (std::size_t n = 0; n < mml::PART_COUNT && part == 0; ++n) {
            for (const mml::Remark& r : readings[n].remarks) {
                if (r.what == p.remarks[i].what && r.reason == p.remarks[i].reason) {
                    part = n + 1;
                }
            }
        }
        warnings.push_back(
            line_json(remark_line(text, part, p.remarks[i].what),
                      cli::display_name(remarks.skipped[i], platform::TerminalText::utf8)));
    }
    for (const std::string& t : remarks.tempi) {
        warnings.push_back(line_json(0, t));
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
    const std::string* path = param(c, "path");
    if ((member != nullptr && !index) || seen == nullptr || path == nullptr) {
        return error_response(400, "give path=P, member=N (not for a file of the folder) and "
                                   "digest=D, as the score's page has them");
    }
    // The bytes of a file sent whole, in place of a member, rather than a score text.
    const bool raw = param(c, "raw") != nullptr && *param(c, "raw") == "1";
    if (raw && !index) {
        return error_response(400, "raw=1 puts a file in place of a member: give member=N");
    }
    Captured cap;
    const std::span<const std::uint8_t> text =
        raw ? std::span<const std::uint8_t>(
                  reinterpret_cast<const std::uint8_t*>(c.request.body.data()),
                  c.request.body.size())
            : sent_text(cap.ctx, *path, c.request.body);
    score::ScoreTextError error;
    std::optional<score::ScoreTextReading> reading;
    if (!raw) {
        reading = read_text(text, error);
    }
    if (!raw && !reading) {
        return json_response(
            422, {{"error", "line " + std::to_string(error.line) + ": " + error.message},
                  {"line", error.line}});
    }
    if (!index) {
        return replace_file(c, cap, *seen, text, *reading);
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
    // As ogt replace --force: only when the page asks again, after the check refused the file.
    request.force = raw && param(c, "force") != nullptr && *param(c, "force") == "1";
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
                Bytes bytes;
                if (raw) {
                    // Checked as ogt replace checks a file: its kind against the member's.
                    bytes.assign(text.begin(), text.end());
                } else if (!score_bytes(ctx, p.name + ": " + cli::member_place(a.format, *m), old,
                                        text, *reading, bytes)) {
                    return false;
                }
                const std::string* from = param(c, "name");
                sources.push_back({m->index, raw && from ? *from : "the page", std::move(bytes)});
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

namespace ogt::serve {

Response import_endpoint(const Call& c) {
    // The name of the file the page was given, for the report's lines.
    const std::string* name = param(c, "name");
    const std::string where = name != nullptr && !name->empty() ? *name : "the file sent";
    Captured cap;
    cli::ImportSettings settings;
    settings.json = true;
    std::string text;
    BoundedSink sink(text, c);
    bool imported = false;
    cli::within_memory(cap.ctx, where, [&] {
        const Bytes input(c.request.body.begin(), c.request.body.end());
        imported = cli::import_score(cap.ctx, where, input, sink, settings);
    });
    if (!imported) {
        return sink.over() ? sink.refusal(where, "the score text is larger than the page shows")
                           : cap.failed(422);
    }
    // The report as ogt import --json writes it, on one line of ASCII (the JSON escapes the
    // rest) to be a header.
    nlohmann::json report = nlohmann::json::parse(cap.out.str(), nullptr, false);
    if (report.is_discarded()) {
        report = nullptr;
    }
    const auto dumped = [&report] {
        return report.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
    };
    std::string header = dumped();
    // A header past this is refused by browsers; the notes left out, one object each, are all
    // that grows with the file: the first of them, and their count.
    constexpr std::size_t REPORT_HEADER_BYTES = 32 << 10;
    constexpr std::size_t LEFT_OUT_SHOWN = 100;
    if (header.size() > REPORT_HEADER_BYTES && report.is_object() &&
        report.value("left_out", nlohmann::json()).is_array()) {
        nlohmann::json& left = report["left_out"];
        report["left_out_count"] = left.size();
        left.erase(left.begin() +
                       static_cast<std::ptrdiff_t>(std::min(LEFT_OUT_SHOWN, left.size())),
                   left.end());
        header = dumped();
    }
    Response r = bytes_response("text/plain; charset=shift_jis", std::move(text));
    r.headers.emplace_back("X-Ogt-Report", std::move(header));
    return r;
}

Response restore_endpoint(const Call& c) {
    if (!c.settings.write) {
        return error_response(403, "the page may not change files: ogt serve was started "
                                   "without --write");
    }
    const std::string* path = param(c, "path");
    if (path == nullptr) {
        return error_response(400, "give path=P, the file to put its NAME.bak back into");
    }
    auto held = hold(c, *path);
    if (auto* refused = std::get_if<Response>(&held)) {
        return std::move(*refused);
    }
    const Held& h = std::get<Held>(held);
    const std::string backup = h.found.name + ".bak";
    const std::string where = h.found.names + ".bak";
    if (platform::inspect_path(h.found.dir, backup).kind != platform::PathKind::regular) {
        return error_response(404, cli::path_text(where) + ": no backup is kept there");
    }
    Captured cap;
    std::optional<cli::Input> input =
        cli::open_input_as(cap.ctx, h.found.dir, backup, where, {}, false);
    if (!input) {
        return cap.failed(422);
    }
    // Copied in blocks into a new file that then takes the name: the backup stays as it is.
    std::uint64_t size = 0;
    const std::string failed = cli::write_output(h.found.dir, h.found.name, [&](ByteSink& sink) {
        std::vector<std::uint8_t> block(std::size_t{1} << 16);
        for (std::size_t n; (n = input->read(block.data(), block.size())) != 0; size += n) {
            if (!sink.write(block.data(), n)) {
                return false;
            }
        }
        return !input->failed();
    });
    if (!failed.empty()) {
        cap.ctx.fail(h.found.names, input->failed() ? "cannot read " + where : failed);
        return cap.failed(422);
    }
    nlohmann::json j{{"file", cli::path_text(h.found.names)},
                     {"restored_from", cli::path_text(where)},
                     {"size", size}};
    return json_response(200, with_messages(std::move(j), cap));
}

} // namespace ogt::serve
