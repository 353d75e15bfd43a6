// Splits arbitrary command tails against a small fixed directory tree and checks what every
// split must satisfy. The first byte picks the options: bit 0 turns the Shift-JIS lead bytes
// off, bit 1 marks every byte whose low bit is set as literal.
#include "platform/dos_command_line.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>

using namespace ogt::platform;

namespace {

void check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

std::vector<DirectoryEntry> listing(const std::string& directory) {
    if (directory.size() > 8) {
        return {};
    }
    return {{".", false, false},
            {"..", false, false},
            {"a.DAT", false, false},
            {"B.dat", false, false},
            {"[x]^`.d'", false, false},
            {"\x95\x5c.dat", false, false},
            {"\x81\x5b\x83", false, false},
            {"h.dat", true, false},
            {"s.dat", false, true},
            {"", false, false}};
}

bool has_special(std::string_view tail) {
    for (const char c : tail) {
        if (c == '"' || c == '\'' || c == '`' || c == '^' || c == '*' || c == '?' || c == '[' ||
            static_cast<unsigned char>(c) >= 0x80) {
            return true;
        }
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    DosSplitOptions options;
    if ((data[0] & 1) != 0) {
        options.lead_byte = nullptr;
    }
    const std::string_view tail(reinterpret_cast<const char*>(data + 1), size - 1);
    if ((data[0] & 2) != 0) {
        for (const char c : tail) {
            options.literal.push_back((c & 1) != 0);
        }
    }
    const DosSplit split = split_dos_command_line(tail, listing, options);
    if (split.status != DosSplitStatus::ok) {
        check(split.words.empty());
        check(!dos_split_message(split.status).empty());
        return 0;
    }
    // A tail of plain characters is split at blanks and tabs and nothing else.
    if (!has_special(tail) && options.literal.empty()) {
        std::vector<std::string> plain;
        std::string word;
        for (const char c : tail) {
            if (c == ' ' || c == '\t') {
                if (!word.empty()) {
                    plain.push_back(word);
                }
                word.clear();
            } else {
                word += c;
            }
        }
        if (!word.empty()) {
            plain.push_back(word);
        }
        check(split.words == plain);
    }
    return 0;
}
