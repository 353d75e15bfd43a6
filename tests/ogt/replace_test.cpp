// ogt replace through the real executables: extract then replace gives every archive back
// byte for byte; edits read back, through the splitters and the cutter, as exactly the new
// members; every refusal leaves the archive as it was, with a message that says why.
#include "common/little_endian.hpp"
#include "tests/ogt/fixtures.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace ogt::test;
namespace fs = std::filesystem;

// Tests the built executables as child processes, with the format's own tools as the judge of what
// ogt wrote. Archives come from fixed samples or from seeded generators, are written into a
// temporary directory and split by the tool for their format, which gives the expected member
// files. Then ogt replace runs on the same bytes, and a second split, a byte comparison or a
// directory listing shows what it did. The generated archives can be ones their tool does not
// finish, so those tests first check that a split completed and count how many cases really ran.
fs::path bin(const char* name) {
    return fs::path(OGT_BIN_DIR) / name;
}

// Runs the tool with `cwd` as its working directory, so the tests can pass short relative names
// and compare messages that contain them word for word.
RunResult run(const char* tool, const std::vector<std::string>& args, const fs::path& cwd) {
    return run_tool(bin(tool), args, in_dir(cwd));
}

// Reads the whole directory into a map from name to bytes. Comparing two such maps catches a
// missing or an extra file as well as a changed one.
std::map<std::string, Bytes> files_in(const fs::path& dir) {
    std::map<std::string, Bytes> files;
    for (const std::string& name : list_dir(dir)) {
        files[name] = read_file(dir / name);
    }
    return files;
}

// The order matters: the tests turn a Kind into an index into their format name arrays, and n % 3
// into a Kind. A new value or another order must be matched in those arrays.
enum class Kind { slot26, slot28, trailing };

// Meant for the two slot layouts only. Kind::trailing would fall through to ORMSPLIT, so
// split_with_tool handles that format before it gets here.
const char* splitter_for(Kind k) {
    return k == Kind::slot26 ? "TLVSPLIT" : "ORMSPLIT";
}

// The member files the format's own tool writes for `archive`, and whether it completed.
struct Split {
    bool complete = false;
    // Keyed by file name, so members that share a name appear once, with the bytes the tool left
    // in that file.
    std::map<std::string, Bytes> files;
};

// Works in a temporary directory of its own, so that files from an earlier split cannot mix with
// this one's.
Split split_with_tool(Kind kind, const Bytes& archive) {
    TempDir dir;
    write_file(dir / "ARC", archive);
    Split s;
    if (kind == Kind::trailing) {
        // The cutter gets no output directory and writes its files beside the archive, which is
        // why the working directory itself is listed below.
        const RunResult r = run("Quenby_Dol_RuvSlicer", {"ARC"}, dir.path());
        s.complete = r.exit_code == 0;
    } else {
        fs::create_directory(dir / "out");
        const RunResult r = run(splitter_for(kind), {"ARC", "out/"}, dir.path());
        // The splitters are judged by their last output line, not by exit status. "complete.\n" is
        // 10 characters; the size test comes first because substr with a start computed from a
        // shorter output would be out of range.
        s.complete = r.out.size() >= 10 && r.out.substr(r.out.size() - 10) == "complete.\n";
    }
    s.files = files_in(kind == Kind::trailing ? dir.path() : dir / "out");
    // For the trailing format the listing includes the input archive, which is no member. For slot
    // archives the files are in "out", and this normally removes nothing.
    s.files.erase("ARC");
    return s;
}

// A slot archive with random bytes everywhere but the entries it uses: gaps, members that
// overlap one another or the directory, skipped slots, stored sizes of 0, a name used twice,
// an end mark with bytes behind it or all 255 slots used.
Bytes generated_slots(Kind kind, std::mt19937& rng) {
    // The two layouts differ in slot width and in where the 16-bit size and offset stand: 18 and
    // 22 in a 26-byte slot, 20 and 24 in a 28-byte one. The name takes the first 12 bytes in both.
    const std::size_t slot = kind == Kind::slot26 ? 26 : 28;
    const std::size_t size_at = kind == Kind::slot26 ? 18 : 20;
    const std::size_t offset_at = kind == Kind::slot26 ? 22 : 24;
    // Gives a number from 0 to n - 1. The archives depend on the order of these draws, so adding
    // or removing one changes everything generated after it from the same seed.
    const auto pick = [&](std::uint32_t n) {
        return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(rng);
    };
    const std::size_t directory = 255 * slot;
    // The largest archive is 255 * 28 + 200 + 19999 = 27339 bytes, so the position of each byte in
    // it fits the 16-bit offset field.
    Bytes a(directory + 200 + pick(20000));
    for (auto& b : a) {
        b = static_cast<std::uint8_t>(rng());
    }
    const bool all_slots = pick(6) == 0;
    // Without all 255 slots in use, at most 40 are, which leaves a slot free for the end mark.
    const std::size_t used = all_slots ? 255 : 1 + pick(40);
    for (std::size_t i = 0; i < used; ++i) {
        std::uint8_t* e = a.data() + i * slot;
        // Slot 0 is never skipped, so each archive has at least one entry. When all slots are to
        // be used, none is skipped.
        if (i > 0 && pick(6) == 0 && !all_slots) {
            e[0] = 0xFF; // skipped
            continue;
        }
        std::string name = std::to_string(i);
        name.insert(0, 1, 'M');
        name.append(".DAT");
        if (i > 1 && pick(8) == 0) {
            name = "TWICE.DAT";
        }
        // Pads the name with zeros to 12 bytes. Its first byte is 'M' or 'T', so a used slot
        // cannot be taken for a skipped one (0xFF) or for the end mark (0x00).
        for (std::size_t k = 0; k < 12; ++k) {
            e[k] = k < name.size() ? static_cast<std::uint8_t>(name[k]) : 0;
        }
        // One of five styles gives an empty member and one an offset inside the directory; the
        // other three aim behind the directory. Offsets are drawn independently, so members may
        // share bytes.
        const std::uint32_t style = pick(5);
        const std::uint32_t length = style == 0 ? 0 : pick(1500);
        const std::uint32_t offset =
            style == 1 ? pick(static_cast<std::uint32_t>(directory))
                       : static_cast<std::uint32_t>(directory) +
                             pick(static_cast<std::uint32_t>(a.size() - directory - length));
        // The stored size is the length plus one: 100 bytes are stored as 101. An empty member is
        // stored as 1 or as 0, about half the time each, so that both forms are tested.
        ogt::write_le16(a, i * slot + size_at,
                        static_cast<std::uint16_t>(style == 0 && pick(2) == 0 ? 0 : length + 1));
        ogt::write_le16(a, i * slot + offset_at, static_cast<std::uint16_t>(offset));
    }
    if (!all_slots) {
        a[used * slot] = 0x00; // the end mark; the bytes behind it stay random
    }
    return a;
}

// A trailing archive: the directory at 0, behind the members or behind a gap; members that
// overlap, are empty, or lie in the directory; a remainder of 0 to 26 bytes.
Bytes generated_trailing(std::mt19937& rng) {
    const auto pick = [&](std::uint32_t n) {
        return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(rng);
    };
    const std::size_t entries = 1 + pick(8);
    // The directory is at 0 or at 4 and above, so the 4-byte pointer at the start either lies in
    // the first bytes of entry 0 or wholly before the directory.
    const std::size_t directory = pick(4) == 0 ? 0 : 4 + pick(3000);
    // Fewer than 27 bytes follow the last entry, so what is left over can never be read as one
    // more whole entry.
    Bytes a(directory + 27 * entries + pick(27));
    for (auto& b : a) {
        b = static_cast<std::uint8_t>(rng());
    }
    // With the directory at 0 this overwrites bytes 0 to 3 of entry 0. The fields filled below
    // begin at byte 5 of an entry, so they leave the pointer intact.
    ogt::write_le32(a, 0, static_cast<std::uint32_t>(directory));
    // SONG.MLO stands here twice to make namesakes more likely, and song.mlo differs from it only
    // in case.
    static const char* const NAMES[] = {"SONG.MLO", "song.mlo", "A.DAT", "B.MLO", "SONG.MLO"};
    for (std::size_t i = 0; i < entries; ++i) {
        const std::size_t at = directory + 27 * i;
        const std::string name = NAMES[pick(5)];
        for (std::size_t k = 0; k < 13; ++k) {
            a[at + 9 + k] = k < name.size() ? static_cast<std::uint8_t>(name[k]) : 0;
        }
        const auto limit = static_cast<std::uint32_t>(a.size());
        const std::uint32_t length = pick(5) == 0 ? 0 : pick(std::min<std::uint32_t>(limit, 900));
        ogt::write_le32(a, at + 5, length);
        // Keeps the member inside the file: with a limit of 100 and a length of 40 the offset is 0
        // to 60, and 60 + 40 just reaches the end. An empty member may start at the very end.
        ogt::write_le32(a, at + 23, pick(limit - length + 1));
    }
    return a;
}

class Replace : public ::testing::Test {
protected:
    // The tests compare messages as text, and the C locale keeps system wording such as
    // "Permission denied" in English.
    void SetUp() override { ::setenv("LC_ALL", "C", 1); }
    RunResult ogt(const std::vector<std::string>& args) { return run("ogt", args, dir.path()); }
    // GoogleTest builds a new fixture object for each test, so each test starts with an empty
    // directory. Tests that loop over cases make a further TempDir for each case.
    TempDir dir;
};

// Extract, then replace from the same directory: nothing changes and nothing is written, in
// place or to -o, on the samples and on generated archives of both layouts and the trailing
// format.
TEST_F(Replace, ExtractThenReplaceGivesTheArchiveBack) {
    struct Sample {
        std::string label;
        Kind kind;
        Bytes archive;
    };
    std::vector<Sample> samples{{"sample28", Kind::slot28, sample28()},
                                {"sample26", Kind::slot26, sample26()},
                                {"sample.dol", Kind::trailing, sample_dol()}};
    // A fixed seed makes a failure repeatable. The distribution's results are left to the standard
    // library, so another library may generate other archives.
    std::mt19937 rng(2024);
    for (int n = 0; n < 12; ++n) {
        samples.push_back({"generated28 #" + std::to_string(n), Kind::slot28,
                           generated_slots(Kind::slot28, rng)});
        samples.push_back({"generated26 #" + std::to_string(n), Kind::slot26,
                           generated_slots(Kind::slot26, rng)});
        samples.push_back(
            {"generated trailing #" + std::to_string(n), Kind::trailing, generated_trailing(rng)});
    }
    const char* const formats[] = {"slot26", "slot28", "trailing"};
    std::size_t completed = 0;
    for (const Sample& s : samples) {
        SCOPED_TRACE(s.label);
        const Split before = split_with_tool(s.kind, s.archive);
        if (!before.complete) {
            continue; // the guarantee holds for archives their tool splits to its end
        }
        ++completed;
        TempDir work;
        write_file(work / "ARC", s.archive);
        const std::string format = formats[static_cast<int>(s.kind)];
        // -f: namesakes land in one file, the last one's, as the splitters and the cutter do.
        run("ogt", {"extract", "-q", "-f", "--format", format, "-o", "d", "ARC"}, work.path());
        const RunResult r =
            run("ogt", {"replace", "--format", format, "ARC", "--from", "d"}, work.path());
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_NE(r.out.find("ARC: nothing changed, nothing written\n"), std::string::npos)
            << r.out;
        const RunResult to_out = run(
            "ogt", {"replace", "--format", format, "-o", "NEW", "ARC", "--from", "d"}, work.path());
        EXPECT_EQ(to_out.exit_code, 0) << to_out.err;
        EXPECT_EQ(read_file(work / "ARC"), s.archive);
        // With -o too, an unchanged archive gives no output file. The listing below also shows
        // that no temporary file stayed behind.
        EXPECT_FALSE(fs::exists(work / "NEW"));
        EXPECT_EQ(list_dir(work.path()), (std::vector<std::string>{"ARC", "d"}));
    }
    // There are 3 samples and 36 generated archives, so at least 39 * 2 / 3 = 26 must have been
    // split to the end. Without this, a generator that made only broken archives would let the
    // test pass unnoticed.
    EXPECT_GE(completed, samples.size() * 2 / 3); // the generator makes mostly whole archives
}

// After an edit, the format's own tool writes exactly the new members and every other member
// as before; the listing says what happened to each.
TEST_F(Replace, EditsReadBackThroughTheSplittersAndTheCutter) {
    struct Edit {
        const char* label;
        Kind kind;
        Bytes archive;
        std::map<std::string, Bytes> files; // member file name -> new bytes
        std::vector<std::string> args;      // after "replace"; FILE names are "new.<member>"
        std::vector<std::string> listed;    // lines the listing must hold
    };
    const Bytes longer(3000, 'L');
    // The largest length a slot can hold: stored as length plus one it is 65535, the top of a
    // 16-bit field.
    const Bytes at_limit = pattern(65534, 3);
    // The listed offsets can be worked out. In the first case the moved member starts at the old
    // end of the archive, 0xCB9E = 52126, and 52126 + 3000 gives the 55126 bytes reported. In the
    // trailing case waltz.mlo takes the place of the directory at 0x891 = 2193, and the directory
    // goes behind it, at 2193 + 3032 = 5225 = 0x1469. as_mlo adds 32 bytes, hence 3032 for 3000
    // and 51 for a text of 19.
    const std::vector<Edit> edits{
        {"slot28: longer moves, shorter stays, others are kept",
         Kind::slot28,
         sample28(),
         {{"README.TXT", longer}, {"STAGE01.MAP", to_bytes("short")}},
         {"sample", "--from", "d"},
         {"     1  moved              0x0000CB9E        3000  README.TXT",
          "     5  replaced in place  0x000027B6           5  STAGE01.MAP",
          "     3  kept               0x00001C20        2560  TITLE.PIC",
          "sample: 2 members replaced, 55126 bytes, written in place"}},
        {"slot26 by NAME=FILE, a member of exactly 65534 bytes",
         Kind::slot26,
         sample26(),
         {{"TITLE.PIC", at_limit}},
         {"sample", "TITLE.PIC=new.TITLE.PIC"},
         {"     3  moved              0x0000C9A0       65534  TITLE.PIC",
          "     1  kept               0x000019E6          60  README.TXT"}},
        {"trailing from the cut files beside it",
         Kind::trailing,
         sample_dol(),
         {{"MARCH.MLO", as_mlo(to_bytes("o4 l8 c d e f g a b"))}, {"waltz.mlo", as_mlo(longer)}},
         {"sample"},
         {"     1  replaced in place  0x0000002A          51  MARCH.MLO",
          "     3  moved              0x00000891        3032  waltz.mlo",
          "     2  kept               0x00000307        1024  FIELD.DAT",
          "sample: the directory moves from 0x00000891 to 0x00001469"}},
        {"trailing: a member the cutter does not take, by NAME=FILE",
         Kind::trailing,
         sample_dol(),
         {{"FIELD.DAT", to_bytes("field")}},
         {"sample", "FIELD.DAT=new.FIELD.DAT"},
         {"     2  replaced in place  0x00000307           5  FIELD.DAT"}},
    };
    for (const Edit& e : edits) {
        SCOPED_TRACE(e.label);
        TempDir work;
        write_file(work / "sample", e.archive);
        fs::create_directory(work / "d");
        // A lone archive argument means that replace takes the cut files beside it. The cutter
        // must run before the edits are written, or it would overwrite them with the old members.
        if (e.kind == Kind::trailing && e.args.size() == 1) {
            ASSERT_EQ(run("Quenby_Dol_RuvSlicer", {"sample"}, work.path()).exit_code, 0);
        }
        for (const auto& [name, bytes] : e.files) {
            write_file(work / "d" / name, bytes);
            // Each edit is stored under both names, in "d" and as "new.<member>"; the case's
            // arguments decide which copy is read.
            write_file(work / ("new." + name), bytes);
            if (e.kind == Kind::trailing && e.args.size() == 1) {
                write_file(work / name, bytes);
            }
        }
        std::vector<std::string> args{"replace"};
        args.insert(args.end(), e.args.begin(), e.args.end());
        const RunResult r = run("ogt", args, work.path());
        ASSERT_EQ(r.exit_code, 0) << r.err;
        for (const std::string& line : e.listed) {
            EXPECT_NE(r.out.find(line), std::string::npos) << line << "\nin:\n" << r.out;
        }
        // The expectation starts from a split of the original archive, so members without an edit
        // must come back with their old bytes.
        std::map<std::string, Bytes> expected = split_with_tool(e.kind, e.archive).files;
        for (const auto& [name, bytes] : e.files) {
            if (expected.count(name) != 0) {
                expected[name] = bytes;
            } else { // a member its tool does not write: read it back with extract
                run("ogt", {"extract", "-q", "-o", "back", "--only", name, "sample"}, work.path());
                EXPECT_EQ(read_file(work / "back" / name), bytes) << name;
            }
        }
        const Split after = split_with_tool(e.kind, read_file(work / "sample"));
        EXPECT_TRUE(after.complete);
        EXPECT_EQ(after.files, expected);
    }
}

// Random edits of generated archives: after a run that succeeds, the format's tool writes the
// new bytes for every edited member and the old ones for every other; after a refusal the
// archive is as it was.
TEST_F(Replace, GeneratedEditsReadBackOrLeaveTheArchiveAsItWas) {
    std::mt19937 rng(77);
    const char* const formats[] = {"slot26", "slot28", "trailing"};
    std::size_t edited = 0;
    for (int n = 0; n < 30; ++n) {
        // Goes round the three formats, ten archives each; the same n % 3 picks the format name.
        const Kind kind = static_cast<Kind>(n % 3);
        const Bytes archive =
            kind == Kind::trailing ? generated_trailing(rng) : generated_slots(kind, rng);
        SCOPED_TRACE("archive " + std::to_string(n) + " (" + formats[n % 3] + ")");
        const Split before = split_with_tool(kind, archive);
        // Without a member file there is nothing to edit, and without a complete split there is
        // nothing reliable to compare with.
        if (!before.complete || before.files.empty()) {
            continue;
        }
        TempDir work;
        write_file(work / "ARC", archive);
        fs::create_directory(work / "d");
        std::map<std::string, Bytes> expected = before.files;
        // Edits the expected map itself through the reference, so that it ends up holding the new
        // bytes for edited members and the old ones for the rest.
        for (auto& [name, bytes] : expected) {
            if (rng() % 2 == 0) {
                // About a third of the edits are longer than the member, by 1 to 3000 bytes. The
                // others have from 0 bytes up to the old length, so emptied and equally long
                // members occur too.
                const std::size_t length =
                    rng() % 3 == 0 ? bytes.size() + 1 + rng() % 3000 : rng() % (bytes.size() + 1);
                bytes = pattern(length, static_cast<std::uint8_t>(rng()));
                write_file(work / "d" / name, bytes);
            }
        }
        const RunResult r =
            run("ogt", {"replace", "--format", formats[n % 3], "ARC", "--from", "d"}, work.path());
        if (r.exit_code != 0) {
            // Status 1 is a replacement that was refused. Status 2, which the refusal table
            // expects for wrong arguments, would mean that the test's own command line is bad.
            EXPECT_EQ(r.exit_code, 1);
            EXPECT_NE(r.err.find("ARC: not changed\n"), std::string::npos) << r.err;
            EXPECT_EQ(read_file(work / "ARC"), archive);
            continue;
        }
        ++edited;
        const Split after = split_with_tool(kind, read_file(work / "ARC"));
        EXPECT_TRUE(after.complete);
        // Generated members can share bytes, so this also fails if an edit written over a shared
        // range altered a neighbour.
        EXPECT_EQ(after.files, expected);
    }
    // Keeps the test from passing on refusals and skipped archives alone.
    EXPECT_GE(edited, 10U);
}

// Namesakes: NAME is the first of that name, NAME#k the k-th; --from and the cut files give
// the file to the member a split or a cut leaves in it, the last.
TEST_F(Replace, NamesakesAreAddressedInDirectoryOrder) {
    const Bytes slots = ogt::samples::slot_archive(
        ogt::slot::LAYOUT_28.slot_size,
        {{"SAME.DAT", to_bytes("one")}, {"SAME.DAT", to_bytes("two")}, {"B.DAT", to_bytes("b")}});
    write_file(dir / "slots", slots);
    write_file(dir / "x", to_bytes("XX"));
    // #2 counts namesakes, not slots: the second SAME.DAT is in slot 3, the number the listing
    // shows. Two bytes fit where three were, so it is replaced in place.
    RunResult r = ogt({"replace", "-o", "second", "slots", "SAME.DAT#2=x"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("     3  replaced in place"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("     1  kept "), std::string::npos) << r.out;
    r = ogt({"replace", "-o", "first", "slots", "SAME.DAT=x"});
    EXPECT_NE(r.out.find("     1  replaced in place"), std::string::npos) << r.out;
    fs::create_directory(dir / "d");
    write_file(dir / "d" / "SAME.DAT", to_bytes("XX"));
    // Must give the same archive as SAME.DAT#2 did. Each run writes to its own -o file, so all
    // three start from the same unchanged input.
    r = ogt({"replace", "-o", "from_dir", "slots", "--from", "d"});
    EXPECT_EQ(r.err, "d/SAME.DAT: warning: 2 members have this name; the file replaces the last "
                     "of them (slot 3), whose bytes extract -f leaves in it\n");
    EXPECT_EQ(read_file(dir / "from_dir"), read_file(dir / "second"));
    EXPECT_EQ(slots, read_file(dir / "slots"));

    const Bytes trailing = ogt::samples::trailing_archive(
        {{"SONG.MLO", to_bytes("first")}, {"SONG.MLO", to_bytes("second")}});
    write_file(dir / "t.dol", trailing);
    // -f: "XX" is no MLO score.
    r = ogt({"replace", "-f", "--json", "-o", "t2.dol", "t.dol", "SONG.MLO#2=x"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["members"][0]["action"], "kept");
    EXPECT_EQ(j["members"][1]["action"], "replaced in place");
    EXPECT_EQ(j["members"][1]["length"], 2);
    // The name's bytes in hexadecimal, two digits each: 53 is 'S', 4f is 'O', and so on to the end
    // of SONG.MLO.
    EXPECT_EQ(j["members"][1]["name_bytes"], "534f4e472e4d4c4f");
}

// In place through a link: the link stays, the file it leads to is replaced and keeps its mode.
TEST_F(Replace, InPlaceReplacesTheLinksTargetAndKeepsItsMode) {
    fs::create_directory(dir / "game");
    write_file(dir / "game" / "ARC.DAT", sample28());
    ::chmod((dir / "game" / "ARC.DAT").c_str(), 0640);
    // The target is relative, and the system resolves it from the link's own directory, not from
    // the directory of the run.
    fs::create_symlink("game/ARC.DAT", dir / "link");
    write_file(dir / "new", to_bytes("new readme"));
    const RunResult r = ogt({"replace", "-q", "link", "README.TXT=new"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(fs::is_symlink(dir / "link"));
    EXPECT_NE(read_file(dir / "game" / "ARC.DAT"), sample28());
    EXPECT_EQ(
        split_with_tool(Kind::slot28, read_file(dir / "game" / "ARC.DAT")).files["README.TXT"],
        to_bytes("new readme"));
    struct stat st {};
    ASSERT_EQ(::stat((dir / "game" / "ARC.DAT").c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also holds and keeps the permission bits for
    // the comparison.
    EXPECT_EQ(st.st_mode & 07777, 0640U);
    // The new contents are in place and nothing else is left in the target's directory, such as a
    // temporary file.
    EXPECT_EQ(list_dir(dir / "game"), std::vector<std::string>{"ARC.DAT"});
}

// Every refusal: exit status, the message, and the archive (and its directory) as it was.
TEST_F(Replace, RefusalsLeaveTheArchiveAsItWas) {
    struct Refusal {
        const char* label;
        // May be empty for a case that needs no files; the loop tests it before the call, since
        // calling an empty std::function throws.
        std::function<void(const fs::path&)> setup; // the archive is "ARC", a slot28 sample
        std::vector<std::string> args;
        int exit_code;
        std::string err_has;
        RunOptions options;
    };
    const auto write = [](const char* name, Bytes bytes) {
        // Captures the bytes by value, because the function runs later, in the loop, when the
        // parameters of `write` are gone.
        return [name, bytes](const fs::path& d) { write_file(d / name, bytes); };
    };
    RunOptions nobody;
    // Permission bits do not stop root, so the cases that rely on them must run as another user.
    nobody.as_nobody = true;
    RunOptions small_files;
    // A limit on file size makes the write fail part way, as a full disk would, without filling
    // one.
    small_files.file_limit = 4096;
    // The first row is one byte over the limit: 65535 bytes would be stored as 65536, which 16
    // bits cannot hold.
    const std::vector<Refusal> refusals{
        {"a member past the largest size",
         write("big", Bytes(65535, 'b')),
         {"ARC", "README.TXT=big"},
         1,
         "big: 65535 bytes, more than a slot archive's member holds (65534 bytes); not read\n"
         "ARC: not changed\n",
         {}},
        {"a moved member past the largest offset",
         [](const fs::path& d) {
             // The first member is allowed to move to the old end, 52126, since only its start
             // must fit 16 bits. It ends at 52126 + 65534 = 117660, so the second one, 3000 bytes
             // in place of 2560, finds no offset up to 0xFFFF there.
             write_file(d / "a", Bytes(65534, 'a'));
             write_file(d / "b", Bytes(3000, 'b'));
         },
         {"ARC", "README.TXT=a", "TITLE.PIC=b"},
         1,
         "lies past the largest offset 0xFFFF",
         {}},
        {"a missing directory",
         {},
         {"ARC", "--from", "nothere"},
         1,
         "nothere: no such directory\n",
         {}},
        {"a name no member has",
         write("x", to_bytes("x")),
         {"ARC", "NOPE.DAT=x"},
         1,
         "ARC: no member named NOPE.DAT\n",
         {}},
        {"a missing member file", {}, {"ARC", "README.TXT=gone"}, 1, "gone: no such file\n", {}},
        {"an unreadable member file",
         [](const fs::path& d) {
             fs::create_directory(d / "d");
             write_file(d / "d" / "TITLE.PIC", to_bytes("secret"));
             ::chmod((d / "d" / "TITLE.PIC").c_str(), 0);
         },
         {"ARC", "--from", "d"},
         1,
         "d/TITLE.PIC: cannot open: Permission denied\n",
         nobody},
        {"a FIFO in the directory",
         [](const fs::path& d) {
             // Opening a FIFO for reading normally blocks until a writer comes, so a run that did
             // not look at the file type first could hang here.
             fs::create_directory(d / "d");
             ::mkfifo((d / "d" / "MARCH.ORM").c_str(), 0600);
         },
         {"ARC", "--from", "d"},
         1,
         "d/MARCH.ORM: is not a regular file\nARC: not changed\n",
         {}},
        {"a read-only directory",
         [](const fs::path& d) {
             // The archive itself is made writable for all, so that only the directory, where no
             // file can be created, is the cause of the refusal.
             write_file(d / "new", to_bytes("new"));
             ::chmod((d / "ARC").c_str(), 0666);
             ::chmod(d.c_str(), 0555);
         },
         {"ARC", "README.TXT=new"},
         1,
         "ARC: cannot create a new file in its directory, nothing written\n",
         nobody},
        {"a full disk",
         write("new", Bytes(5000, 'n')),
         {"ARC", "README.TXT=new"},
         1,
         "ARC: cannot write the new file (a full disk?), nothing changed\n",
         small_files},
        {"an existing -o without -f",
         write("OUT", to_bytes("keep")),
         {"-o", "OUT", "ARC", "--from", "."},
         1,
         "OUT: already exists (use -f to overwrite)\n",
         {}},
        {"a slot archive without a source",
         {},
         {"ARC"},
         2,
         "ogt: replace: ARC is a slot archive, 28-byte slots, which needs --from DIR or "
         "NAME=FILE: its members have no files of their own beside it\n",
         {}},
        {"both sources", {}, {"ARC", "--from", "d", "A=B"}, 2, "not both", {}},
    };
    for (const Refusal& c : refusals) {
        SCOPED_TRACE(c.label);
        // The directory is opened to all before the setup, so the unprivileged user can work in it
        // and a setup can still narrow the mode. It is opened again after the run, so that the
        // checks and the clean-up can get at it.
        TempDir work;
        ::chmod(work.path().c_str(), 0777);
        write_file(work / "ARC", sample28());
        if (c.setup) {
            c.setup(work.path());
        }
        // Taken after the setup, so the files a case prepares count as present and only what the
        // run adds or removes shows up.
        const std::vector<std::string> before = list_dir(work.path());
        RunOptions o = c.options;
        o.cwd = work.path();
        std::vector<std::string> args{"replace"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult r = run_tool(bin("ogt"), args, o);
        ::chmod(work.path().c_str(), 0777);
        // Here 126 means the run could not be started as the other user, which says nothing about
        // replace.
        if (r.exit_code == 126) {
            GTEST_SKIP() << "cannot run as an unprivileged user";
        }
        EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
        EXPECT_NE(r.err.find(c.err_has), std::string::npos) << r.err;
        EXPECT_EQ(read_file(work / "ARC"), sample28());
        EXPECT_EQ(list_dir(work.path()), before);
    }
}

// An archive of 2 GiB or more (a sparse file) is refused before a byte of it is read.
TEST_F(Replace, ArchivePastTwoGibIsRefusedUnread) {
    const fs::path big = dir / "BIG.DOL";
    write_file(big, sample_dol());
    std::error_code ec;
    // 2^31 + 10 = 2147483658 bytes, 11 more than the largest size accepted. The added part is a
    // hole, so it takes almost no disk space where sparse files are supported.
    fs::resize_file(big, (std::uint64_t{1} << 31) + 10, ec);
    if (ec) {
        GTEST_SKIP() << "no sparse file here: " << ec.message();
    }
    const RunResult r = ogt({"replace", "BIG.DOL", "MARCH.MLO=BIG.DOL"});
    EXPECT_EQ(r.exit_code, 1);
    // The whole error output is compared. The member file named is the same oversized file, yet
    // only the archive is reported, so its size must be checked first.
    EXPECT_EQ(r.err, "BIG.DOL: 2147483658 bytes: an archive of 2 GiB or more (over 2147483647 "
                     "bytes) cannot be written back; not read\n");
    EXPECT_EQ(fs::file_size(big), (std::uint64_t{1} << 31) + 10);
    EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"BIG.DOL"});
}

} // namespace
