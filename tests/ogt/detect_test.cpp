// Detection: the samples are recognised as what they are, random or damaged bytes are not
// recognised as anything with confidence, and a slot directory's end decides its confidence.
// detect_seeds_test.cpp runs the fuzz targets' seeds through it.
#include "ogt/detect.hpp"
#include "score/score_text.hpp"
#include "tests/ogt/detect_support.hpp"
#include "tests/ogt/fixtures.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <random>

namespace {

using namespace ogt::test;
using ogt::cli::Confidence;
using ogt::cli::Format;

Bytes text_bytes(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

TEST(Detect, Samples) {
    const std::string score_text = [] {
        const Bytes score = march_score();
        return ogt::score::build_score_text(ogt::score::parse_mlo(score));
    }();
    const struct {
        const char* name;
        Bytes bytes;
        Format format;
    } cases[] = {
        {"sample28", sample28(), Format::slot28},
        {"sample26", sample26(), Format::slot26},
        {"sample.dol", sample_dol(), Format::trailing},
        {"score", march_score(), Format::mlo},
        {"second score", ogt::samples::mlo_score(ogt::samples::second_tune()), Format::mlo},
        {"packed score", packed_march(), Format::lzss},
        {"packed archive", ogt::lzss::lzss_encode(sample28()), Format::lzss},
        {"score text", text_bytes(score_text), Format::score_text},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expect_detected(c.bytes, c.format);
    }
}

TEST(Detect, RandomBytesAreNotRecognised) {
    std::mt19937 gen(20261222);
    const std::size_t sizes[] = {0,    1,    4,    31,    32,    33,     100,   1000,
                                 6630, 7140, 7200, 10000, 65536, 100000, 300000};
    for (const std::size_t size : sizes) {
        for (int round = 0; round < 60; ++round) {
            Bytes b(size);
            for (auto& c : b) {
                c = static_cast<std::uint8_t>(gen());
            }
            SCOPED_TRACE(std::to_string(size) + " bytes, round " + std::to_string(round));
            expect_detected(b, std::nullopt);
        }
    }
}

TEST(Detect, DamagedAndPlainFilesAreNotRecognised) {
    Bytes inside_directory = sample28();
    inside_directory.resize(7000); // ends inside the 255-slot directory
    Bytes dol_pointing_past = sample_dol();
    dol_pointing_past[0] = 0xFF; // directory offset far behind the end
    dol_pointing_past[1] = 0xFF;
    Bytes score_too_long = march_score();
    score_too_long[1] = 0x10; // part 1 announces a mebibyte more than the file holds
    const struct {
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"zeros", Bytes(20000, 0)},
        {"0xFF", Bytes(20000, 0xFF)},
        {"plain text", text_bytes(std::string(2000, 'a') + "\r\n")},
        {"slot archive cut inside its directory", inside_directory},
        {"trailing archive whose directory lies behind its end", dol_pointing_past},
        {"score longer than its file", score_too_long},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto found = ogt::cli::detect(c.bytes);
        EXPECT_FALSE(ogt::cli::recognised(found)) << describe(found);
    }
}

// A slot directory is taken with confidence only when it ends as archives end theirs: with an
// end mark or after all 255 slots. The same archive ended by a first byte outside "A" to "z"
// is a chance reading.
TEST(Detect, SlotDirectoryEndDecidesTheConfidence) {
    const Bytes ended = sample26();
    std::size_t end_slot = 0;
    while (ended[end_slot * 26] != 0x00) {
        ++end_slot;
    }
    Bytes by_name_check = ended;
    by_name_check[end_slot * 26] = 0x20;
    Bytes all_slots = ended;
    for (std::size_t i = end_slot; i < 255; ++i) {
        all_slots[i * 26] = 0xFF; // skipped slots up to the last
    }
    const struct {
        const char* name;
        Bytes bytes;
        Confidence confidence;
        const char* evidence;
    } cases[] = {
        {"end mark", ended, Confidence::high, "ended by an end mark"},
        {"last slot", all_slots, Confidence::high, "ended by the last slot"},
        {"name check", by_name_check, Confidence::low,
         "ended by a first byte 0x20 outside \"A\" to \"z\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto found = ogt::cli::check_format(Format::slot26, c.bytes);
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->confidence, c.confidence) << found->evidence;
        EXPECT_NE(found->evidence.find(c.evidence), std::string::npos) << found->evidence;
    }
}

} // namespace

namespace {

// Each way an editor may leave a score text that `ogt mlo` reads back is recognised as one.
TEST(Detect, ScoreTextVariants) {
    const Bytes text = march_text();
    const std::string crlf(text.begin(), text.end());
    const auto replace_all = [](std::string s, const std::string& from, const std::string& to) {
        for (std::size_t at = s.find(from); at != std::string::npos;
             at = s.find(from, at + to.size())) {
            s.replace(at, from.size(), to);
        }
        return s;
    };
    const std::string lf = replace_all(crlf, "\r\n", "\n");
    const struct {
        const char* name;
        std::string text;
        const char* evidence;
    } table[] = {
        {"CR LF, as PELTRANS writes it", crlf, "CR LF line ends"},
        {"LF line ends", lf, "LF line ends"},
        {"no blank behind an empty part's (tN)", replace_all(lf, ") \n", ")\n"), "8 of 8 parts"},
        {"a UTF-8 byte-order mark in front", "\xEF\xBB\xBF" + crlf,
         "a UTF-8 byte-order mark in front"},
        {"no line end after (p), empty lines after it", lf.substr(0, lf.size() - 1) + "",
         "the closing line"},
        {"group lines edited by hand", replace_all(crlf, "(m1,4000)", "(m1,3000)"),
         "group lines edited"},
    };
    for (const auto& c : table) {
        const Bytes bytes(c.text.begin(), c.text.end());
        const auto found = ogt::cli::detect(bytes);
        ASSERT_FALSE(found.empty()) << c.name;
        EXPECT_EQ(found.front().format, Format::score_text) << c.name << describe(found);
        EXPECT_EQ(found.front().confidence, Confidence::high) << c.name << describe(found);
        EXPECT_NE(found.front().evidence.find(c.evidence), std::string::npos)
            << c.name << ": " << found.front().evidence;
    }
}

} // namespace
