// Writes seed inputs for the fuzz targets into <dir>/<target>/: the bundled sample archives
// and scores, packed streams of them, and small inputs that sit right at the formats' edges.
// Everything is made here from our own sample generator.
#include "lzss/lzss_encoder.hpp"
#include "mml/macro_reader.hpp"
#include "mml/midi_writer.hpp"
#include "samples/sample_data.hpp"
#include "score/mlo.hpp"
#include "score/score_text.hpp"
#include "slot/slot.hpp"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using ogt::samples::Bytes;
namespace fs = std::filesystem;

// Cleared by put() on a failed write and read once at the end of main(), so one bad file does not
// keep the other seeds from being written.
bool ok = true;

// Writes one seed, replacing a file of the same name. The error code from create_directories is
// not looked at: if the directory is missing, the open fails, the write does nothing and the
// stream tests false, which clears `ok`. Once false, `ok` stays false.
void put(const fs::path& dir, const std::string& name, const Bytes& data) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    std::ofstream f(dir / name, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    ok = ok && static_cast<bool>(f);
}

// Takes `a` by value, so the caller's bytes stay as they were and calls can be nested to chain a
// header, an archive and its records.
Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Joins the parts with nothing between them, so the result no longer shows where one part ends and
// the next begins.
Bytes text_of(const ogt::samples::ScoreParts& parts) {
    Bytes out;
    for (const std::string& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

} // namespace

// Returns 2 for a wrong call, 1 if a seed could not be written and 0 otherwise.
int main(int argc, char** argv) {
    using namespace ogt::samples;
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_fuzz_corpus <output directory>\n");
        return 2;
    }
    const fs::path root = argv[1];
    const Bytes score1 = mlo_score(first_tune());
    const Bytes score2 = mlo_score(second_tune());
    const Bytes packed1 = ogt::lzss::lzss_encode(score1);

    const std::vector<Member> members = slot_members(packed1);
    put(root / "fuzz_slot_walk", "sample26", slot_archive(ogt::slot::LAYOUT_26.slot_size, members));
    put(root / "fuzz_slot_walk", "sample28", slot_archive(ogt::slot::LAYOUT_28.slot_size, members));
    put(root / "fuzz_slot_walk", "small28",
        slot_archive(ogt::slot::LAYOUT_28.slot_size, {{"A.DAT", to_bytes("alpha")}}));

    // The writer's input: layout bit, template length, template, then replacement records
    // (slot number, 16-bit length, mode: 0 bytes follow, 1 the member's own, 2 changed).
    const fs::path writer = root / "fuzz_slot_writer";
    // The same three seeds are made for both layouts, with the slot size at the end of the name to
    // keep the files apart.
    for (const auto* layout : {&ogt::slot::LAYOUT_26, &ogt::slot::LAYOUT_28}) {
        const Bytes archive = slot_archive(layout->slot_size, members);
        // The length goes in low byte first: 0x1234 becomes 0x34, 0x12. Two bytes hold at most
        // 65535, so a sample archive must stay below 65536 bytes or the target would cut template
        // and records apart at the wrong place.
        const Bytes head = {static_cast<std::uint8_t>(layout->slot_size == 28 ? 1 : 0),
                            static_cast<std::uint8_t>(archive.size() & 0xFF),
                            static_cast<std::uint8_t>(archive.size() >> 8)};
        const std::string n = std::to_string(layout->slot_size);
        // Two records of four bytes, for slots 1 and 3, both in mode 1. The target ignores the
        // length 0 there if the slot holds a member, and takes that member's own bytes.
        put(writer, "same" + n, cat(cat(head, archive), {1, 0, 0, 1, 3, 0, 0, 1}));
        // Slot 1 gets the five bytes of "hello". The next record, for slot 4, has the length bytes
        // 0, 1, which is 256; only four bytes of input are left behind its header, so the target
        // takes those and fills up with zeros.
        put(writer, "edit" + n,
            cat(cat(head, archive),
                {1, 5, 0, 0, 'h', 'e', 'l', 'l', 'o', 4, 0, 1, 0, 'x', 3, 0, 2}));
        const Bytes small = slot_archive(layout->slot_size, {{"A.DAT", to_bytes("alpha")}});
        // The layout bit is the same as above, but the length has to be that of the small archive.
        const Bytes small_head = {head[0], static_cast<std::uint8_t>(small.size() & 0xFF),
                                  static_cast<std::uint8_t>(small.size() >> 8)};
        // Nine bytes for slot 1, whose member "alpha" has only five, so the new content is longer
        // than the old.
        put(writer, "grow" + n,
            cat(cat(small_head, small), {1, 9, 0, 0, 'l', 'o', 'n', 'g', 'e', 'r', '!', '!', '!'}));
    }

    const fs::path lzss = root / "fuzz_lzss_decode";
    put(lzss, "score1", packed1);
    put(lzss, "score2", ogt::lzss::lzss_encode(score2));
    put(lzss, "text", ogt::lzss::lzss_encode(text_of(first_tune())));
    // This seed and the three after it are typed as packed bytes and do not pass through
    // lzss_encode, so they do not depend on what the encoder chooses to emit.
    put(lzss, "self_copy", {0x01, 0x41, 0xEE, 0xF2});
    put(lzss, "zero_ring", {0x00, 0x00, 0x00});
    put(lzss, "literals", {0xFF, 1, 2, 3, 4, 5, 6, 7, 8});
    put(lzss, "ends_in_reference", {0x00, 0x12});

    const fs::path round = root / "fuzz_lzss_roundtrip";
    // The first byte picks the encoder's options.
    put(round, "score1_lazy", cat({0xFF}, score1));
    put(round, "score2_greedy", cat({0x00}, score2));
    put(round, "text_optimal", cat({0x42}, text_of(second_tune())));
    // One option byte and then 5000 equal bytes, the most repetitive input of this group.
    put(round, "run", cat({0x01}, Bytes(5000, 'x')));

    const fs::path score = root / "fuzz_score_text";
    put(score, "first_tune", score1);
    put(score, "second_tune", score2);
    ScoreParts edges;
    // 150 bytes, so the 120-byte limit is reached. The "8" is the 99th byte and the "c" the 100th,
    // the earliest place a break is allowed: the first line keeps 99 bytes and the remaining 51
    // are too few to be broken again.
    edges[0] = std::string(98, 'x') + "8c" + std::string(50, 'y');       // break at 100
    // The "c" is again the 100th byte but stands behind "&", and "y" is no break letter. The break
    // falls in front of the "d" at byte 141, leaving a line of 140 bytes and one of a single byte.
    edges[1] = std::string(98, 'x') + "&c" + std::string(40, 'y') + "d"; // blocked, later one
    // The "C" is the 100th byte but pairs with 0x83 in front of it, so all 140 bytes stay on one
    // line. The literal is split because "C" is a hex digit and would otherwise be read as part of
    // the \x83 escape.
    edges[2] = std::string(98, 'x') +
               "\x83"
               "C" +
               std::string(40, 'y');  // second byte
    edges[3] = std::string(130, 'z'); // nothing to break at
    put(score, "edges", mlo_score(edges));

    // Score texts as the writer makes them, and MLO scores whose parts hold the text's own runs.
    const fs::path reader = root / "fuzz_score_text_reader";
    // The parsed score views the bytes of `mlo`, so these must live until the text is built. They
    // do even when the argument is a temporary, as in the calls below.
    const auto score_text = [](const Bytes& mlo) {
        const std::string t = ogt::score::build_score_text(ogt::score::parse_mlo(mlo));
        return Bytes(t.begin(), t.end());
    };
    put(reader, "first_tune_text", score_text(score1));
    put(reader, "edges_text", score_text(mlo_score(edges)));
    ScoreParts runs;
    // A line inside part 1 that looks like the opening of a part. The reader may refuse such a
    // text, and its fuzz target accepts that only when a part holds a line like this.
    runs[0] = "a\r\n(t1) b";
    // 134 bytes with the "c" at byte 104, so the writer breaks in front of it. The first line then
    // ends in the part's own two CR LF pairs, followed by the writer's CR LF.
    runs[1] = std::string(99, 'x') + "\r\n\r\nc" + std::string(30, 'y');
    // Part 3 holds the very run that ends a part and opens part 4: an empty line and then "(t4) ".
    runs[2] = "a\r\n\r\n(t4) b";
    // The last part holds the line that closes a score, here ended by a bare LF.
    runs[7] = "z\r\n(p)\n";
    put(reader, "runs", mlo_score(runs));
    put(reader, "runs_text", score_text(mlo_score(runs)));

    // Music macro text: the first byte cuts the rest into that many parts plus one.
    const fs::path mml = root / "fuzz_mml";
    // Since text_of() drops the part borders, the target's cuts need not fall where the tune's own
    // parts end. A cut of 0 keeps the whole tune as one part, 3 makes four.
    const auto parts_input = [](std::uint8_t cut, const ScoreParts& parts) {
        return cat({cut}, text_of(parts));
    };
    put(mml, "first_tune", parts_input(0, first_tune()));
    put(mml, "second_tune_in_4", parts_input(3, second_tune()));
    // The leading \x01 is the cut byte and gives two parts. It could not be 0 in this form,
    // because a std::string built from a literal ends at the first NUL.
    put(mml, "dialect",
        to_bytes(std::string("\x01t150 v15 q4 o4 l8 c+d#e-4.&e16 r8 >c12<b12a12 @3 [ce] "
                             "/* \x83\x65 */ c1920 c0 o9 b+ & v0 c t2 l4..")));
    // Besides regular chords this has a "]" with no chord open, an empty "[]" and, at the very
    // end, a chord that is never closed.
    put(mml, "chords_and_strokes",
        to_bytes(std::string("\x01t90 l8 [ceg]4&[eg>c<]4. [c4e] ] [] k s16h16 [kh]8&[ks] "
                             "q1 c1920&[c e]1920 t120 [d")));

    // MIDI files: the sample tunes as ogt midi writes them, and one typed by hand in format 0
    // with running status, a chord, a time signature, a tempo change and system exclusive;
    // the last byte behind the track picks the grid, the parts and merge.
    const fs::path midi = root / "fuzz_midi_import";
    // `views` has eight places and std::copy does not check them, so ScoreParts must not grow
    // beyond eight. The views point into `parts`, which outlives both calls.
    const auto midi_of = [](const ScoreParts& parts) {
        std::array<std::string_view, 8> views;
        std::copy(parts.begin(), parts.end(), views.begin());
        return ogt::mml::write_midi(ogt::mml::perform(views));
    };
    put(midi, "first_tune", midi_of(first_tune()));
    put(midi, "second_tune", cat(midi_of(second_tune()), {0x85}));
    // The track length 0x2B is 43, counted from the first delta time through the end-of-track
    // event. The closing 0x09 lies behind the track and is not counted. An event added or removed
    // here must change that length too.
    put(midi, "typed",
        {'M',  'T',  'h',  'd',  0,    0,    0,    6,    0,    0,    0,    1,    0,    0x60,
         'M',  'T',  'r',  'k',  0,    0,    0,    0x2B, 0x00, 0xFF, 0x58, 0x04, 3,    2,
         24,   8,    0x00, 0xF0, 0x02, 0x01, 0xF7, 0x00, 0x90, 0x3C, 0x64, 0x00, 0x40, 0x64,
         0x00, 0x43, 0x50, 0x30, 0xFF, 0x51, 0x03, 0x09, 0x27, 0xC0, 0x30, 0x3C, 0x00, 0x00,
         0x40, 0x00, 0x60, 0x43, 0x00, 0x00, 0xFF, 0x2F, 0x00, 0x09});

    // MusicXML scores typed by hand: two voices, a chord, a tie, triplets, a grace note,
    // staccato, dynamics, tempo and time marks, a pickup, repeats with two endings; and a
    // percussion part. The last byte picks the grid and the parts, as above.
    const fs::path xml = root / "fuzz_musicxml_import";
    const auto text = [](const std::string& s) { return Bytes(s.begin(), s.end()); };
    // With 3 divisions to a quarter note, a 3/4 measure lasts 9. In the second measure 6 + 1 + 2
    // makes 9, the chord note adding nothing, and the backup of 9 returns to the start for voice
    // 2. Keep these sums in step when editing durations.
    const std::string pitched =
        "<?xml version=\"1.0\"?><score-partwise><part-list><score-part id=\"P1\"><part-name>A"
        "</part-name></score-part></part-list><part id=\"P1\"><measure><attributes><divisions>"
        "3</divisions><time><beats>3</beats><beat-type>4</beat-type></time><transpose>"
        "<chromatic>-2</chromatic></transpose></attributes><direction><direction-type><dynamics>"
        "<p/></dynamics></direction-type><sound tempo=\"96\"/></direction><note><pitch><step>G"
        "</step><octave>4</octave></pitch><duration>3</duration><voice>1</voice></note></measure>"
        "<measure><barline location=\"left\"><repeat direction=\"forward\"/></barline><note>"
        "<grace slash=\"yes\"/><pitch><step>D</step><octave>5</octave></pitch><type>eighth"
        "</type></note><note><pitch><step>C</step><alter>1</alter><octave>5</octave></pitch>"
        "<duration>6</duration><tie type=\"start\"/><voice>1</voice></note><note><chord/><pitch>"
        "<step>E</step><octave>5</octave></pitch><duration>6</duration><voice>1</voice></note>"
        "<note><pitch><step>A</step><octave>4</octave></pitch><duration>1</duration><voice>1"
        "</voice><notations><articulations><staccato/></articulations></notations></note><note>"
        "<rest/><duration>2</duration><voice>1</voice></note><backup><duration>9</duration>"
        "</backup><note><pitch><step>C</step><octave>3</octave></pitch><duration>9</duration>"
        "<voice>2</voice></note></measure><measure><barline><ending number=\"1\" "
        "type=\"start\"/></barline><note><pitch><step>C</step><alter>1</alter><octave>5</octave>"
        "</pitch><duration>9</duration><tie type=\"stop\"/></note><barline><ending number=\"1\" "
        "type=\"stop\"/><repeat direction=\"backward\"/></barline></measure><measure><barline>"
        "<ending number=\"2\" type=\"start\"/></barline><attributes><time><beats>6</beats>"
        "<beat-type>8</beat-type></time></attributes><sound tempo=\"60\" dynamics=\"110\"/>"
        "<note dynamics=\"80\"><pitch><step>B</step><octave>4</octave></pitch><duration>9"
        "</duration></note><barline><ending number=\"2\" type=\"discontinue\"/></barline>"
        "</measure></part></score-partwise>";
    put(xml, "pitched", cat(text(pitched), {0x21}));
    const std::string drums =
        "<?xml version=\"1.0\"?><score-partwise><part-list><score-part id=\"P1\"><part-name>D"
        "</part-name><midi-instrument id=\"P1-I1\"><midi-channel>10</midi-channel>"
        "<midi-unpitched>39</midi-unpitched></midi-instrument></score-part></part-list><part "
        "id=\"P1\"><measure><attributes><divisions>2</divisions></attributes><note><unpitched>"
        "<display-step>E</display-step><display-octave>4</display-octave></unpitched><duration>"
        "1</duration><instrument id=\"P1-I1\"/></note><note><chord/><unpitched><display-step>"
        "F</display-step><display-octave>5</display-octave></unpitched><duration>1</duration>"
        "</note><forward><duration>3</duration></forward></measure></part></score-partwise>";
    // No choice byte is added, so the last byte is the ">" of the closing tag.
    put(xml, "drums", text(drums));

    const fs::path trail = root / "fuzz_trailing_walk";
    put(trail, "sample", trailing_archive(trailing_members()));
    put(trail, "small",
        trailing_archive({{"A.MLO", to_bytes("score")}, {"B.TXT", to_bytes("text")}}));
    Bytes short_last = trailing_archive({{"SONG.MLO", to_bytes("tune")}});
    // A full entry has 27 bytes, so 14 remain. That is the smallest rest still counted as an
    // entry: (2 * 14 + 27) / 54 is 1, while 13 bytes would give 0. It is too short for the 22
    // bytes that reach the end of the name.
    short_last.resize(short_last.size() - 13); // a 14-byte last entry
    put(trail, "short_last", short_last);

    // Replacement specs first: a count, then four bytes each (entry index, kind, length).
    const fs::path trailing_writer = root / "fuzz_trailing_writer";
    // Two specs: entry 0 with kind 3 and length 40, then entry 2 with kind 2 and length 10, each
    // length with its low byte first.
    put(trailing_writer, "sample_longer",
        cat({2, 0, 3, 40, 0, 2, 2, 10, 0}, trailing_archive(trailing_members())));
    // One spec giving entry 0 the length 2, against the five bytes of "score".
    put(trailing_writer, "small_shorter",
        cat({1, 0, 1, 2, 0},
            trailing_archive({{"A.MLO", to_bytes("score")}, {"B.TXT", to_bytes("text")}})));
    put(trailing_writer, "short_last", cat({1, 0, 3, 9, 0}, short_last));

    const fs::path tail = root / "fuzz_dos_command_line";
    put(tail, "quotes", to_bytes(std::string("\x04\"a b\" 'c^d' `e^`f` \"\" x^ y")));
    put(tail, "wildcards", to_bytes(std::string("\x04*.dat [!a-c]* sub\\?.pak \"q\"* ^*")));
    // The second bytes of these Shift-JIS pairs are 0x5C, 0x5B and 0x5E, the codes of the
    // backslash, "[" and "^". Each pair is followed by real special characters, so a reader that
    // goes byte by byte would see too many of them.
    put(tail, "sjis", to_bytes(std::string("\x04\x95\x5c\\* \x81\x5b]* \x83\x5e^ x")));
    put(tail, "marked", to_bytes(std::string("\x06?.d\"a'^")));

    // One seed for each kind of file made above, from the same bytes as the other targets get.
    const fs::path detect = root / "fuzz_ogt_detect";
    put(detect, "sample28", slot_archive(ogt::slot::LAYOUT_28.slot_size, members));
    put(detect, "sample26", slot_archive(ogt::slot::LAYOUT_26.slot_size, members));
    put(detect, "trailing", trailing_archive(trailing_members()));
    put(detect, "score", score1);
    put(detect, "packed_score", packed1);

    if (!ok) {
        std::fprintf(stderr, "make_fuzz_corpus: cannot write into %s\n", root.string().c_str());
        return 1;
    }
    return 0;
}
