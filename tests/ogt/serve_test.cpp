// ogt serve: the page's endpoints handed requests in-process, each against the command whose
// output it gives, every refusal, damaged archives, the put back with its lock and backup, and
// the HTTP server itself on a loopback socket (its bounds, and that it stops).
#include "ogt/app.hpp"
#include "ogt/cmd_serve.hpp"
#include "ogt/names.hpp"
#include "ogt/serve/http_server.hpp"
#include "ogt/serve/site.hpp"
#include "platform/browser.hpp"
#include "platform/files.hpp"
#include "tests/ogt/fixtures.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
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
    write_file(root() / "ソフト.BIN", to_bytes("soft"));
    const ogt::serve::Site s = site(false);
    const Bytes dol = sample_dol();
    const Response whole = get(s, "/api/member?path=sample.dol&member=1");
    ASSERT_EQ(whole.status, 200) << whole.body;
    EXPECT_EQ(bytes_of(whole), member_of(dol, root() / "sample.dol", 1));
    EXPECT_EQ(header(whole, "Content-Disposition"),
              "attachment; filename=\"MARCH.MLO\"; filename*=UTF-8''MARCH.MLO");
    const Response head = get(s, "/api/member?path=sample.dol&member=1&limit=16");
    EXPECT_EQ(bytes_of(head), Bytes(whole.body.begin(), whole.body.begin() + 16));
    EXPECT_EQ(header(head, "X-Ogt-Size"), "733");
    // The file itself without a member.
    EXPECT_EQ(bytes_of(get(s, "/api/member?path=MARCH.MLO")), march_score());
    // A member's name is never a path: it comes back as a safe download name, under the name
    // ogt shows (code page 932 decoded), and an ASCII stand-in keeping its ASCII letters.
    struct Download {
        std::string query;
        std::string disposition;
    };
    for (const Download& d : {
             Download{"path=names.dat&member=1&format=slot28",
                      "attachment; filename=\"_..\"; filename*=UTF-8''_.."},
             Download{"path=names.dat&member=3&format=slot28",
                      "attachment; filename=\"SUB_EVIL.DAT\"; filename*=UTF-8''SUB%2FEVIL.DAT"},
             Download{"path=names.dat&member=4&format=slot28",
                      "attachment; filename=\"___.DAT\"; "
                      "filename*=UTF-8''%E3%83%86%E3%82%B9%E3%83%88.DAT"},
             Download{"path=" + hex("ソフト.BIN"),
                      "attachment; filename=\"___.BIN\"; "
                      "filename*=UTF-8''%E3%82%BD%E3%83%95%E3%83%88.BIN"},
         }) {
        const Response r = get(s, "/api/member?" + d.query);
        ASSERT_EQ(r.status, 200) << d.query << r.body;
        EXPECT_EQ(header(r, "Content-Disposition"), d.disposition) << d.query;
    }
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
    EXPECT_EQ(header(midi, "Content-Disposition"),
              "attachment; filename=\"MARCH.mid\"; filename*=UTF-8''MARCH.mid");
    EXPECT_EQ(midi.body, ogt_run({"midi", "-q", "-c", "-"}, march).out);
    // In the meter the page's field names, as ogt midi and ogt roll take --meter; a meter they
    // refuse is refused.
    EXPECT_EQ(get(s, "/api/midi?path=sample28.dat&member=4&meter=3/4").body,
              ogt_run({"midi", "-q", "--meter", "3/4", "-c", "-"}, march).out);
    const Response waltz_roll = get(s, "/api/roll?path=MARCH.MLO&meter=3/4");
    ASSERT_EQ(waltz_roll.status, 200);
    EXPECT_NE(waltz_roll.body, get(s, "/api/roll?path=MARCH.MLO").body);
    for (const char* bad : {"3/5", "x", "0/4", "3/4/4"}) {
        const Response refused = get(s, std::string("/api/roll?path=MARCH.MLO&meter=") + bad);
        EXPECT_EQ(refused.status, 400) << bad;
        EXPECT_NE(refused.body.find("meter="), std::string::npos) << refused.body;
        EXPECT_EQ(get(s, std::string("/api/midi?path=MARCH.MLO&meter=") + bad).status, 400);
    }
    // And the pickup bar its Pickup field names, as they take --pickup, before the bars of the
    // meter given or of 4/4.
    EXPECT_EQ(get(s, "/api/midi?path=sample28.dat&member=4&meter=3/4&pickup=1/4").body,
              ogt_run({"midi", "-q", "--meter", "3/4", "--pickup", "1/4", "-c", "-"}, march).out);
    const Response upbeat_roll = get(s, "/api/roll?path=MARCH.MLO&meter=3/4&pickup=1/4");
    ASSERT_EQ(upbeat_roll.status, 200);
    EXPECT_NE(upbeat_roll.body, waltz_roll.body);
    for (const char* bad : {"1/3", "x", "0/4", "4/4", "3/4&meter=3/4"}) {
        const Response refused = get(s, std::string("/api/roll?path=MARCH.MLO&pickup=") + bad);
        EXPECT_EQ(refused.status, 400) << bad;
        EXPECT_NE(refused.body.find("pickup="), std::string::npos) << refused.body;
        EXPECT_EQ(get(s, std::string("/api/midi?path=MARCH.MLO&pickup=") + bad).status, 400);
    }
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

// A put back follows a link that stays inside the folder to the file it leads to, and keeps
// the backup beside that file; a way that leaves the folder is refused with nothing written,
// even one that comes back into it.
TEST_F(Served, PutBackThroughLinks) {
    const ogt::serve::Site s = site();
    struct Case {
        const char* what;
        std::string path;
        int status;
    };
    const std::string member =
        "&member=4&digest=" +
        header(get(s, "/api/score?path=sub/inner.dat&member=4"), "X-Ogt-Digest");
    const Bytes text = bytes_of(get(s, "/api/score?path=sub/inner.dat&member=4"));
    for (const Case& c :
         {Case{"out of the folder and back", "up/game/sample28.dat", 403},
          Case{"a link to a file outside", "out.lnk", 403}, Case{"a link inside", "in.lnk", 200}}) {
        const Response put =
            post(s, "/api/replace?path=" + c.path + member, to_bytes(edited(text)));
        EXPECT_EQ(put.status, c.status) << c.what << ": " << put.body;
        if (put.status == 200) {
            EXPECT_EQ(body(put)["backup"]["name"], "sub/inner.dat.bak");
        }
    }
    EXPECT_TRUE(fs::is_symlink(root() / "in.lnk"));
    EXPECT_EQ(read_file(root() / "sub" / "inner.dat.bak"), sample28());
    EXPECT_NE(read_file(root() / "sub" / "inner.dat"), sample28());
    EXPECT_EQ(read_file(root() / "sample28.dat"), sample28());
    EXPECT_EQ(read_file(dir / "secret"), to_bytes("not for the page"));
    EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"game", "secret"}));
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

// The text being edited is heard and seen as the member would be once put back: the POST
// forms of events and roll answer for the text sent as their GET forms do for a score, and
// the file is not touched.
TEST_F(Served, TheEditIsHeardAndSeenBeforeItGoesBack) {
    const ogt::serve::Site s = site();
    const Bytes dol = read_file(root() / "sample.dol");
    const json stored = body(get(s, "/api/events?path=MARCH.MLO"));
    const json sent = body(post(s, "/api/events?path=MARCH.MLO", march_text()));
    EXPECT_EQ(sent, stored);
    EXPECT_EQ(post(s, "/api/roll?path=MARCH.MLO", march_text()).body,
              get(s, "/api/roll?path=MARCH.MLO").body);
    // An edit: its first note a major third up, nothing else.
    const json edit =
        body(post(s, "/api/events?path=sample.dol&member=1", to_bytes(edited(march_text()))));
    ASSERT_EQ(edit["notes"].size(), stored["notes"].size()) << edit.dump();
    EXPECT_EQ(edit["notes"][0][1].get<int>(), stored["notes"][0][1].get<int>() + 4);
    EXPECT_EQ(edit["notes"][1], stored["notes"][1]);
    EXPECT_EQ(edit["member"], 1);
    // The roll of the edit is the one ogt roll draws of the text.
    const Response roll = post(s, "/api/roll", to_bytes(edited(march_text())));
    ASSERT_EQ(roll.status, 200) << roll.body;
    EXPECT_NE(roll.body, get(s, "/api/roll?path=MARCH.MLO").body);
    EXPECT_EQ(read_file(root() / "sample.dol"), dol);
    // A text that is no score is refused with the reader's line.
    const Response bad = post(s, "/api/events", to_bytes("(i)\r\n"));
    EXPECT_EQ(bad.status, 422);
    EXPECT_NE(body(bad)["error"].get<std::string>().find("line "), std::string::npos) << bad.body;
    EXPECT_EQ(post(s, "/api/roll?path=..", march_text()).status, 400);
}

// The check names every remark the music reader makes, on the line of the part that has it,
// in the words the commands use, before anything is written.
TEST_F(Served, TheCheckSaysWhatTheReaderSkips) {
    const ogt::serve::Site s = site();
    std::string text = edited(march_text());
    const std::size_t part2 = text.find("(t2) ");
    text.insert(text.find(' ', part2) + 1, "x");
    const std::size_t line = 1 + std::count(text.begin(), text.begin() + part2, '\n');
    const json checked = body(post(s, "/api/check", to_bytes(text)));
    ASSERT_TRUE(checked["ok"].get<bool>()) << checked.dump();
    const Outcome midi = ogt_run({"midi", "-c", "-"}, to_bytes(text));
    ASSERT_EQ(checked["warnings"].size(), 1U) << checked.dump();
    EXPECT_EQ(checked["warnings"][0]["line"], line);
    const std::string message = checked["warnings"][0]["message"];
    EXPECT_EQ(message, "x: 1 time, not understood");
    EXPECT_NE(midi.err.find("-: " + message), std::string::npos) << midi.err;
    EXPECT_EQ(body(post(s, "/api/check", march_text()))["warnings"], json::array());
}

// An undo puts NAME.bak back whole, under the replacement's rules; the listing says which
// files have one.
TEST_F(Served, UndoPutsTheBackupBack) {
    const ogt::serve::Site s = site();
    const Bytes before = read_file(root() / "sample.dol");
    EXPECT_EQ(post(s, "/api/restore?path=sample.dol", {}).status, 404); // no backup yet
    const std::string digest =
        header(get(s, "/api/score?path=sample.dol&member=1"), "X-Ogt-Digest");
    ASSERT_EQ(post(s, "/api/replace?path=sample.dol&member=1&digest=" + digest,
                   to_bytes(edited(march_text())))
                  .status,
              200);
    ::chmod((root() / "sample.dol").c_str(), 0640);
    const auto backup_of = [&](const std::string& name) {
        const json listing = body(get(s, "/api/files"));
        for (const json& e : listing["entries"]) {
            if (e["name"] == name) {
                return e.value("backup", false);
            }
        }
        return false;
    };
    EXPECT_TRUE(backup_of("sample.dol"));
    EXPECT_FALSE(backup_of("sample28.dat"));
    EXPECT_EQ(site(false)
                  .handle([&] {
                      Request r;
                      r.method = "POST";
                      r.target = "/api/restore?path=sample.dol&token=" + TOKEN;
                      r.host = "127.0.0.1:" + std::to_string(PORT);
                      r.origin = "http://127.0.0.1:" + std::to_string(PORT);
                      return r;
                  }())
                  .status,
              403);
    const Response undone = post(s, "/api/restore?path=sample.dol", {});
    ASSERT_EQ(undone.status, 200) << undone.body;
    EXPECT_EQ(body(undone)["size"], before.size());
    EXPECT_EQ(read_file(root() / "sample.dol"), before);
    EXPECT_EQ(read_file(root() / "sample.dol.bak"), before);
    EXPECT_EQ(fs::status(root() / "sample.dol").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    const Bytes march = march_text();
    EXPECT_EQ(get(s, "/api/score?path=sample.dol&member=1").body,
              std::string(march.begin(), march.end()));
    // Outside the folder, or not a file: refused.
    EXPECT_EQ(post(s, "/api/restore?path=up/secret", {}).status, 403);
    EXPECT_EQ(post(s, "/api/restore", {}).status, 400);
}

// A score of the folder itself is saved as a member is: the digest of what the page read,
// the old bytes kept, held as it was held (a score text as text, an MLO score as one).
TEST_F(Served, LooseScoresAreSavedLikeMembers) {
    write_file(root() / "MARCH.TXT", march_text());
    const ogt::serve::Site s = site();
    for (const std::string name : {"MARCH.TXT", "MARCH.MLO"}) {
        const Bytes before = read_file(root() / name);
        const std::string digest = header(get(s, "/api/score?path=" + name), "X-Ogt-Digest");
        const std::string target = "/api/replace?path=" + name + "&digest=" + digest;
        const Response put = post(s, target, to_bytes(edited(march_text())));
        ASSERT_EQ(put.status, 200) << name << put.body;
        EXPECT_TRUE(body(put)["written"].get<bool>());
        EXPECT_EQ(body(put)["backup"]["outcome"], "written");
        EXPECT_EQ(read_file(root() / (name + ".bak")), before);
        EXPECT_EQ(get(s, "/api/score?path=" + name).body, edited(march_text())) << name;
        // The page's copy is out of date now.
        EXPECT_EQ(post(s, target, to_bytes(edited(march_text()))).status, 409);
    }
    EXPECT_EQ(read_file(root() / "MARCH.TXT"), to_bytes(edited(march_text())));
    EXPECT_EQ(header(get(s, "/api/score?path=MARCH.MLO"), "X-Ogt-Score-Kind"), "mlo");
    EXPECT_EQ(post(s, "/api/replace?path=noise.bin&digest=x", march_text()).status, 409);
    EXPECT_EQ(post(s, "/api/replace?path=sub&digest=x", march_text()).status, 422);
}

// A MIDI file sent is imported as ogt import imports it: the score text as the body, the
// report of --json in a header of ASCII.
TEST_F(Served, ImportAsOgtImports) {
    const ogt::serve::Site s = site(false);
    const std::string midi = ogt_run({"midi", "-q", "-c", "-"}, to_bytes(edited(march_text()))).out;
    write_file(dir / "song.mid", to_bytes(midi));
    const Response r = post(s, "/api/import?name=song.mid", to_bytes(midi));
    ASSERT_EQ(r.status, 200) << r.body;
    const std::string out = (dir / "song.txt").string();
    const Outcome command = ogt_run({"import", "--json", "-o", out, (dir / "song.mid").string()});
    ASSERT_EQ(command.status, 0) << command.err;
    EXPECT_EQ(bytes_of(r), read_file(out));
    const std::string report = header(r, "X-Ogt-Report");
    EXPECT_TRUE(std::all_of(report.begin(), report.end(), [](char c) {
        return c >= 0x20 && c < 0x7f;
    })) << report;
    json sent = json::parse(report);
    json made = json::parse(command.out);
    EXPECT_EQ(sent["input"], "song.mid");
    sent.erase("input");
    made.erase("input");
    EXPECT_EQ(sent, made);
    // A file whose notes cannot all be kept: the report stays a header a browser takes, the
    // notes left out counted, the first of them named.
    const Bytes march = march_text();
    std::string crowded(march.begin(), march.end());
    std::string chords;
    for (int i = 0; i < 1000; ++i) {
        chords += "[cdefgab>cdefg<]4";
    }
    const std::string part4 = "(t4) v9 o4 l2 [ceg]1 [fac]1 [gbd]1 [ceg]1";
    crowded.replace(crowded.find(part4), part4.size(), "(t4) v9 o3 " + chords);
    const Outcome crowded_midi = ogt_run({"midi", "-q", "-c", "-"}, to_bytes(crowded));
    ASSERT_EQ(crowded_midi.status, 0) << crowded_midi.err;
    const Response many = post(s, "/api/import", to_bytes(crowded_midi.out));
    ASSERT_EQ(many.status, 200) << many.body;
    const json big = json::parse(header(many, "X-Ogt-Report"));
    EXPECT_LE(header(many, "X-Ogt-Report").size(), std::size_t{32} << 10);
    EXPECT_GT(big["left_out_count"].get<std::size_t>(), 1000U);
    EXPECT_EQ(big["left_out"].size(), 100U);
    const Response bad = post(s, "/api/import", to_bytes("not a MIDI file"));
    EXPECT_EQ(bad.status, 422);
    EXPECT_FALSE(body(bad)["error"].get<std::string>().empty());
}

// A file put in place of a member is checked as ogt replace checks it: refused with what it
// looks like, put in only when asked again with force=1.
TEST_F(Served, AFileInPlaceOfAMemberIsChecked) {
    const ogt::serve::Site s = site();
    const Bytes before = read_file(root() / "sample.dol");
    const std::string digest =
        header(get(s, "/api/score?path=sample.dol&member=1"), "X-Ogt-Digest");
    const std::string target =
        "/api/replace?path=sample.dol&member=1&raw=1&name=noise.bin&digest=" + digest;
    const Response refused = post(s, target, pattern(300, 3));
    EXPECT_EQ(refused.status, 422) << refused.body;
    const std::string said = body(refused).dump();
    const Outcome command = ogt_run(
        {"replace", (root() / "sample.dol").string(), "1=" + (root() / "noise.bin").string()});
    EXPECT_NE(command.status, 0);
    EXPECT_EQ(read_file(root() / "sample.dol"), before);
    const Response forced = post(s, target + "&force=1", pattern(300, 3));
    ASSERT_EQ(forced.status, 200) << forced.body;
    EXPECT_EQ(member_of(read_file(root() / "sample.dol"), root() / "sample.dol", 1),
              pattern(300, 3));
    EXPECT_NE(said.find("noise.bin"), std::string::npos) << said;
}

// The crumbs and the entries name each folder as ogt shows it.
TEST_F(Served, NamesAreShownAsOgtShowsThem) {
    fs::create_directories(root() / "音楽" / "\x83\x65");
    const ogt::serve::Site s = site(false);
    const json listing = body(get(s, "/api/files?path=" + hex("音楽/\x83\x65")));
    ASSERT_EQ(listing["crumbs"].size(), 2U) << listing.dump();
    EXPECT_EQ(listing["crumbs"][0]["shown"], "音楽");
    EXPECT_EQ(listing["crumbs"][0]["path_bytes"], "e99fb3e6a5bd");
    EXPECT_EQ(listing["crumbs"][1]["shown"], "テ");
    const json up = body(get(s, "/api/files?path=" + hex("音楽")));
    EXPECT_EQ(up["entries"][0]["shown"], "テ");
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

    // Every answer carries the security headers, the server's own refusals of what never
    // reaches the page too.
    const std::string origin = "Origin: http://127.0.0.1:" + std::to_string(port) + "\r\n";
    struct Case {
        const char* what;
        std::string request;
        int status;
    };
    const std::vector<Case> cases{
        {"the page", "GET /?token=" + TOKEN + " HTTP/1.1\r\n" + host + "\r\n", 200},
        {"no token", "GET /api/files HTTP/1.1\r\n" + host + "\r\n", 403},
        // A Host given twice is never read as the one that passes.
        {"a Host twice",
         "GET /?token=" + TOKEN + " HTTP/1.1\r\n" + host + "Host: evil.example\r\n\r\n", 400},
        // A body past the bound is refused before it is read, and so is a long header.
        {"a body past the bound",
         "POST /api/check?token=" + TOKEN + " HTTP/1.1\r\n" + host + origin +
             "Content-Length: 16777217\r\n\r\n",
         413},
        {"a long header",
         "GET /?token=" + TOKEN + " HTTP/1.1\r\n" + host + "X-Long: " + std::string(9000, 'x') +
             "\r\n\r\n",
         431},
        {"no HTTP at all", "NOT HTTP AT ALL\r\n\r\n", 400},
        {"a line of bytes", std::string("GET /\x01\xff HTTP/1.1\r\n\r\n"), 400},
    };
    for (const Case& c : cases) {
        std::string answer;
        EXPECT_EQ(send_raw(port, c.request, &answer), c.status) << c.what;
        for (const char* h :
             {"Content-Security-Policy: default-src 'none'", "X-Content-Type-Options: nosniff",
              "Referrer-Policy: no-referrer", "X-Frame-Options: DENY",
              "Cross-Origin-Resource-Policy: same-origin", "Cache-Control: no-store"}) {
            EXPECT_NE(answer.find(h), std::string::npos) << c.what << ": " << h << "\n" << answer;
        }
    }

    // After all of them the server goes on.
    EXPECT_EQ(send_raw(port, "GET /?token=" + TOKEN + " HTTP/1.1\r\n" + host + "\r\n"), 200);

    server->stop();
    EXPECT_EQ(served.get(), 0) << err.str();
}

// ---- holding its ground: the server under hostile use --------------------------------

using namespace std::chrono_literals;

// ogt serve running in-process on a port of its own until the test ends.
class Running {
public:
    explicit Running(ogt::cli::ServeRun run) : run_(std::move(run)) {
        run_.token = TOKEN;
        run_.stop_on_signals = false;
        run_.on_started = [this](ogt::serve::HttpServer& s) { started_.set_value(&s); };
        served_ =
            std::async(std::launch::async, [this] { return ogt::cli::serve_folder(ctx_, run_); });
        std::future<ogt::serve::HttpServer*> started = started_.get_future();
        while (started.wait_for(5ms) != std::future_status::ready) {
            if (served_.wait_for(0s) == std::future_status::ready) {
                return; // it could not start
            }
        }
        server_ = started.get();
    }
    ~Running() { stop(); }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;

    bool serving() const { return server_ != nullptr; }
    unsigned port() const { return server_->port(); }
    // Stops the server; its exit status.
    int stop() {
        if (!status_) {
            if (server_ != nullptr) {
                server_->stop();
            }
            status_ = served_.get();
        }
        return *status_;
    }
    // What the run printed on standard error, once it is stopped.
    std::string err() const { return err_.str(); }

private:
    ogt::cli::ServeRun run_;
    std::istringstream in_;
    std::ostringstream out_;
    std::ostringstream err_;
    ogt::cli::Context ctx_{in_, out_, err_};
    std::promise<ogt::serve::HttpServer*> started_;
    std::future<int> served_;
    ogt::serve::HttpServer* server_ = nullptr;
    std::optional<int> status_;
};

ogt::cli::ServeRun serving(const fs::path& dir, bool write = false) {
    ogt::cli::ServeRun run;
    run.dir = dir.string();
    run.write = write;
    return run;
}

// A client on a socket of its own; every wait is bounded, so that a server that never answers
// fails the test instead of hanging it.
class Client {
public:
    explicit Client(unsigned port, std::optional<int> receive_buffer = {}, bool v6 = false)
        : socket_(io_) {
        socket_.open(v6 ? tcp::v6() : tcp::v4());
        if (receive_buffer) {
            socket_.set_option(asio::socket_base::receive_buffer_size(*receive_buffer));
        }
        const asio::ip::address at = v6 ? asio::ip::address(asio::ip::address_v6::loopback())
                                        : asio::ip::address(asio::ip::address_v4::loopback());
        socket_.connect({at, static_cast<unsigned short>(port)});
    }

    void send(std::string_view bytes) {
        boost::system::error_code ec;
        asio::write(socket_, asio::buffer(bytes.data(), bytes.size()), ec);
    }
    // What came until the answer's head was whole, the server closed, or `within` passed.
    std::string head(std::chrono::milliseconds within = 5s) {
        return read_until(within,
                          [](const std::string& got) { return got.find("\r\n\r\n") != got.npos; });
    }
    // The status of the answer's head (0: none came).
    int status(std::chrono::milliseconds within = 5s) {
        const std::string got = head(within);
        return got.starts_with("HTTP/1.1 ") ? std::stoi(got.substr(9, 3)) : 0;
    }
    // True when the server closed the connection within the time; what it sent is dropped.
    bool closed_within(std::chrono::milliseconds within) {
        read_until(within, [](const std::string&) { return false; });
        return closed_;
    }

private:
    template <class Done> std::string read_until(std::chrono::milliseconds within, Done done) {
        std::string got;
        std::array<char, 16384> buf{};
        std::function<void()> next = [&] {
            socket_.async_read_some(
                asio::buffer(buf), [&](boost::system::error_code ec, std::size_t n) {
                    got.append(buf.data(), n);
                    if (ec) {
                        closed_ = closed_ || ec != asio::error::operation_aborted;
                    } else if (!done(got)) {
                        next();
                    }
                });
        };
        if (closed_) {
            return got;
        }
        next();
        io_.restart();
        io_.run_for(within);
        if (!io_.stopped()) {
            socket_.cancel();
            io_.restart();
            io_.run();
        }
        return got;
    }

    asio::io_context io_;
    tcp::socket socket_;
    bool closed_ = false;
};

std::string get_request(unsigned port, const std::string& target, bool close = false) {
    return "GET " + target + (target.find('?') == std::string::npos ? "?" : "&") +
           "token=" + TOKEN + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" +
           (close ? "Connection: close\r\n" : "") + "\r\n";
}

std::string post_request(unsigned port, const std::string& target, const std::string& body) {
    const std::string here = "127.0.0.1:" + std::to_string(port);
    return "POST " + target + "&token=" + TOKEN + " HTTP/1.1\r\nHost: " + here +
           "\r\nOrigin: http://" + here +
           "\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
           body;
}

// The status of `request` on a new connection, asked again until it is 200 while the server
// notices that clients went away (five seconds at most).
int status_once_let_in(unsigned port, const std::string& request) {
    int status = 0;
    for (int i = 0; i < 50 && status != 200; ++i) {
        std::this_thread::sleep_for(100ms);
        Client again(port);
        again.send(request);
        status = again.status();
    }
    return status;
}

bool any_temp_file(const fs::path& top) {
    for (const auto& e : fs::recursive_directory_iterator(top)) {
        if (e.path().filename().string().starts_with("@@TMP@@")) {
            return true;
        }
    }
    return false;
}

// A whole exchange on a connection of its own, the answer read to its end.
std::string exchange(unsigned port, const std::string& method, const std::string& target,
                     const std::string& body) {
    const std::string authority = "127.0.0.1:" + std::to_string(port);
    const std::string request =
        method + " " + target + "&token=" + TOKEN + " HTTP/1.1\r\nHost: " + authority +
        "\r\nOrigin: http://" + authority +
        "\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
        body;
    asio::io_context io;
    tcp::socket socket(io);
    socket.connect({asio::ip::address_v4::loopback(), static_cast<unsigned short>(port)});
    asio::write(socket, asio::buffer(request));
    std::string got;
    boost::system::error_code ec;
    asio::read(socket, asio::dynamic_buffer(got), ec);
    return got;
}

// Through the server itself: an edit heard before it goes back, the put back, its undo, and a
// download under the member's own name, each answer with the page's security headers.
TEST_F(Served, TheWorkbenchOverTheLoopback) {
    Running server(serving(root(), true));
    ASSERT_TRUE(server.serving());
    const std::string text = edited(march_text());
    const std::string heard =
        exchange(server.port(), "POST", "/api/events?path=sample.dol&member=1", text);
    ASSERT_TRUE(heard.starts_with("HTTP/1.1 200")) << heard.substr(0, 300);
    EXPECT_NE(heard.find("Content-Security-Policy: default-src 'none'"), std::string::npos);
    const json events = json::parse(heard.substr(heard.find("\r\n\r\n") + 4));
    EXPECT_EQ(events["notes"].size(), 201U);
    const Bytes before = read_file(root() / "sample.dol");
    const std::string score =
        exchange(server.port(), "GET", "/api/score?path=sample.dol&member=1", "");
    const std::size_t at = score.find("X-Ogt-Digest: ") + 14;
    const std::string digest = score.substr(at, 16);
    const std::string put = exchange(
        server.port(), "POST", "/api/replace?path=sample.dol&member=1&digest=" + digest, text);
    ASSERT_TRUE(put.starts_with("HTTP/1.1 200")) << put;
    EXPECT_NE(read_file(root() / "sample.dol"), before);
    const std::string undone = exchange(server.port(), "POST", "/api/restore?path=sample.dol", "");
    ASSERT_TRUE(undone.starts_with("HTTP/1.1 200")) << undone;
    EXPECT_EQ(read_file(root() / "sample.dol"), before);
    const std::string member =
        exchange(server.port(), "GET", "/api/member?path=names.dat&member=4&format=slot28", "");
    EXPECT_NE(member.find("Content-Disposition: attachment; filename=\"___.DAT\"; "
                          "filename*=UTF-8''%E3%83%86%E3%82%B9%E3%83%88.DAT\r\n"),
              std::string::npos)
        << member;
    EXPECT_EQ(server.stop(), 0);
}

// A folder link of DIR turned to a folder outside it and back, over and over, while the page
// puts a score back through it: each put either fails or changes the archive inside DIR;
// outside nothing changes, no backup lands there, and no file of the replacement is left on
// either side.
TEST_F(Served, PutBackThroughALinkSwappedOutOfTheFolder) {
    const fs::path inside = root() / "real";
    const fs::path outside = dir / "elsewhere";
    fs::create_directory(inside);
    fs::create_directory(outside);
    const Bytes archive = sample_dol();
    write_file(inside / "sample.dol", archive);
    write_file(outside / "sample.dol", archive); // the same bytes, so the same digest
    fs::create_directory_symlink("real", root() / "swing");
    const std::string digest =
        header(get(site(), "/api/score?path=real/sample.dol&member=1"), "X-Ogt-Digest");
    Running server(serving(root(), true));
    ASSERT_TRUE(server.serving());

    std::atomic<bool> done{false};
    std::thread swapper([&] {
        std::error_code ec;
        for (bool out = true; !done; out = !out) {
            const fs::path next = root() / "swing.next";
            fs::remove(next, ec);
            fs::create_directory_symlink(out ? outside : fs::path("real"), next, ec);
            fs::rename(next, root() / "swing", ec);
        }
    });
    const std::string put =
        post_request(server.port(), "/api/replace?path=swing/sample.dol&member=1&digest=" + digest,
                     edited(march_text()));
    std::map<int, int> statuses;
    const auto until = std::chrono::steady_clock::now() + 2s;
    for (int i = 0; i < 400 && std::chrono::steady_clock::now() < until; ++i) {
        Client c(server.port());
        c.send(put);
        const int status = c.status();
        ++statuses[status];
        if (status == 200) {
            // Both sides as they began, with no backup, so that the next put writes both again.
            write_file(inside / "sample.dol", archive);
            fs::remove(inside / "sample.dol.bak");
        }
    }
    done = true;
    swapper.join();
    std::string seen;
    for (const auto& [status, n] : statuses) {
        seen += " " + std::to_string(status) + " x" + std::to_string(n);
    }
    EXPECT_EQ(read_file(outside / "sample.dol"), archive) << seen;
    EXPECT_EQ(list_dir(outside), std::vector<std::string>{"sample.dol"}) << seen;
    EXPECT_EQ(list_dir(inside), std::vector<std::string>{"sample.dol"}) << seen;
    EXPECT_FALSE(any_temp_file(root())) << seen;
    // The puts that found the link leading inside went through.
    EXPECT_GT(statuses[200], 0) << seen;
}

// Connections that never send a request, more than the server takes at once, lock nobody with
// the token out: the token's request is answered at once, and a connection that has sent no
// whole request head within the deadline is closed, silent or sending a byte at a time.
TEST_F(Served, IdleConnectionsLockNobodyOut) {
    ogt::cli::ServeRun run = serving(root());
    run.limits.head_deadline = 1s;
    Running server(run);
    ASSERT_TRUE(server.serving());
    std::vector<std::unique_ptr<Client>> idle;
    for (int i = 0; i < 200; ++i) {
        idle.push_back(std::make_unique<Client>(server.port()));
    }
    Client user(server.port());
    user.send(get_request(server.port(), "/api/session"));
    EXPECT_EQ(user.status(), 200);

    Client trickle(server.port());
    const std::string page = get_request(server.port(), "/");
    bool closed = false;
    for (std::size_t i = 0; i < page.size() - 2 && !closed; ++i) {
        trickle.send(page.substr(i, 1));
        closed = trickle.closed_within(100ms);
    }
    EXPECT_TRUE(closed);
    EXPECT_TRUE(idle.back()->closed_within(5s));
    // The user's own connection, which sent a whole request, is kept open past the deadline.
    user.send(get_request(server.port(), "/api/session"));
    EXPECT_EQ(user.status(), 200);
}

// Past the bound of open connections, when every one of them has sent an accepted request, a
// new connection is closed unanswered; once one of them goes, a new one is served again.
TEST_F(Served, ConnectionsPastTheBound) {
    ogt::cli::ServeRun run = serving(root());
    run.limits.connections = 8;
    Running server(run);
    ASSERT_TRUE(server.serving());
    const std::string session = get_request(server.port(), "/api/session");
    std::vector<std::unique_ptr<Client>> users;
    for (int i = 0; i < 8; ++i) {
        users.push_back(std::make_unique<Client>(server.port()));
        users.back()->send(session);
        EXPECT_EQ(users.back()->status(), 200) << i;
    }
    Client late(server.port());
    late.send(session);
    EXPECT_EQ(late.status(), 0);
    EXPECT_TRUE(late.closed_within(5s));
    users.pop_back();
    EXPECT_EQ(status_once_let_in(server.port(), session), 200);
}

// A request's line and headers are checked before its body is read: without the token, or
// from another page, the refusal comes at once, while the announced body is still unsent.
TEST_F(Served, ABodyIsReadOnlyForAnAcceptedRequest) {
    Running server(serving(root()));
    ASSERT_TRUE(server.serving());
    const std::string here = "127.0.0.1:" + std::to_string(server.port());
    struct Case {
        const char* what;
        std::string query;
        std::string origin;
    };
    for (const Case& c : {Case{"no token", "", "http://" + here},
                          Case{"another token", "?token=" + std::string(32, '0'), "http://" + here},
                          Case{"another page", "?token=" + TOKEN, "http://evil.example"}}) {
        Client client(server.port());
        client.send("POST /api/check" + c.query + " HTTP/1.1\r\nHost: " + here +
                    "\r\nOrigin: " + c.origin + "\r\nContent-Length: 16777216\r\n\r\n");
        EXPECT_EQ(client.status(3s), 403) << c.what;
    }
    // An accepted request's body is read, and answered.
    const Bytes text = march_text();
    Client accepted(server.port());
    accepted.send(
        post_request(server.port(), "/api/check?", std::string(text.begin(), text.end())));
    EXPECT_EQ(accepted.status(), 200);
}

// Answers that their clients do not read are held within one budget for all connections: past
// it a large answer is refused as busy (503) rather than built, small ones still come, and
// once those clients are gone the large one comes again.
TEST_F(Served, UnreadAnswersAreHeldWithinABudget) {
    write_file(root() / "big.bin", pattern(std::size_t{6} << 20, 1));
    ogt::cli::ServeRun run = serving(root());
    run.limits.answer_bytes = std::size_t{10} << 20;
    Running server(run);
    ASSERT_TRUE(server.serving());
    const std::string big = get_request(server.port(), "/api/member?path=big.bin");
    std::vector<std::unique_ptr<Client>> unread;
    std::vector<int> statuses;
    for (int i = 0; i < 4; ++i) {
        // A receive buffer of a few KiB that nobody reads: the answer stays with the server.
        unread.push_back(std::make_unique<Client>(server.port(), 4096));
        unread.back()->send(big);
        statuses.push_back(unread.back()->status());
    }
    EXPECT_EQ(statuses, (std::vector<int>{200, 503, 503, 503}));
    Client small(server.port());
    small.send(get_request(server.port(), "/api/session"));
    EXPECT_EQ(small.status(), 200);
    unread.clear();
    EXPECT_EQ(status_once_let_in(server.port(), big), 200);

    // An answer that is made is made no larger than the room the server has left: past it the
    // server is busy, which the page may try again, not "too large".
    const ogt::serve::Site s = site(false);
    Request roll{"GET", "/api/roll?path=MARCH.MLO&token=" + TOKEN, "127.0.0.1:8765", {}, ""};
    roll.answer_room = 1000;
    const Response busy = s.handle(roll);
    EXPECT_EQ(busy.status, 503) << busy.body;
    EXPECT_EQ(header(busy, "Retry-After"), "1");
}

// Stopped after a request, its connection left in TIME-WAIT, the server starts again on the
// port it left.
TEST_F(Served, StartsAgainOnThePortItLeft) {
    ogt::cli::ServeRun run = serving(root());
    unsigned port = 0;
    {
        Running first(run);
        ASSERT_TRUE(first.serving());
        port = first.port();
        Client c(port);
        c.send(get_request(port, "/api/session", true));
        EXPECT_EQ(c.status(), 200);
        EXPECT_TRUE(c.closed_within(5s)); // the server closed first
        EXPECT_EQ(first.stop(), 0);
    }
    run.port = port;
    Running second(run);
    EXPECT_TRUE(second.serving()) << (second.stop(), second.err());
}

// Another program listening on [::1] at the port is not ignored: with --port the run fails and
// says where; without it, the server takes a port free on both loopback addresses.
TEST_F(Served, ATakenIpv6PortIsNoticed) {
    asio::io_context io;
    tcp::acceptor squatter(io);
    boost::system::error_code ec;
    squatter.open(tcp::v6(), ec);
    if (!ec) {
        squatter.bind({asio::ip::address_v6::loopback(), 0}, ec);
    }
    if (!ec) {
        squatter.listen(asio::socket_base::max_listen_connections, ec);
    }
    if (ec) {
        GTEST_SKIP() << "no IPv6 loopback here: " << ec.message();
    }
    const unsigned port = squatter.local_endpoint().port();
    ogt::cli::ServeRun run = serving(root());
    run.port = port;
    Running given(run);
    EXPECT_FALSE(given.serving());
    EXPECT_EQ(given.stop(), 1);
    EXPECT_NE(given.err().find("[::1] port " + std::to_string(port)), std::string::npos)
        << given.err();

    run.port_given = false;
    Running chosen(run);
    ASSERT_TRUE(chosen.serving());
    EXPECT_NE(chosen.port(), port);
    Client v6(chosen.port(), {}, true);
    v6.send(get_request(chosen.port(), "/api/session"));
    EXPECT_EQ(v6.status(), 200);
}

// A name that is text in no reading is drawn in the roll's title escaped, as ogt roll draws
// it: the SVG is well-formed for any name.
TEST_F(Served, TheRollTitlesAnyNameAsOgtRollDoes) {
    const std::string name = "\xff\xfe.MLO";
    write_file(root() / name, march_score());
    const Response roll = get(site(false), "/api/roll?path=%FF%FE.MLO");
    ASSERT_EQ(roll.status, 200) << roll.body;
    EXPECT_TRUE(ogt::cli::is_utf8(roll.body));
    const auto title = [](const std::string& svg) {
        const std::string open = "font-weight=\"bold\">";
        const std::size_t at = svg.find(open) + open.size();
        return svg.substr(at, svg.find("</text>", at) - at);
    };
    const Outcome command = ogt_run({"roll", "-c", (root() / name).string()});
    ASSERT_EQ(command.status, 0) << command.err;
    EXPECT_TRUE(title(command.out).ends_with("/" + title(roll.body)))
        << title(command.out) << " | " << title(roll.body);
}

// A score text put back with a UTF-8 byte-order mark in front is stored without it, as ogt mlo
// reads past it.
TEST_F(Served, PutBackReadsPastAByteOrderMark) {
    write_file(
        root() / "texts.dol",
        ogt::samples::trailing_archive({{"TUNE.TXT", march_text()}, {"MARCH.MLO", march_score()}}));
    const ogt::serve::Site s = site(true, false);
    const std::string digest = header(get(s, "/api/score?path=texts.dol&member=0"), "X-Ogt-Digest");
    const Response put = post(s, "/api/replace?path=texts.dol&member=0&digest=" + digest,
                              to_bytes("\xEF\xBB\xBF" + edited(march_text())));
    ASSERT_EQ(put.status, 200) << put.body;
    EXPECT_EQ(member_of(read_file(root() / "texts.dol"), root() / "texts.dol", 0),
              to_bytes(edited(march_text())));
}

// --open hands the system's opener a file that leads to the address, never the address: the
// opener's command line, which any local user reads (ps), holds no token, and the file is this
// user's alone.
TEST(OpenInBrowser, TheTokenStaysOffTheCommandLine) {
    TempDir dir;
    fs::create_directory(dir / "bin");
    const fs::path record = dir / "opened.txt";
    write_file(dir / "bin" / "xdg-open",
               "#!/bin/sh\n{ printf '%s\\n' \"$*\"; stat -c %a \"$1\" \"$(dirname \"$1\")\"; "
               "cat \"$1\"; } > \"" +
                   (dir / "opening").string() + "\"\nmv \"" + (dir / "opening").string() + "\" \"" +
                   record.string() + "\"\n");
    fs::permissions(dir / "bin" / "xdg-open", fs::perms::owner_all);
    const std::string path = std::getenv("PATH") == nullptr ? "" : std::getenv("PATH");
    ::setenv("PATH", ((dir / "bin").string() + ":" + path).c_str(), 1);
    const std::string url = "http://127.0.0.1:8765/?token=" + TOKEN;
    ogt::platform::BrowserPage opened;
    const bool started = opened.open(url);
    ::setenv("PATH", path.c_str(), 1);
    ASSERT_TRUE(started);
    for (int i = 0; i < 100 && !fs::exists(record); ++i) {
        std::this_thread::sleep_for(50ms);
    }
    std::istringstream lines(read_text(record));
    std::string argv;
    std::string file_mode;
    std::string folder_mode;
    std::getline(lines, argv);
    std::getline(lines, file_mode);
    std::getline(lines, folder_mode);
    const std::string page((std::istreambuf_iterator<char>(lines)), {});
    EXPECT_EQ(argv.find(TOKEN), std::string::npos) << argv;
    EXPECT_EQ(file_mode, "600");
    EXPECT_EQ(folder_mode, "700");
    EXPECT_NE(page.find(url), std::string::npos) << page;
}

TEST_F(Served, CommandLine) {
    const Outcome no_dir = ogt_run({"serve", (dir / "missing").string()});
    EXPECT_EQ(no_dir.status, 1);
    EXPECT_NE(no_dir.err.find("is not a directory"), std::string::npos);
    EXPECT_EQ(ogt_run({"serve", "--no-backup", root().string()}).status, 2);
    EXPECT_EQ(ogt_run({"serve", "--port", "70000", root().string()}).status, 2);
}

} // namespace
