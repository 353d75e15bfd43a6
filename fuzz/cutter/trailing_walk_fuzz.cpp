// Walks the trailing directory of arbitrary bytes as the cutter does (header, entry count,
// each entry's name, the selection, and the size and offset of selected members) and checks
// every decoded value against the bytes, and every FormatError against the rule it enforces.
// No other exception may leave the decoders.
#include "common/le_reader.hpp"
#include "cutter/trailing_directory.hpp"

#include <algorithm>
#include <cstdlib>
#include <string>

using namespace ogt::cutter;

namespace {

void check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

template <class F> bool throws_format_error(F&& f) {
    try {
        f();
        return false;
    } catch (const FormatError&) {
        return true;
    }
}

bool ends_in_mlo(const std::string& name) {
    if (name.size() < 3) {
        return false;
    }
    std::string tail = name.substr(name.size() - 3);
    for (char& c : tail) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 32);
        }
    }
    return tail == "MLO";
}

// Walks one archive; returns when the walk ends, normally or with a failure.
void walk(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> archive(data, size);
    const auto length = static_cast<std::int64_t>(size);

    std::uint32_t directory_offset = 0;
    const bool header_fails = throws_format_error([&] {
        directory_offset = decode_directory_offset(archive.first(std::min<std::size_t>(size, 4)));
    });
    if (size < 4) {
        check(header_fails);
        return;
    }
    const std::uint32_t stored = ogt::read_le32(archive, 0);
    check(header_fails == (stored >= 0x80000000U));
    if (header_fails) {
        return;
    }
    check(directory_offset == stored);

    const std::int64_t count = entry_count(length, directory_offset);
    const std::int64_t span = length - directory_offset;
    // Rounded to the nearest whole number of entries; 27 is odd, so there is no tie.
    check(count == (span < 0 ? 0 : (2 * span + 27) / 54));

    for (std::int64_t i = 0; i < count; ++i) {
        const std::int64_t at = entry_position(directory_offset, i);
        check(at == static_cast<std::int64_t>(directory_offset) + 27 * i);
        const std::size_t in_file =
            static_cast<std::size_t>(std::min<std::int64_t>(27, length - at));
        // Only the last entry may be short, and it keeps at least 14 bytes in the file.
        check(in_file == 27 || (i == count - 1 && in_file >= 14));
        const auto entry = archive.subspan(static_cast<std::size_t>(at), in_file);

        std::string name;
        const bool name_fails = throws_format_error([&] { name = decode_member_name(entry); });
        const auto field_end =
            entry.begin() + static_cast<long>(std::min<std::size_t>(in_file, 22));
        const bool has_nul = std::find(entry.begin() + 9, field_end, 0) != field_end;
        check(name_fails == (in_file < 22 || !has_nul));
        if (name_fails) {
            return;
        }
        check(name.size() <= 12 && name.find('\0') == std::string::npos);
        check(std::equal(name.begin(), name.end(), entry.begin() + 9,
                         [](char c, std::uint8_t b) { return static_cast<std::uint8_t>(c) == b; }));
        check(entry[9 + name.size()] == 0);

        const bool selected = selects_member(name);
        check(selected == ends_in_mlo(name));
        if (!selected) {
            continue;
        }
        std::uint32_t member_size = 0;
        const bool size_fails =
            throws_format_error([&] { member_size = decode_member_size(entry); });
        check(size_fails == (ogt::read_le32(entry, 5) >= 0x80000000U));
        if (size_fails) {
            return;
        }
        check(member_size == ogt::read_le32(entry, 5));

        std::uint32_t data_offset = 0;
        const bool offset_fails =
            throws_format_error([&] { data_offset = decode_data_offset(entry); });
        check(offset_fails ==
              (in_file < 27 ||
               ogt::read_le32(archive, static_cast<std::size_t>(at) + 23) >= 0x7FFFFFFFU));
        if (offset_fails) {
            return;
        }
        check(data_offset == ogt::read_le32(entry, 23));
        // The command copies the member only when it lies in the archive.
        if (static_cast<std::int64_t>(data_offset) + member_size > length) {
            return;
        }
        const auto member = archive.subspan(data_offset, member_size);
        check(member.size() == member_size);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    walk(data, size);
    return 0;
}
