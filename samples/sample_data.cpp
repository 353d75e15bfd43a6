/*
 * Builds the sample archives and scores in memory as plain byte vectors. Two tunes are written as
 * eight text parts each and laid out as scores; the member lists combine them with texts and
 * generated patterns, and the archive builders append the members and record where each one
 * starts. The slot list takes its score already packed, while the trailing list holds its scores
 * unpacked. Several texts and names are chosen to reach edge cases in the code that reads them.
 */
#include "samples/sample_data.hpp"

#include "common/little_endian.hpp"

namespace ogt::samples {

namespace {

// One byte per pixel, row by row, with values 0 to 15: x = 5, y = 3 gives 6.
Bytes picture(std::size_t w, std::size_t h) {
    Bytes b;
    for (std::size_t y = 0; y < h; ++y) {
        for (std::size_t x = 0; x < w; ++x) {
            b.push_back(static_cast<std::uint8_t>((x ^ y) & 0x0F));
        }
    }
    return b;
}

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) {
        out += s;
    }
    return out;
}

// "/*アイウエオ*/" in Shift-JIS: the second bytes are A, C, E, G and I.
const std::string kKanaComment = "/*\x83\x41\x83\x43\x83\x45\x83\x47\x83\x49*/";

} // namespace

Bytes to_bytes(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

Bytes slot_archive(std::size_t slot_size, const std::vector<Member>& members) {
    // The fields' places, written out rather than taken from the slot library, so that the
    // samples pin the format the tools read: 26-byte entries hold the size field at bytes
    // 18-19 and the offset at 22-23, 28-byte entries at 20-21 and 24-25. 255 slots.
    const std::size_t size_pos = slot_size == 26 ? 18 : 20;
    const std::size_t offset_pos = slot_size == 26 ? 22 : 24;
    // The zero fill also supplies the end mark, so a slot must stay free behind the last member.
    // As slot 1 is skipped, that allows at most 253 members.
    Bytes out(255 * slot_size, 0);
    std::size_t slot = 0;
    for (std::size_t i = 0; i < members.size(); ++i, ++slot) {
        if (slot == 1) {
            out[slot * slot_size] = 0xFF; // an empty slot
            ++slot;
        }
        const Member& m = members[i];
        const std::size_t at = slot * slot_size;
        for (std::size_t k = 0; k < m.name.size() && k < 12; ++k) {
            out[at + k] = static_cast<std::uint8_t>(m.name[k]);
        }
        // The size field holds the length plus one: the 60-byte README.TXT is stored as 61. Both
        // fields are 16 bits wide, so a member may have at most 65,534 bytes and must start below
        // 65,536.
        write_le16(out, at + size_pos, static_cast<std::uint16_t>(m.data.size() + 1));
        // Must be taken before the insert, while out.size() is still the member's start; with
        // 26-byte slots the first member starts at 255 * 26 = 6630.
        write_le16(out, at + offset_pos, static_cast<std::uint16_t>(out.size()));
        out.insert(out.end(), m.data.begin(), m.data.end());
    }
    return out;
}

Bytes trailing_archive(const std::vector<Member>& members) {
    Bytes out(4, 0);
    std::vector<std::uint32_t> offsets;
    for (const Member& m : members) {
        offsets.push_back(static_cast<std::uint32_t>(out.size()));
        out.insert(out.end(), m.data.begin(), m.data.end());
    }
    // Fills in the four bytes reserved at the front. At this point the size is the end of the
    // members, which is where the directory begins.
    write_le32(out, 0, static_cast<std::uint32_t>(out.size()));
    for (std::size_t i = 0; i < members.size(); ++i) {
        // Bytes 5-8 hold the size, 9-20 the name, cut at 12 bytes and zero-padded, and 23-26 the
        // member's offset; the others stay zero.
        Bytes entry(27, 0);
        write_le32(entry, 5, static_cast<std::uint32_t>(members[i].data.size()));
        for (std::size_t k = 0; k < members[i].name.size() && k < 12; ++k) {
            entry[9 + k] = static_cast<std::uint8_t>(members[i].name[k]);
        }
        write_le32(entry, 23, offsets[i]);
        out.insert(out.end(), entry.begin(), entry.end());
    }
    return out;
}

Bytes mlo_score(const ScoreParts& parts) {
    Bytes out(32, 0);
    for (std::size_t n = 0; n < parts.size(); ++n) {
        const std::size_t len = parts[n].size();
        out[4 * n] = 0;
        // Most significant byte first: a length of 300 (0x12C) is stored as 0, 0, 1, 0x2C.
        out[4 * n + 1] = static_cast<std::uint8_t>(len >> 16);
        out[4 * n + 2] = static_cast<std::uint8_t>(len >> 8);
        out[4 * n + 3] = static_cast<std::uint8_t>(len);
    }
    for (const std::string& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

ScoreParts first_tune() {
    // A little march in C: melody, counter-melody, bass, chords and a drum line.
    const std::string melody_a = "c8d8e8f8 g4g4 a8a8a8a8 g2 f8f8f8f8 e4e4 d8d8d8d8 c2 ";
    const std::string melody_b = "e8f8g4&g8a8 g8f8e4 d8e8f4&f8g8 f8e8d4 c8e8g8>c8< b4a8b8 >c2<r4 ";
    const std::string intro = "t132 v13 q7 o4 l8 ";
    ScoreParts p;
    p[0] = "  " + intro + melody_a + melody_b + melody_a + "  ";
    // 99 bytes of set-up text, then a Shift-JIS comment where the first break would fall.
    std::string head =
        "t132 v11 q6 o4 l8 /* counter melody, softer and a little behind the beat */ ";
    // The text is 76 bytes long, so 23 blanks are added. The comment then starts at index 99,
    // where find_break begins to look; its A, C, E and G are second bytes and are passed over, so
    // the first break falls at index 114, in front of "e4".
    head.resize(99, ' ');
    p[1] = head + kKanaComment + " e4g4 >c4<g4 f4a4 g2 e4g4 >c4<g4 a4g4&g8f8e8d8 c1 ";
    p[2] = "t132 v12 q8 o2 l4 " + repeat("c>c<g>c< f>c<g>c< ", 4) + "c1";
    p[3] = "v9 o4 l2 [ceg]1 [fac]1 [gbd]1 [ceg]1";
    p[4] = "v10 o3 l8 " + repeat("r4e8g8 r4f8a8 r4d8g8 r4e8g8 ", 3);
    p[5] = "";
    // An empty part and one of blanks only: stored with lengths 0 and 3, yet both trimmed to
    // nothing in the score text.
    p[6] = "   ";
    // 124 bytes, just over the 120-byte threshold. The letters h and s are no break letters, so
    // the line breaks at the "b" at index 107.
    p[7] = "v15 l16 " + repeat("b8h8s8h8 b8b8s8h8 ", 6) + "s4&s4 r2";
    return p;
}

ScoreParts second_tune() {
    ScoreParts p;
    p[0] = "t96 v12 o5 l4 " + repeat("a2.g8f8 e2&e8r8 d4f4a4>c4< b1 ", 2);
    p[1] = "t96 v10 o4 l4 " + repeat("f2a2 e2g2 d2f2 g1 ", 3);
    p[2] = "t96 v12 o2 l2 d>d<a>d< g>d<a>a< d1";
    p[3] = "v8 o4 l1 [dfa] [ceg] [dfa]";
    p[4] = "";
    p[5] = "";
    p[6] = "";
    // 119 bytes, or 118 once trimmed, so even this longest part of the tune stays on one line.
    p[7] = "v14 l8 " + repeat("b4h8h8 s4h8h8 ", 8);
    return p;
}

// The order matters: slot_archive leaves slot 1 empty, so TITLE.PIC lands in the third slot.
// BIGCHUNK.BIN fills all 12 name bytes.
std::vector<Member> slot_members(const Bytes& packed_music) {
    return {
        {"README.TXT",
         to_bytes("Sample archive made by make_samples.\r\nNo game data inside.\r\n")},
        {"TITLE.PIC", picture(64, 40)},
        {"MARCH.ORM", packed_music},
        {"STAGE01.MAP", to_bytes(std::string(300, '#') + std::string(700, '.'))},
        {"BIGCHUNK.BIN", picture(256, 160)}, // over one 32 KiB chunk: shows a progress dot
    };
}

// The lower-case waltz.mlo and the misleading MLO.DAT test selection by name: a reader must ignore
// case and look at the ending to pick exactly the two scores.
std::vector<Member> trailing_members() {
    return {
        {"OPENING.TXT", to_bytes("Sample archive made by make_samples.\r\n")},
        {"MARCH.MLO", mlo_score(first_tune())},
        {"FIELD.DAT", picture(32, 32)},
        {"waltz.mlo", mlo_score(second_tune())},
        {"MLO.DAT", to_bytes("not a score: the name does not end in MLO")},
    };
}

} // namespace ogt::samples
