/*
 * Expands an LZSS stream: each flag byte, taken from its lowest bit up, tells for the next eight
 * items whether a literal byte follows or a two-byte reference into the last 4096 output bytes.
 */
#include "bench/unpak/getc_decoder.hpp"

std::uint32_t getc_decode(std::FILE* in, std::uint32_t packed_size, std::FILE* out) {
    unsigned char ring[4096] = {};
    unsigned w = 4078;
    std::uint32_t consumed = 0;
    std::uint32_t produced = 0;
    while (consumed < packed_size) {
        unsigned flags = static_cast<unsigned>(getc(in));
        ++consumed;
        for (int bit = 0; bit < 8; ++bit, flags >>= 1) {
            if (flags & 1U) {
                const int c = getc(in);
                ++consumed;
                ring[w] = static_cast<unsigned char>(c);
                putc(c, out);
                w = (w + 1) & 4095;
                ++produced;
            } else {
                const unsigned b0 = static_cast<unsigned>(getc(in));
                const unsigned b1 = static_cast<unsigned>(getc(in));
                consumed += 2;
                // The position is an absolute ring index, not a distance back: bytes 0x12 0x34
                // give pos 0x312 and len 4 + 3 = 7.
                const unsigned pos = (b0 & 0xFF) | ((b1 & 0xF0) << 4);
                const unsigned len = (b1 & 0x0F) + 3;
                for (unsigned k = 0; k < len; ++k) {
                    // Copied byte by byte because source and target may overlap: with pos == w - 1
                    // the last byte is repeated len times.
                    const unsigned char c = ring[(pos + k) & 4095];
                    ring[w] = c;
                    putc(c, out);
                    w = (w + 1) & 4095;
                    ++produced;
                }
            }
            // The packed data may end before all eight flag bits are used; the remaining bits then
            // stand for nothing.
            if (consumed >= packed_size) {
                break;
            }
        }
    }
    return produced;
}
