// ogt serve: the page's endpoints handed requests in-process, each against the command whose
// output it gives, every refusal, damaged archives, the put back with its lock and backup, and
// the HTTP server itself on a loopback socket (its bounds, and that it stops).
#include "ogt/app.hpp"
#include "ogt/cmd_serve.hpp"
#include "ogt/serve/http_server.hpp"
#include "ogt/serve/site.hpp"
#include "platform/files.hpp"
#include "tests/ogt/fixtures.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <future>
#include <sstream>
#include <sys/stat.h>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace ogt::test;
using nlohmann::json;
using ogt::serve::Request;
using ogt::serve::Response;

const std::string TOKEN = "0123456789abcdef0123456789abcdef";
constexpr unsigned PORT = 8765;

std::string hex(const std::string& bytes) {
    std::string out;
    for (const unsigned char c : bytes) {
        char buf[4];
        std::snprintf(buf, sizeof buf, "%%%02X", c);
        out += buf;
    }
    return out;
}

// The sample folder: the three sample archives, a damaged one, a file that is none, a folder,
// a link inside it and one out of it.
class Served : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directory(root());
        write_file(root() / "sample.dol", sample_dol());
        write_file(root() / "sample28.dat", sample28());
        write_file(root() / "short.dat", cut_short28());
        write_file(root() / "names.dat", names28());
        write_file(root() / "noise.bin", pattern(3000, 9));
        write_file(root() / "MARCH.MLO", march_score());
        fs::create_directory(root() / "sub");
        write_file(root() / "sub" / "inner.dat", sample28());
        write_file(dir / "secret", to_bytes("not for the page"));
        fs::create_symlink(fs::absolute(dir / "secret"), root() / "out.lnk");
        fs::create_symlink("sub/inner.dat", root() / "in.lnk");
        fs::create_directory_symlink(fs::absolute(dir.path()), root() / "up");
        ASSERT_EQ(::mkfifo((root() / "fifo").c_str(), 0600), 0);
    }

    fs::path root() const { return dir / "game"; }

    ogt::serve::Site site(bool write = true, bool backup = true) const {
        std::string why;
        std::optional<ogt::serve::Folder> folder = ogt::serve::Folder::open(root().string(), why);
        EXPECT_TRUE(folder) << why;
        ogt::serve::SiteSettings s;
        s.token = TOKEN;
        s.write = write;
        s.backup = backup;
        ogt::serve::Site site(std::move(*folder), s);
        site.set_port(PORT);
        return site;
    }

    static Response get(const ogt::serve::Site& s, const std::string& target) {
        Request r;
        r.method = "GET";
        r.target = target + (target.find('?') == std::string::npos ? "?" : "&") + "token=" + TOKEN;
        r.host = "127.0.0.1:" + std::to_string(PORT);
        return s.handle(r);
    }
    static Response post(const ogt::serve::Site& s, const std::string& target, const Bytes& body) {
        Request r;
        r.method = "POST";
        r.target = target + (target.find('?') == std::string::npos ? "?" : "&") + "token=" + TOKEN;
        r.host = "127.0.0.1:" + std::to_string(PORT);
        r.origin = "http://127.0.0.1:" + std::to_string(PORT);
        r.body.assign(body.begin(), body.end());
        return s.handle(r);
    }
    static std::string header(const Response& r, const std::string& name) {
        for (const auto& [k, v] : r.headers) {
            if (k == name) {
                return v;
            }
        }
        return {};
    }

    TempDir dir;
};

struct Outcome {
    int status;
    std::string out;
    std::string err;
};

// An ogt command run in-process, as the tests of the commands run them.
Outcome ogt_run(const std::vector<std::string>& args, const Bytes& input = {}) {
    std::istringstream in(std::string(input.begin(), input.end()));
    std::ostringstream out;
    std::ostringstream err;
    ogt::cli::Context ctx{in, out, err};
    ctx.names = ogt::platform::TerminalText::utf8;
    const int status = ogt::cli::run_ogt(args, ctx);
    return {status, out.str(), err.str()};
}

// The object of a command's --json array for its one input, without the name it gave it.
json command_json(const std::vector<std::string>& args) {
    const Outcome o = ogt_run(args);
    json j = json::parse(o.out).at(0);
    j.erase("file");
    return j;
}

json body(const Response& r) {
    return json::parse(r.body);
}

Bytes bytes_of(const Response& r) {
    return Bytes(r.body.begin(), r.body.end());
}

// The member bytes of slot or entry `index`, from the archive's listing.
Bytes member_of(const Bytes& archive, const fs::path& path, std::size_t index) {
    const json listing = json::parse(ogt_run({"list", "--json", path.string()}).out).at(0);
    for (const json& m : listing["members"]) {
        if (m.value("slot", m.value("entry", std::size_t{0})) == index) {
            const auto at = archive.begin() + m["offset"].get<std::ptrdiff_t>();
            return Bytes(at, at + m["length"].get<std::ptrdiff_t>());
        }
    }
    return {};
}

TEST_F(Served, EveryRefusal) {
    const ogt::serve::Site s = site(false);
    struct Case {
        const char* what;
        std::string method;
        std::string target;
        std::optional<std::string> host;
        std::optional<std::string> origin;
        int status;
    };
    const std::string t = "token=" + TOKEN;
    const std::string here = "127.0.0.1:8765";
    const std::vector<Case> cases{
        {"no token", "GET", "/api/files", here, {}, 403},
        {"another token", "GET", "/api/files?token=" + std::string(32, '0'), here, {}, 403},
        {"a token cut short", "GET", "/api/files?token=" + TOKEN.substr(1), here, {}, 403},
        {"the page without its token", "GET", "/", here, {}, 403},
        {"no Host", "GET", "/api/files?" + t, {}, {}, 403},
        {"another host (DNS rebinding)", "GET", "/api/files?" + t, "evil.example:8765", {}, 403},
        {"another port", "GET", "/api/files?" + t, "127.0.0.1:8766", {}, 403},
        {"localhost", "GET", "/api/files?" + t, "localhost:8765", {}, 200},
        {"the IPv6 loopback", "GET", "/api/files?" + t, "[::1]:8765", {}, 200},
        {"a POST without Origin", "POST", "/api/check?" + t, here, {}, 403},
        {"a POST from another page", "POST", "/api/check?" + t, here, "http://evil.example", 403},
        {"a POST from another port", "POST", "/api/check?" + t, here, "http://127.0.0.1:1", 403},
        {"a POST from the page", "POST", "/api/check?" + t, here, "http://127.0.0.1:8765", 200},
        {"another method", "PUT", "/api/files?" + t, here, {}, 405},
        {"a GET of a POST endpoint", "GET", "/api/check?" + t, here, {}, 405},
        {"a parameter twice", "GET", "/api/files?path=sub&path=..&" + t, here, {}, 400},
        {"a bad escape", "GET", "/api/files?path=%zz&" + t, here, {}, 400},
        {"..", "GET", "/api/info?path=..&" + t, here, {}, 400},
        {"a .. inside", "GET", "/api/info?path=sub/../sample.dol&" + t, here, {}, 400},
        {"an absolute path",
         "GET",
         "/api/info?path=" + hex(dir.path().string() + "/secret") + "&" + t,
         here,
         {},
         400},
        {"an empty name", "GET", "/api/info?path=sub//inner.dat&" + t, here, {}, 400},
        {"a link out of the folder", "GET", "/api/info?path=out.lnk&" + t, here, {}, 403},
        {"a folder link out of it", "GET", "/api/files?path=up&" + t, here, {}, 403},
        {"through a folder link out", "GET", "/api/member?path=up/secret&" + t, here, {}, 403},
        {"a FIFO, never waited on", "GET", "/api/info?path=fifo&" + t, here, {}, 422},
        {"a file as a folder", "GET", "/api/files?path=sample.dol&" + t, here, {}, 400},
        {"no such file", "GET", "/api/info?path=nothing&" + t, here, {}, 404},
        {"a format it does not read",
         "GET",
         "/api/list?path=sample.dol&format=zip&" + t,
         here,
         {},
         400},
        {"no such page", "GET", "/api/nothing?" + t, here, {}, 404},
        {"a put back without --write", "POST",
         "/api/replace?path=sample.dol&member=1&digest=0&" + t, here, "http://127.0.0.1:8765", 403},
    };
    for (const Case& c : cases) {
        Request r{c.method, c.target, c.host, c.origin, ""};
        const Response res = s.handle(r);
        EXPECT_EQ(res.status, c.status) << c.what << ": " << res.body;
        // Every answer, a refusal too, allows only the page's own scripts.
        EXPECT_NE(header(res, "Content-Security-Policy").find("script-src 'self'"),
                  std::string::npos)
            << c.what;
        if (c.status >= 400) {
            EXPECT_FALSE(body(res).value("error", "").empty()) << c.what;
        }
    }
    // A link that stays inside the folder is read.
    EXPECT_EQ(get(s, "/api/member?path=in.lnk").status, 200);
}

TEST_F(Served, ThePageCarriesItsToken) {
    const ogt::serve::Site s = site(false);
    const Response page = get(s, "/");
    ASSERT_EQ(page.status, 200);
    EXPECT_EQ(page.content_type, "text/html; charset=utf-8");
    EXPECT_NE(page.body.find("/app.js?token=" + TOKEN), std::string::npos);
    EXPECT_EQ(page.body.find("{{TOKEN}}"), std::string::npos);
    const Response script = get(s, "/app.js");
    ASSERT_EQ(script.status, 200);
    EXPECT_TRUE(script.content_type.starts_with("text/javascript"));
    // The page takes nothing from elsewhere.
    for (const char* file : {"/", "/app.js", "/style.css"}) {
        const std::string text = get(s, file).body;
        EXPECT_EQ(text.find("http://"), std::string::npos) << file;
        EXPECT_EQ(text.find("https://"), std::string::npos) << file;
    }
}

TEST_F(Served, FolderListing) {
    const ogt::serve::Site s = site(false);
    const json top = body(get(s, "/api/files"));
    std::vector<std::string> names;
    for (const json& e : top["entries"]) {
        names.push_back(e["name"]);
    }
    // Folders first, then by name; a link out of the folder is not looked through, so not
    // taken for a folder either.
    const std::vector<std::string> expected{"sub",          "MARCH.MLO", "fifo",    "in.lnk",
                                            "names.dat",    "noise.bin", "out.lnk", "sample.dol",
                                            "sample28.dat", "short.dat", "up"};
    EXPECT_EQ(names, expected);
    for (const json& e : top["entries"]) {
        const bool out = e["name"] == "out.lnk" || e["name"] == "up";
        EXPECT_EQ(e["outside"].get<bool>(), out) << e.dump();
        EXPECT_EQ(e["link"].get<bool>(), out || e["name"] == "in.lnk") << e.dump();
    }
    const json sub = body(get(s, "/api/files?path=sub"));
    ASSERT_EQ(sub["entries"].size(), 1U);
    EXPECT_EQ(sub["entries"][0]["path_bytes"], "7375622f696e6e65722e646174"); // sub/inner.dat
    EXPECT_EQ(sub["entries"][0]["size"], sample28().size());
}

// A file named to move a terminal's cursor comes out in JSON escaped, with its exact bytes.
TEST_F(Served, NamesReachThePageEscaped) {
    write_file(root() / "\x1b[2Jodd.bin", to_bytes("x"));
    const ogt::serve::Site s = site(false);
    const Response r = get(s, "/api/files");
    EXPECT_EQ(r.body.find('\x1b'), std::string::npos);
    bool found = false;
    const json listing = body(r);
    for (const json& e : listing["entries"]) {
        found = found || e["name_bytes"] == "1b5b324a6f64642e62696e";
    }
    EXPECT_TRUE(found) << r.body;
    const json names = body(get(s, "/api/list?path=names.dat&format=slot28"));
    EXPECT_EQ(names["members"][2]["name"], "テスト.DAT");
}

TEST_F(Served, InfoAndListAreTheCommandsJson) {
    const ogt::serve::Site s = site(false);
    for (const std::string file : {"sample.dol", "sample28.dat", "MARCH.MLO", "noise.bin"}) {
        json info = body(get(s, "/api/info?path=" + file));
        EXPECT_EQ(info["file"], file);
        info.erase("file");
        info.erase("messages");
        info.erase("failed");
        EXPECT_EQ(info, command_json({"info", "--json", (root() / file).string()})) << file;
    }
    for (const std::string file : {"sample.dol", "sample28.dat", "MARCH.MLO"}) {
        json list = body(get(s, "/api/list?path=" + file));
        EXPECT_FALSE(list["failed"].get<bool>()) << file;
        list.erase("file");
        list.erase("messages");
        list.erase("failed");
        EXPECT_EQ(list, command_json({"list", "--json", (root() / file).string()})) << file;
    }
    // A member is looked at as the file extract writes of it.
    json packed = body(get(s, "/api/info?path=sample28.dat&member=4"));
    EXPECT_EQ(packed["file"], "sample28.dat: slot 4");
    EXPECT_EQ(packed["candidates"][0]["format"], "lzss");
}

TEST_F(Served, MemberBytes) {
    const ogt::serve::Site s = site(false);
    const Bytes dol = sample_dol();
    const Response whole = get(s, "/api/member?path=sample.dol&member=1");
    ASSERT_EQ(whole.status, 200) << whole.body;
    EXPECT_EQ(bytes_of(whole), member_of(dol, root() / "sample.dol", 1));
    EXPECT_EQ(header(whole, "Content-Disposition"), "attachment; filename=\"MARCH.MLO\"");
    const Response head = get(s, "/api/member?path=sample.dol&member=1&limit=16");
    EXPECT_EQ(bytes_of(head), Bytes(whole.body.begin(), whole.body.begin() + 16));
    EXPECT_EQ(header(head, "X-Ogt-Size"), "733");
    // The file itself without a member.
    EXPECT_EQ(bytes_of(get(s, "/api/member?path=MARCH.MLO")), march_score());
    // A member's name is never a path: it comes back as a safe download name.
    const Response dots = get(s, "/api/member?path=names.dat&member=1&format=slot28");
    EXPECT_EQ(header(dots, "Content-Disposition"), "attachment; filename=\"_..\"");
    EXPECT_EQ(get(s, "/api/member?path=sample.dol&member=9").status, 404);
    EXPECT_EQ(get(s, "/api/member?path=sample.dol&member=x").status, 400);
}

TEST_F(Served, ScoreTextRollNotesAndMidi) {
    const ogt::serve::Site s = site(false);
    const Bytes march = member_of(sample28(), root() / "sample28.dat", 4);
    struct Subject {
        std::string query;
        std::string kind;
    };
    for (const Subject& c :
         {Subject{"path=sample28.dat&member=4", "packed"},
          Subject{"path=sample.dol&member=1", "mlo"}, Subject{"path=MARCH.MLO", "mlo"}}) {
        const Response text = get(s, "/api/score?" + c.query);
        ASSERT_EQ(text.status, 200) << c.query << text.body;
        EXPECT_EQ(header(text, "X-Ogt-Score-Kind"), c.kind);
        EXPECT_EQ(bytes_of(text), march_text()) << c.query; // as PELTRANS writes it
        EXPECT_EQ(header(text, "X-Ogt-Digest").size(), 16U);

        const json events = body(get(s, "/api/events?" + c.query));
        EXPECT_EQ(events["notes"].size(), 201U) << c.query;
        EXPECT_NEAR(events["seconds"].get<double>(), 22.27, 0.01);
        EXPECT_EQ(events["tempos"], json::parse(R"([{"tick":0,"tempo":132,"time":0.0}])"));
        EXPECT_TRUE(events["messages"].empty());

        // The roll holds one rectangle per note, in the parts' groups, and its plot's place.
        const Response roll = get(s, "/api/roll?" + c.query);
        ASSERT_EQ(roll.status, 200);
        EXPECT_EQ(roll.content_type, "image/svg+xml");
        std::size_t rects = 0;
        for (std::size_t g = roll.body.find("fill-opacity=\"0.9\""); g != std::string::npos;
             g = roll.body.find("fill-opacity=\"0.9\"", g + 1)) {
            const std::size_t end = roll.body.find("</g>", g);
            for (std::size_t at = roll.body.find("<rect", g); at < end;
                 at = roll.body.find("<rect", at + 1)) {
                ++rects;
            }
        }
        EXPECT_EQ(rects, events["notes"].size());
        const json plot = json::parse(header(roll, "X-Ogt-Roll-Plot"));
        EXPECT_GT(plot["left"].get<double>(), 0);
        EXPECT_NEAR(plot["width"].get<double>(),
                    events["seconds"].get<double>() * plot["pixels_per_second"].get<double>(),
                    plot["pixels_per_second"].get<double>() * 2.0); // whole bars
    }
    // The MIDI file is the one ogt midi writes.
    const Response midi = get(s, "/api/midi?path=sample28.dat&member=4");
    ASSERT_EQ(midi.status, 200);
    EXPECT_EQ(header(midi, "Content-Disposition"), "attachment; filename=\"MARCH.mid\"");
    EXPECT_EQ(midi.body, ogt_run({"midi", "-q", "-c", "-"}, march).out);
    // Not a score.
    EXPECT_EQ(get(s, "/api/score?path=noise.bin").status, 422);
    EXPECT_EQ(get(s, "/api/roll?path=sample.dol&member=0").status, 422);
}

TEST_F(Served, DamagedArchivesAnswerWithTheirFailures) {
    const ogt::serve::Site s = site(false);
    // Too damaged to be recognised: the page says so, and reads it as the format it is told.
    const json unknown = body(get(s, "/api/list?path=short.dat"));
    EXPECT_TRUE(unknown["failed"].get<bool>());
    EXPECT_NE(unknown["messages"][0].get<std::string>().find("not recognised"), std::string::npos);
    const Response listed = get(s, "/api/list?path=short.dat&format=slot28");
    ASSERT_EQ(listed.status, 200);
    const json j = body(listed);
    EXPECT_EQ(j["members"].size(), 2U);
    const Outcome command =
        ogt_run({"list", "--format", "slot28", (root() / "short.dat").string()});
    EXPECT_NE(command.err.find("member runs past the end of the archive"), std::string::npos);
    ASSERT_EQ(j["messages"].size(), 1U);
    EXPECT_TRUE(j["messages"][0].get<std::string>().starts_with(
        "short.dat: slot 3: warning: member runs past the end of the archive"))
        << j.dump();
    const Response member = get(s, "/api/member?path=short.dat&member=3&format=slot28");
    EXPECT_EQ(member.status, 422);
    EXPECT_NE(body(member)["error"].get<std::string>().find("runs past the end"),
              std::string::npos);
    const json noise = body(get(s, "/api/list?path=noise.bin"));
    EXPECT_TRUE(noise["failed"].get<bool>());
    EXPECT_FALSE(noise.contains("members"));
    // The page goes on.
    EXPECT_EQ(get(s, "/api/list?path=sample.dol").status, 200);
}

// The text the page sends is read by the score text reader, with the line `ogt mlo` names.
TEST_F(Served, CheckAsTyped) {
    const ogt::serve::Site s = site(false);
    const json good = body(post(s, "/api/check", march_text()));
    EXPECT_TRUE(good["ok"].get<bool>());
    EXPECT_EQ(good["notes"], 201);
    const Bytes text = march_text();
    std::string broken(text.begin(), text.end());
    broken.replace(broken.find("(t3) "), 5, "(t9) ");
    const json bad = body(post(s, "/api/check", to_bytes(broken)));
    EXPECT_FALSE(bad["ok"].get<bool>());
    const Outcome mlo = ogt_run({"mlo", "-c", "-"}, to_bytes(broken));
    EXPECT_NE(mlo.err.find("-: line " + std::to_string(bad["error"]["line"].get<int>()) + ": " +
                           bad["error"]["message"].get<std::string>()),
              std::string::npos)
        << mlo.err << bad.dump();
}

std::string edited(const Bytes& text) {
    std::string t(text.begin(), text.end());
    const std::string from = "(t1) t132 v13 q7 o4 l8 c8d8";
    t.replace(t.find(from), from.size(), "(t1) t132 v13 q7 o4 l8 e8d8");
    return t;
}

TEST_F(Served, PutBackKeepsTheOldArchive) {
    const ogt::serve::Site s = site();
    const Bytes before = read_file(root() / "sample.dol");
    const std::string digest =
        header(get(s, "/api/score?path=sample.dol&member=1"), "X-Ogt-Digest");
    const std::string target = "/api/replace?path=sample.dol&member=1&digest=" + digest;
    const Response put = post(s, target, to_bytes(edited(march_text())));
    ASSERT_EQ(put.status, 200) << put.body;
    const json j = body(put);
    EXPECT_TRUE(j["written"].get<bool>());
    EXPECT_EQ(j["members"][1]["action"], "replaced in place");
    EXPECT_EQ(j["backup"]["outcome"], "written");
    EXPECT_EQ(read_file(root() / "sample.dol.bak"), before);
    const Response back = get(s, "/api/score?path=sample.dol&member=1");
    EXPECT_EQ(back.body, edited(march_text()));
    // Only that member changed: every other one has its bytes.
    const Bytes after = read_file(root() / "sample.dol");
    for (const std::size_t m : {0U, 2U, 3U, 4U}) {
        EXPECT_EQ(member_of(after, root() / "sample.dol", m),
                  member_of(before, root() / "sample.dol", m));
    }

    // The page's copy is now out of date: nothing is written over the change.
    const Response stale = post(s, target, to_bytes(edited(march_text())));
    EXPECT_EQ(stale.status, 409) << stale.body;
    EXPECT_EQ(read_file(root() / "sample.dol"), after);

    // A second change keeps the first backup, the archive as it was before any change.
    std::string again = edited(march_text());
    again.replace(again.find("e8d8e8f8"), 8, "g8d8e8f8");
    const Response second =
        post(s, "/api/replace?path=sample.dol&member=1&digest=" + header(back, "X-Ogt-Digest"),
             to_bytes(again));
    ASSERT_EQ(second.status, 200) << second.body;
    EXPECT_EQ(body(second)["backup"]["outcome"], "existing");
    EXPECT_EQ(read_file(root() / "sample.dol.bak"), before);

    // A text that cannot be read is refused with its line, and nothing changes.
    const Bytes now = read_file(root() / "sample.dol");
    const Response bad =
        post(s,
             "/api/replace?path=sample.dol&member=1&digest=" +
                 header(get(s, "/api/score?path=sample.dol&member=1"), "X-Ogt-Digest"),
             to_bytes("(i)\r\n"));
    EXPECT_EQ(bad.status, 422);
    EXPECT_TRUE(body(bad)["error"].get<std::string>().starts_with("line "));
    EXPECT_EQ(read_file(root() / "sample.dol"), now);
}

// A packed score goes back packed, as ORMPAK packs it, into a slot archive; without a backup.
TEST_F(Served, PutBackPacksAPackedScore) {
    const ogt::serve::Site s = site(true, false);
    const Response text = get(s, "/api/score?path=sample28.dat&member=4");
    const Response put =
        post(s, "/api/replace?path=sample28.dat&member=4&digest=" + header(text, "X-Ogt-Digest"),
             to_bytes(edited(bytes_of(text))));
    ASSERT_EQ(put.status, 200) << put.body;
    EXPECT_EQ(body(put)["backup"]["outcome"], "none");
    EXPECT_FALSE(fs::exists(root() / "sample28.dat.bak"));
    const Bytes member = member_of(read_file(root() / "sample28.dat"), root() / "sample28.dat", 4);
    const Outcome unpacked = ogt_run({"unpack", "-c", "-"}, member);
    ASSERT_EQ(unpacked.status, 0) << unpacked.err;
    EXPECT_EQ(ogt_run({"score", "-c", "-"}, to_bytes(unpacked.out)).out, edited(bytes_of(text)));
    EXPECT_EQ(member, to_bytes(ogt_run({"pack", "-c", "-"}, to_bytes(unpacked.out)).out));
}

// While another run holds the archive, the page is told at once and nothing is written.
TEST_F(Served, PutBackWhileTheArchiveIsLocked) {
    const ogt::serve::Site s = site();
    const Bytes before = read_file(root() / "sample.dol");
    const std::string digest =
        header(get(s, "/api/score?path=sample.dol&member=1"), "X-Ogt-Digest");
    ogt::platform::FileHandle lock;
    ASSERT_EQ(ogt::platform::lock_file((root() / "sample.dol").string(), false, lock),
              ogt::platform::LockStatus::locked);
    const Response put = post(s, "/api/replace?path=sample.dol&member=1&digest=" + digest,
                              to_bytes(edited(march_text())));
    EXPECT_EQ(put.status, 409) << put.body;
    EXPECT_NE(put.body.find("another run is replacing it"), std::string::npos);
    EXPECT_EQ(read_file(root() / "sample.dol"), before);
    EXPECT_FALSE(fs::exists(root() / "sample.dol.bak"));
}

// ---- the HTTP server on a loopback socket ---------------------------------------------

namespace asio = boost::asio;
using asio::ip::tcp;

// One request's bytes, sent as they are; the status of the answer (0: closed unanswered).
int send_raw(unsigned port, const std::string& request, std::string* answer = nullptr) {
    asio::io_context io;
    tcp::socket socket(io);
    socket.connect({asio::ip::address_v4::loopback(), static_cast<unsigned short>(port)});
    boost::system::error_code ec;
    asio::write(socket, asio::buffer(request), ec);
    std::string got;
    char buf[4096];
    for (;;) {
        const std::size_t n = socket.read_some(asio::buffer(buf), ec);
        got.append(buf, n);
        if (ec || got.find("\r\n\r\n") != std::string::npos) {
            break;
        }
    }
    if (answer != nullptr) {
        *answer = got;
    }
    return got.starts_with("HTTP/1.1 ") ? std::stoi(got.substr(9, 3)) : 0;
}

TEST_F(Served, TheServerOnTheLoopback) {
    ogt::cli::ServeRun run;
    run.dir = root().string();
    run.token = TOKEN;
    run.stop_on_signals = false;
    std::promise<ogt::serve::HttpServer*> started;
    run.on_started = [&](ogt::serve::HttpServer& s) { started.set_value(&s); };
    std::istringstream in;
    std::ostringstream out;
    std::ostringstream err;
    ogt::cli::Context ctx{in, out, err};
    std::string address;
    run.on_listening = [&](const std::string& a) { address = a; };
    std::future<int> served =
        std::async(std::launch::async, [&] { return ogt::cli::serve_folder(ctx, run); });
    ogt::serve::HttpServer* server = started.get_future().get();
    const unsigned port = server->port();
    EXPECT_EQ(address, "http://127.0.0.1:" + std::to_string(port) + "/?token=" + TOKEN);
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";

    std::string answer;
    EXPECT_EQ(send_raw(port, "GET /?token=" + TOKEN + " HTTP/1.1\r\n" + host + "\r\n", &answer),
              200);
    EXPECT_NE(answer.find("Content-Security-Policy: default-src 'none'"), std::string::npos);
    EXPECT_EQ(send_raw(port, "GET /api/files HTTP/1.1\r\n" + host + "\r\n"), 403);
    // A Host given twice is never read as the one that passes.
    EXPECT_EQ(send_raw(port, "GET /?token=" + TOKEN + " HTTP/1.1\r\n" + host +
                                 "Host: evil.example\r\n\r\n"),
              400);
    // A body past the bound is refused before it is read, and so is a long header.
    const std::string origin = "Origin: http://127.0.0.1:" + std::to_string(port) + "\r\n";
    EXPECT_EQ(send_raw(port, "POST /api/check?token=" + TOKEN + " HTTP/1.1\r\n" + host + origin +
                                 "Content-Length: 16777217\r\n\r\n"),
              413);
    EXPECT_EQ(send_raw(port, "GET /?token=" + TOKEN + " HTTP/1.1\r\n" + host +
                                 "X-Long: " + std::string(9000, 'x') + "\r\n\r\n"),
              431);
    EXPECT_EQ(send_raw(port, "NOT HTTP AT ALL\r\n\r\n"), 400);

    // Connections past the bound are closed unanswered; the server goes on. The sockets
    // above are let go first, and 40 connections each ask for the page.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    asio::io_context io;
    std::vector<std::unique_ptr<tcp::socket>> open;
    const std::string page = "GET /?token=" + TOKEN + " HTTP/1.1\r\n" + host + "\r\n";
    for (int i = 0; i < 40; ++i) {
        open.push_back(std::make_unique<tcp::socket>(io));
        open.back()->connect({asio::ip::address_v4::loopback(), static_cast<unsigned short>(port)});
        boost::system::error_code ec;
        asio::write(*open.back(), asio::buffer(page), ec);
    }
    int answered = 0;
    for (auto& s : open) {
        char buf[16];
        boost::system::error_code ec;
        asio::read(*s, asio::buffer(buf), ec);
        answered += !ec && std::string_view(buf, 12) == "HTTP/1.1 200";
    }
    EXPECT_LE(answered, 32);
    EXPECT_GE(answered, 24);
    open.clear();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(send_raw(port, page), 200);

    server->stop();
    EXPECT_EQ(served.get(), 0) << err.str();
}

TEST_F(Served, CommandLine) {
    const Outcome no_dir = ogt_run({"serve", (dir / "missing").string()});
    EXPECT_EQ(no_dir.status, 1);
    EXPECT_NE(no_dir.err.find("is not a directory"), std::string::npos);
    EXPECT_EQ(ogt_run({"serve", "--no-backup", root().string()}).status, 2);
    EXPECT_EQ(ogt_run({"serve", "--port", "70000", root().string()}).status, 2);
}

} // namespace
