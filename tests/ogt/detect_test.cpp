// Detection: the samples are recognised as what they are, random or damaged bytes are not
// recognised as anything with confidence, and a slot directory's end decides its confidence.
// detect_seeds_test.cpp runs the fuzz targets' seeds through it.
#include "common/little_endian.hpp"
#include "mml/macro_reader.hpp"
#include "mml/midi_writer.hpp"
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

Bytes midi_of_march() {
    const auto parts = ogt::samples::first_tune();
    std::array<std::string_view, 8> v;
    std::copy(parts.begin(), parts.end(), v.begin());
    return ogt::mml::write_midi(ogt::mml::perform(v));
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
        {"MIDI file", midi_of_march(), Format::midi},
        {"PNG image",
         text_bytes(std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16) + std::string(17, '\0')),
         Format::png},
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

namespace {

// `archive` with `filler` bytes behind its members that no member covers.
Bytes with_gap(Bytes archive, std::size_t filler) {
    const Bytes more = pattern(filler, 5);
    archive.insert(archive.end(), more.begin(), more.end());
    return archive;
}

// A slot archive of one member of `length` bytes, in a data area of 1000 bytes.
Bytes slot_filling(std::size_t length) {
    return with_gap(
        ogt::samples::slot_archive(ogt::slot::LAYOUT_28.slot_size, {{"A.DAT", pattern(length, 1)}}),
        1000 - length);
}

// A trailing archive whose member of `length` bytes lies in a data area of 1000 bytes: the
// rest is a gap before the directory.
Bytes trailing_filling(std::size_t length) {
    Bytes a = ogt::samples::trailing_archive({{"A.DAT", pattern(length, 1)}});
    const std::size_t directory = 4 + length;
    const Bytes gap = pattern(1000 - length, 5);
    a.insert(a.begin() + static_cast<std::ptrdiff_t>(directory), gap.begin(), gap.end());
    ogt::write_le32(a, 0, static_cast<std::uint32_t>(directory + gap.size()));
    return a;
}

// Part 1 of `length` bytes of text with `binary` bytes (0x01) among them, and `after` bytes
// behind the score.
Bytes mlo_of(std::size_t length, std::size_t binary, std::size_t after = 0) {
    std::string part(length, 'c');
    for (std::size_t i = 0; i < binary; ++i) {
        part[i * 3 + 1] = '\x01';
    }
    ogt::samples::ScoreParts parts;
    parts[0] = part;
    Bytes score = ogt::samples::mlo_score(parts);
    score.insert(score.end(), after, 'c');
    return score;
}

// Each confidence threshold of detection, with a file just on each side of it: moving one
// changes a row here.
TEST(Detect, ConfidenceThresholds) {
    Bytes stray_length_byte = mlo_of(100, 0);
    stray_length_byte[4] = 0x01; // the unused byte of part 2's length
    const struct {
        const char* name;
        Format format;
        Bytes bytes;
        std::optional<Confidence> confidence; // nullopt: not readable as `format`
    } cases[] = {
        {"slot archive filled 90%", Format::slot28, slot_filling(900), Confidence::high},
        {"slot archive filled 89.9%", Format::slot28, slot_filling(899), Confidence::medium},
        {"slot archive filled 50%", Format::slot28, slot_filling(500), Confidence::medium},
        {"slot archive filled 49.9%", Format::slot28, slot_filling(499), Confidence::low},
        {"trailing archive filled 90%", Format::trailing, trailing_filling(900), Confidence::high},
        {"trailing archive filled 89.9%", Format::trailing, trailing_filling(899),
         Confidence::medium},
        {"trailing archive filled 50%", Format::trailing, trailing_filling(500),
         Confidence::medium},
        {"trailing archive filled 49.9%", Format::trailing, trailing_filling(499), Confidence::low},
        {"MLO parts 98% text", Format::mlo, mlo_of(100, 2), Confidence::high},
        {"MLO parts 97% text", Format::mlo, mlo_of(100, 3), Confidence::medium},
        {"MLO parts 90% text", Format::mlo, mlo_of(100, 10), Confidence::medium},
        {"MLO parts 89% text", Format::mlo, mlo_of(100, 11), Confidence::low},
        {"MLO parts of 16 bytes", Format::mlo, mlo_of(16, 0), Confidence::high},
        {"MLO parts of 15 bytes", Format::mlo, mlo_of(15, 0), Confidence::low},
        {"MLO with a byte after it", Format::mlo, mlo_of(100, 0, 1), Confidence::medium},
        {"MLO with as much after it as in it", Format::mlo, mlo_of(100, 0, 100),
         Confidence::medium},
        {"MLO with more after it than in it", Format::mlo, mlo_of(100, 0, 101), Confidence::low},
        {"MLO with an unused length byte set", Format::mlo, stray_length_byte, Confidence::medium},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto found = ogt::cli::check_format(c.format, c.bytes);
        ASSERT_EQ(found.has_value(), c.confidence.has_value());
        if (found) {
            EXPECT_EQ(found->confidence, *c.confidence) << found->evidence;
        }
    }
}

// A packed stream is as plausible as what it decodes to: 95% text or more, at least 16 bytes,
// from a stream that is less than 95% text itself; or the confidence of what it reads as.
TEST(Detect, PackedStreamThresholds) {
    const auto text_with = [](std::size_t length, std::size_t binary) {
        Bytes b(length, 'c');
        for (std::size_t i = 0; i < binary; ++i) {
            b[i * 7 + 3] = 0x01;
        }
        return b;
    };
    const Bytes score = march_score();
    const struct {
        const char* name;
        double packed_text;
        Bytes decoded;
        Confidence confidence;
    } cases[] = {
        {"decodes to 95% text", 0.5, text_with(100, 5), Confidence::medium},
        {"decodes to 94% text", 0.5, text_with(100, 6), Confidence::low},
        {"decodes to 16 bytes of text", 0.5, text_with(16, 0), Confidence::medium},
        {"decodes to 15 bytes of text", 0.5, text_with(15, 0), Confidence::low},
        {"a stream 94.9% text", 0.949, text_with(100, 0), Confidence::medium},
        {"a stream 95% text", 0.95, text_with(100, 0), Confidence::low},
        {"decodes to an MLO score", 0.99, score, Confidence::high},
        {"decodes to a medium MLO score", 0.99, mlo_of(100, 3), Confidence::medium},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto found =
            ogt::cli::check_lzss_decoded(50, c.packed_text, c.decoded, c.decoded.size(), false);
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->confidence, c.confidence) << found->evidence;
    }
    EXPECT_FALSE(ogt::cli::check_lzss_decoded(50, 0.5, text_with(100, 0), 100, true));
}

} // namespace
