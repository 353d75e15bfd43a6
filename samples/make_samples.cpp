// Writes the bundled sample data: small archives made here, byte by byte, from texts of our own.
#include "splitter/slot.hpp"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Member {
    std::string name;
    Bytes data;
};

Bytes text_bytes(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

void put_le16(Bytes& b, std::size_t pos, std::uint16_t v) {
    b[pos] = static_cast<std::uint8_t>(v & 0xFF);
    b[pos + 1] = static_cast<std::uint8_t>(v >> 8);
}

// A slot archive: the 255-slot directory, then the members back to back. Slot 2 is left
// empty (skip mark) and the slot after the last member holds the end mark.
Bytes slot_archive(const ogt::splitter::SlotLayout& layout, const std::vector<Member>& members) {
    const std::size_t dir_size = ogt::splitter::SLOT_COUNT * layout.slot_size;
    Bytes out(dir_size, 0);
    std::size_t slot = 0;
    for (std::size_t i = 0; i < members.size(); ++i, ++slot) {
        if (slot == 1) {
            out[slot * layout.slot_size] = ogt::splitter::SKIP_MARK;
            ++slot;
        }
        const Member& m = members[i];
        const std::size_t at = slot * layout.slot_size;
        for (std::size_t k = 0; k < m.name.size() && k < 12; ++k) {
            out[at + k] = static_cast<std::uint8_t>(m.name[k]);
        }
        put_le16(out, at + layout.size_pos, static_cast<std::uint16_t>(m.data.size() + 1));
        put_le16(out, at + layout.offset_pos, static_cast<std::uint16_t>(out.size()));
        out.insert(out.end(), m.data.begin(), m.data.end());
    }
    return out;
}

bool write_file(const std::filesystem::path& p, const Bytes& data) {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    return static_cast<bool>(f);
}

Bytes picture(std::size_t w, std::size_t h) {
    Bytes b;
    for (std::size_t y = 0; y < h; ++y) {
        for (std::size_t x = 0; x < w; ++x) {
            b.push_back(static_cast<std::uint8_t>((x ^ y) & 0x0F));
        }
    }
    return b;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_samples <output directory>\n");
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);

    const std::vector<Member> members = {
        {"README.TXT",
         text_bytes("Sample archive made by make_samples.\r\nNo game data inside.\r\n")},
        {"TITLE.PIC", picture(64, 40)},
        {"STAGE01.MAP", text_bytes(std::string(300, '#') + std::string(700, '.'))},
        {"BIGCHUNK.BIN", picture(256, 160)}, // over one 32 KiB chunk: shows a progress dot
    };
    bool ok = write_file(dir / "sample26.dat", slot_archive(ogt::splitter::LAYOUT_26, members));
    ok = write_file(dir / "sample28.dat", slot_archive(ogt::splitter::LAYOUT_28, members)) && ok;
    if (!ok) {
        std::fprintf(stderr, "make_samples: cannot write into %s\n", dir.string().c_str());
        return 1;
    }
    return 0;
}
