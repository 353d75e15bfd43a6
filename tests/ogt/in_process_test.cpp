// The commands driven in-process, with standard input and output as string streams: "-" for
// standard input and output, and how names are shown on each kind of terminal.
#include "ogt/app.hpp"
#include "ogt/names.hpp"
#include "tests/lzss/stream_builder.hpp"
#include "tests/ogt/fixtures.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using namespace ogt::test;
using ogt::platform::TerminalText;

struct Outcome {
    int status;
    std::string out;
    std::string err;
};

Outcome run(const std::vector<std::string>& args, const Bytes& stdin_bytes = {}) {
    std::istringstream in(std::string(stdin_bytes.begin(), stdin_bytes.end()));
    std::ostringstream out;
    std::ostringstream err;
    ogt::cli::Context ctx{in, out, err};
    const int status = ogt::cli::run_ogt(args, ctx);
    return {status, out.str(), err.str()};
}

TEST(InProcess, StandardInputAndOutput) {
    const Outcome unpacked = run({"unpack", "-"}, packed_march());
    EXPECT_EQ(unpacked.status, 0) << unpacked.err;
    EXPECT_EQ(to_bytes(unpacked.out), march_score());

    const Outcome packed = run({"pack", "-", "-q"}, march_score());
    EXPECT_EQ(packed.status, 0) << packed.err;
    const Outcome back = run({"unpack", "-"}, to_bytes(packed.out));
    EXPECT_EQ(to_bytes(back.out), march_score());

    const Outcome score = run({"mlo", "-"}, march_text());
    EXPECT_EQ(score.status, 0) << score.err;
    EXPECT_EQ(score_text_of(to_bytes(score.out)), march_text());

    const Outcome listed = run({"list", "-"}, sample_dol());
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_TRUE(listed.out.starts_with("-: trailing-directory archive, 5 members\n")) << listed.out;

    const Outcome twice = run({"unpack", "-", "-"}, packed_march());
    EXPECT_EQ(twice.status, 2);
    EXPECT_NE(twice.err.find("standard input can be read only once"), std::string::npos);
}

// replace from standard input to standard output: the new archive alone reaches standard
// output, even when nothing changes, since a pipe's reader expects an archive.
TEST(InProcess, ReplaceThroughAPipe) {
    TempDir dir;
    write_file(dir / "new", to_bytes("new text"));
    const std::string pair = "OPENING.TXT=" + (dir / "new").string();
    const Outcome edited = run({"replace", "-o", "-", "-", pair}, sample_dol());
    ASSERT_EQ(edited.status, 0) << edited.err;
    const Outcome listed = run({"list", "--json", "-"}, to_bytes(edited.out));
    EXPECT_NE(listed.out.find("\"length\": 8,"), std::string::npos) << listed.out;

    const Outcome unchanged = run({"replace", "-o", "-", "-", pair}, to_bytes(edited.out));
    EXPECT_EQ(unchanged.status, 0) << unchanged.err;
    EXPECT_EQ(unchanged.out, edited.out);

    const Outcome no_output = run({"replace", "-", pair}, sample_dol());
    EXPECT_EQ(no_output.status, 2);
    EXPECT_NE(no_output.err.find("needs -o OUT"), std::string::npos) << no_output.err;
}

// A stream buffer that takes `room` bytes, then refuses every further one.
class FullBuffer final : public std::streambuf {
public:
    explicit FullBuffer(std::size_t room) : room_(room) {}

protected:
    std::streamsize xsputn(const char*, std::streamsize n) override {
        const auto taken = std::min<std::streamsize>(n, static_cast<std::streamsize>(room_));
        room_ -= static_cast<std::size_t>(taken);
        return taken;
    }
    int_type overflow(int_type c) override {
        if (room_ == 0 || traits_type::eq_int_type(c, traits_type::eof())) {
            return traits_type::eof();
        }
        --room_;
        return c;
    }

private:
    std::size_t room_;
};

// Standard output that refuses bytes past its first block: one failure line, exit status 1,
// whatever writes to it.
TEST(InProcess, StandardOutputThatRefusesBytesIsAFailure) {
    TempDir dir;
    const Bytes random = random_bytes(300000, 5);
    write_file(dir / "r.bin", random);
    write_file(dir / "p.lzss", ogt::lzss::lzss_encode(random));
    const std::vector<std::vector<std::string>> commands{
        {"pack", "-c", (dir / "r.bin").string()},
        {"unpack", "-f", "-c", (dir / "p.lzss").string()},
        {"unpack", "-f", "-"},
    };
    for (const auto& args : commands) {
        SCOPED_TRACE(args[0] + " " + args.back());
        std::istringstream in;
        if (args.back() == "-") {
            const Bytes packed = ogt::lzss::lzss_encode(random);
            in.str(std::string(packed.begin(), packed.end()));
        }
        FullBuffer full(64 << 10);
        std::ostream out(&full);
        std::ostringstream err;
        ogt::cli::Context ctx{in, out, err};
        EXPECT_EQ(ogt::cli::run_ogt(args, ctx), 1);
        EXPECT_EQ(err.str(), "-: cannot write standard output\n");
    }
    // A lone job writes its lines straight through: a refused one is the same failure, one or
    // several inputs.
    const std::vector<std::vector<std::string>> reports{
        {"pack", "-f", (dir / "r.bin").string()},
        {"pack", "-f", (dir / "r.bin").string(), (dir / "p.lzss").string()},
    };
    for (const auto& args : reports) {
        SCOPED_TRACE(std::to_string(args.size() - 2) + " inputs");
        std::istringstream in;
        FullBuffer full(8);
        std::ostream out(&full);
        std::ostringstream err;
        ogt::cli::Context ctx{in, out, err};
        EXPECT_EQ(ogt::cli::run_ogt(args, ctx), 1);
        EXPECT_EQ(err.str(), "-: cannot write standard output\n");
    }
}

TEST(InProcess, NamesAndPathsOnEachTerminal) {
    // A member name is code page 932; a path is UTF-8, or on POSIX may hold code page 932 file
    // names, part by part.
    const std::string katakana = "\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88.DAT";
    const std::string cafe = "caf\xC3\xA9";
    const std::string kyokushu = "\xE6\x9B\xB2\xE9\x9B\x86.dol"; // 曲集.dol
    enum class Origin { member, path };
    const struct {
        Origin origin;
        std::string bytes;
        TerminalText terminal;
        std::string shown;
    } cases[] = {
        {Origin::member, "README.TXT", TerminalText::ascii, "README.TXT"},
        {Origin::member, SJIS_NAME, TerminalText::utf8, katakana},
        {Origin::member, SJIS_NAME, TerminalText::ascii, "\\x83e\\x83X\\x83g.DAT"},
        // A lead byte without its second byte is no character: shown escaped.
        {Origin::member, "A\x83", TerminalText::utf8, "A\\x83"},
        {Origin::member, "\x95.MLO", TerminalText::utf8, "\\x95.MLO"},
        // Control bytes never reach a terminal as they are.
        {Origin::member, "A\x1B[2J", TerminalText::utf8, "A\\x1B[2J"},
        {Origin::member, "C:\\X", TerminalText::ascii, "C:\\X"},
        {Origin::path, cafe + "/x.dol", TerminalText::utf8, cafe + "/x.dol"},
        {Origin::path, kyokushu, TerminalText::utf8, kyokushu},
        {Origin::path, "\x8B\xC8\x8FW.dol", TerminalText::utf8, kyokushu},
        {Origin::path, cafe + "/" + SJIS_NAME, TerminalText::utf8, cafe + "/" + katakana},
        {Origin::path, cafe, TerminalText::ascii, "caf\\xC3\\xA9"},
        {Origin::path, "d/\xFF\x1B", TerminalText::utf8, "d/\\xFF\\x1B"},
        // A Windows file or pipe in a code page that holds é but no kana nor hangul (the test
        // below stands for 1252): each character as itself where it can be, else its bytes.
        {Origin::path, cafe + "\\x.dol", TerminalText::code_page, cafe + "\\x.dol"},
        {Origin::path, cafe + "\\\xED\x95\x9C.dol", TerminalText::code_page,
         cafe + "\\\\xED\\x95\\x9C.dol"},
        {Origin::member, SJIS_NAME, TerminalText::code_page, "\\x83e\\x83X\\x83g.DAT"},
        {Origin::member, "\x82\xA0\xB1.TXT", TerminalText::code_page, "\\x82\\xA0\\xB1.TXT"},
        {Origin::member, "A\x1B[2J", TerminalText::code_page, "A\\x1B[2J"},
        {Origin::member, "\x95.MLO", TerminalText::code_page, "\\x95.MLO"},
    };
    // Two-byte UTF-8 sequences stand for Latin-1: what 1252 holds of the characters above.
    const ogt::cli::CharacterTest latin1 = [](std::string_view character) {
        return character.size() == 2 && static_cast<unsigned char>(character[0]) <= 0xC3;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(c.origin == Origin::member ? ogt::cli::display_name(c.bytes, c.terminal, latin1)
                                             : ogt::cli::display_path(c.bytes, c.terminal, latin1),
                  c.shown);
    }
    // A name the code page holds in part: the kana escaped, the letters as they are.
    EXPECT_EQ(ogt::cli::display_name("A\x83\x41"
                                     "b",
                                     TerminalText::code_page, latin1),
              "A\\x83Ab");
    EXPECT_EQ(ogt::cli::path_text("\x8B\xC8\x8FW.dol"), kyokushu);
    EXPECT_EQ(ogt::cli::path_text(cafe + "\\" + kyokushu), cafe + "\\" + kyokushu);
}

} // namespace

namespace {

// ogt.exe's command line where no shell expanded it: which words are file arguments, a dropped
// file, no words at all.
TEST(InProcess, CommandLineWithoutAShell) {
    const ogt::cli::WithoutShell system{
        [](const std::string& word) {
            if (word == "*.dat") {
                return std::vector<std::string>{"a.DAT", "B.dat"};
            }
            if (word == "one*") {
                return std::vector<std::string>{"one.dol"};
            }
            return std::vector<std::string>{};
        },
        [](const std::string& path) { return path == "song.dat" || path == "list"; }};
    using Words = std::vector<std::string>;
    const struct {
        const char* what;
        std::vector<ogt::platform::CommandWord> words;
        Words run;
        std::string error;
        bool for_reading;
    } cases[] = {
        {"no words: the help", {}, {"--help"}, "", true},
        {"a dropped file: info", {{"song.dat", false}}, {"info", "song.dat"}, "", true},
        {"a command of the name wins", {{"list", false}}, {"list"}, "", false},
        {"a missing file stays a word", {{"gone.dat", false}}, {"gone.dat"}, "", false},
        {"files of a command",
         {{"-q", false}, {"list", false}, {"*.dat", true}, {"--json", false}},
         {"-q", "list", "a.DAT", "B.dat", "--json"},
         "",
         false},
        {"quoted, or matching nothing: as typed",
         {{"list", false}, {"*.dat", false}, {"*.mid", true}},
         {"list", "*.dat", "*.mid"},
         "",
         false},
        {"an option's value is never expanded",
         {{"unpack", false}, {"-o", false}, {"*.dat", true}, {"one*", true}},
         {"unpack", "-o", "*.dat", "one.dol"},
         "",
         false},
        {"member names and pairs are never expanded",
         {{"extract", false}, {"one*", true}, {"*.dat", true}},
         {"extract", "one.dol", "*.dat"},
         "",
         false},
        {"replace's pairs",
         {{"replace", false}, {"one*", true}, {"*.dat", true}},
         {"replace", "one.dol", "*.dat"},
         "",
         false},
        {"one archive, two matches",
         {{"extract", false}, {"*.dat", true}},
         {},
         "*.dat matches 2 files; ARCHIVE is one file",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ogt::cli::StartWords got = ogt::cli::words_without_shell(c.words, system);
        EXPECT_EQ(got.error, c.error);
        if (c.error.empty()) {
            EXPECT_EQ(got.words, c.run);
        }
        EXPECT_EQ(got.for_reading, c.for_reading);
    }
}

} // namespace
