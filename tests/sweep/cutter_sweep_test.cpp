/*
 * Checks the archive cutter against a second reading of the format. A small three-member archive
 * is damaged in many ways, the tool runs on each variant, and expected_cut works out from the same
 * bytes which files must exist and whether the run must report success. The check then compares
 * the message, exit status, directory listings and file contents. Files gathered before a fault
 * stay expected, so a failed run is held to its partial output too.
 */
#include "common/little_endian.hpp"
#include "samples/sample_data.hpp"
#include "tests/sweep/sweep_support.hpp"

#include <algorithm>
#include <map>

namespace {

using namespace ogt::test;

const std::string CAPTION = "Quenby RUV/DOLカッター: ";

// What a cut of `archive` must leave: the member files, in the order their last write wins,
// and whether the walk got through. Worked out here from the format's rules alone.
struct Expected {
    std::map<std::string, Bytes> files;
    bool complete = false;
};

Expected expected_cut(const Bytes& a) {
    Expected e;
    const auto length = static_cast<std::int64_t>(a.size());
    if (a.size() < 4 || ogt::read_le32(a, 0) >= 0x80000000U) {
        return e;
    }
    const std::int64_t dir = ogt::read_le32(a, 0);
    // A tail of 14 bytes or more counts as one more entry: 40 bytes give 53 / 27 = 1, while 41
    // give 54 / 27 = 2. Only the last entry can therefore be short.
    const std::int64_t count = length - dir < 14 ? 0 : (length - dir + 13) / 27;
    for (std::int64_t i = 0; i < count; ++i) {
        const auto at = static_cast<std::size_t>(dir + 27 * i);
        const std::size_t in_file = std::min<std::size_t>(27, a.size() - at);
        if (in_file < 22) {
            return e; // the name field is cut off by the end of the file
        }
        const auto name_begin = a.begin() + static_cast<long>(at) + 9;
        const auto nul = std::find(name_begin, name_begin + 13, 0);
        if (nul == name_begin + 13) {
            return e;
        }
        const std::string name(name_begin, nul);
        std::string tail = name.substr(name.size() - std::min<std::size_t>(3, name.size()));
        std::transform(tail.begin(), tail.end(), tail.begin(),
                       [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; });
        // A name that is not selected, or that holds a path separator, is passed over before its
        // size and offset are looked at, so bad values there do not end the walk.
        if (tail != "MLO" || name.find_first_of("/\\") != std::string::npos) {
            continue;
        }
        const std::uint32_t size = ogt::read_le32(a, at + 5);
        // The data offset fills entry bytes 23 to 26, so a selected member needs all 27 bytes.
        if (size >= 0x80000000U || in_file < 27) {
            return e;
        }
        const std::uint32_t offset = ogt::read_le32(a, at + 23);
        // The sum is taken in 64 bits so it cannot wrap; data ending exactly at the end of the
        // file is accepted.
        if (offset >= 0x7FFFFFFFU || std::int64_t{offset} + size > length) {
            return e;
        }
        // A repeated name replaces the earlier content, as a second write to the same file would.
        e.files[name] = Bytes(a.begin() + offset, a.begin() + offset + size);
    }
    e.complete = true;
    return e;
}

TEST(CutterSweep, EveryPrefixAndRandomFlipWritesExactlyTheMembersTheDirectoryAllows) {
    using ogt::samples::Member;
    const Bytes sample = ogt::samples::trailing_archive({
        {"A.MLO", to_bytes("part a")},
        {"NOTE.TXT", to_bytes("txt")},
        {"b.mlo", to_bytes("bb")},
    });
    ASSERT_LT(sample.size(), 120U);

    sweep(
        std::filesystem::path(OGT_BIN_DIR) / "Quenby_Dol_RuvSlicer",
        damaged_variants(sample, 3000, 20261224), "ARC.DOL",
        [](const TempDir&) { return std::vector<std::string>{"../in/ARC.DOL"}; },
        [&](const SweepRun& run) {
            const Expected want = expected_cut(run.input);
            if (want.complete) {
                EXPECT_EQ(run.result.out, CAPTION + "処理が終了しました\n");
                EXPECT_EQ(run.result.exit_code, 0);
            } else {
                EXPECT_EQ(run.result.out, CAPTION + "なんかエラーがおきました・・・\n");
                EXPECT_EQ(run.result.exit_code, 1);
            }
            // Members land beside the archive, never in the current directory; the files of
            // a failed walk are those written before the failure.
            EXPECT_EQ(list_dir(run.dir / "out"), std::vector<std::string>{});
            std::vector<std::string> names{"ARC.DOL"};
            for (const auto& [name, data] : want.files) {
                names.push_back(name);
                EXPECT_EQ(read_file(run.dir / "in" / name), data) << name;
            }
            // list_dir returns sorted names, and "ARC.DOL" was put in ahead of the members.
            std::sort(names.begin(), names.end());
            EXPECT_EQ(list_dir(run.dir / "in"), names);
            EXPECT_EQ(read_file(run.dir / "in" / "ARC.DOL"), run.input);
        });
}

} // namespace
