#pragma once
// Shift-JIS (code page 932), the encoding of the names and texts the games store.

namespace ogt {

// A lead byte, 0x81-0x9F or 0xE0-0xFC: it and the byte behind it form one double-byte
// character, whose second byte is never taken for a character of its own.
inline bool is_shift_jis_lead(unsigned char byte) {
    return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

} // namespace ogt
