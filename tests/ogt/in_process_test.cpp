// The commands driven in-process, with standard input and output as string streams: "-" for
// standard input and output, and how names are shown on each kind of terminal.
#include "ogt/app.hpp"
#include "ogt/names.hpp"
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

    const Outcome listed = run({"list", "-"}, sample_dol());
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_TRUE(listed.out.starts_with("-: trailing-directory archive, 5 members\n")) << listed.out;

    const Outcome twice = run({"unpack", "-", "-"}, packed_march());
    EXPECT_EQ(twice.status, 2);
    EXPECT_NE(twice.err.find("standard input can be read only once"), std::string::npos);
}

TEST(InProcess, NamesOnEachTerminal) {
    const std::string katakana = "\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88.DAT";
    const struct {
        std::string bytes;
        TerminalText terminal;
        std::string shown;
    } cases[] = {
        {"README.TXT", TerminalText::ascii, "README.TXT"},
        {SJIS_NAME, TerminalText::utf8, katakana},
        {SJIS_NAME, TerminalText::cp932, SJIS_NAME},
        {SJIS_NAME, TerminalText::ascii, "\\x83e\\x83X\\x83g.DAT"},
        // A lead byte without its second byte is no valid character: shown escaped.
        {"A\x83", TerminalText::utf8, "A\\x83"},
        // Control bytes never reach a terminal as they are.
        {"A\x1B[2J", TerminalText::utf8, "A\\x1B[2J"},
        {"A\x1B[2J", TerminalText::cp932, "A\\x1B[2J"},
        {"C:\\X", TerminalText::ascii, "C:\\X"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(ogt::cli::display_name(c.bytes, c.terminal), c.shown);
    }
}

} // namespace
