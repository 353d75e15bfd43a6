#pragma once
// Reads an archive that the trailing writer made back with a plain reader of its own and checks
// it against the template and the replacements: each replaced entry gives exactly its new
// member, the directory and what follows it are the old ones but for the replaced entries' size
// and offset, members that were not changed keep their bytes (but for the first four bytes
// when the directory moved), and so do the bytes before the old directory that no member was
// written over. Shared by the property test and the fuzz target; it needs no test framework.
#include "common/little_endian.hpp"
#include "trailing/trailing_writer.hpp"

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace ogt::test {

struct StoredFields {
    std::uint64_t size;
    std::uint64_t offset;
};

inline StoredFields stored_fields(std::span<const std::uint8_t> archive, std::uint64_t entry_at) {
    return {read_le32(archive, entry_at + 5), read_le32(archive, entry_at + 23)};
}

// The fields are in the format's ranges and the member's bytes lie in the archive.
inline bool lies_in(const StoredFields& f, std::uint64_t length) {
    return f.size < 0x80000000U && f.offset < 0x7FFFFFFFU && f.offset + f.size <= length;
}

// Bytes [begin, end) are equal in both (an empty or reversed range is).
inline bool same_bytes(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b,
                       std::uint64_t begin, std::uint64_t end) {
    return begin >= end ||
           std::equal(a.begin() + static_cast<long>(begin), a.begin() + static_cast<long>(end),
                      b.begin() + static_cast<long>(begin));
}

// Empty when `out` is what the plan promises; else the first difference found.
inline std::string check_trailing_edit(std::span<const std::uint8_t> archive,
                                       const std::vector<trailing::TrailingReplacement>& edit,
                                       const trailing::TrailingPlan& plan,
                                       std::span<const std::uint8_t> out) {
    using ogt::MemberAction;
    if (archive.size() < 4 || out.size() < 4) {
        return "no header";
    }
    const std::uint64_t directory = read_le32(archive, 0);
    const std::uint64_t new_directory = read_le32(out, 0);
    if (new_directory != plan.layout().directory_offset ||
        out.size() != plan.layout().archive_length) {
        return "the header or the length is not the planned one";
    }
    if (directory >= archive.size()) {
        // No entries: nothing can change.
        return std::equal(archive.begin(), archive.end(), out.begin(), out.end())
                   ? std::string()
                   : "an archive without entries changed";
    }
    if (new_directory > out.size() || out.size() - new_directory != archive.size() - directory) {
        return "the directory region changed its length";
    }
    const bool moved = new_directory != directory;
    const std::uint64_t count = (archive.size() - directory + 13) / 27;
    if (plan.members().size() != count) {
        return "the plan does not list every entry";
    }

    std::vector<const std::vector<std::uint8_t>*> replacement(count, nullptr);
    for (const trailing::TrailingReplacement& r : edit) {
        replacement[r.entry_index] = &r.bytes;
    }
    std::vector<std::uint8_t> expected_directory(archive.begin() + static_cast<long>(directory),
                                                 archive.end());
    std::vector<std::pair<std::uint64_t, std::uint64_t>> written; // members written in place
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::string which = "entry " + std::to_string(i) + ": ";
        const PlannedMember& m = plan.members()[i];
        if (!replacement[i] || m.action == MemberAction::same) {
            if (m.action != MemberAction::kept && m.action != MemberAction::same) {
                return which + "changed without a replacement";
            }
            continue;
        }
        const StoredFields f = stored_fields(out, new_directory + 27 * i);
        if (f.size != replacement[i]->size() || f.offset + f.size > out.size() ||
            !std::equal(replacement[i]->begin(), replacement[i]->end(),
                        out.begin() + static_cast<long>(f.offset))) {
            return which + "does not read back as its replacement";
        }
        if (m.new_offset != f.offset || m.new_length != f.size) {
            return which + "is not where the plan says";
        }
        if (m.action == MemberAction::replaced_in_place) {
            if (f.offset != m.old_offset || (f.size > 0 && f.offset + f.size > directory)) {
                return which + "in place, yet not over its old place before the directory";
            }
            written.emplace_back(f.offset, f.offset + f.size);
        } else if (m.action != MemberAction::moved) {
            return which + "replaced, yet planned as kept";
        }
        for (const std::uint64_t field : {5, 23}) {
            std::copy_n(out.begin() + static_cast<long>(new_directory + 27 * i + field), 4,
                        expected_directory.begin() + static_cast<long>(27 * i + field));
        }
    }
    if (!std::equal(expected_directory.begin(), expected_directory.end(),
                    out.begin() + static_cast<long>(new_directory))) {
        return "the directory changed beyond the replaced entries' size and offset";
    }

    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t at = directory + 27 * i;
        const bool kept = !replacement[i] || plan.members()[i].action == MemberAction::same;
        if (!kept || at + 27 > archive.size()) {
            continue;
        }
        const StoredFields f = stored_fields(archive, at);
        if (!lies_in(f, archive.size())) {
            continue;
        }
        const std::uint64_t from = moved ? std::max<std::uint64_t>(f.offset, 4) : f.offset;
        if (!same_bytes(archive, out, from, f.offset + f.size)) {
            return "entry " + std::to_string(i) + ": a kept member's bytes changed";
        }
    }
    // The bytes before the old directory, between the members written in place.
    std::sort(written.begin(), written.end());
    std::uint64_t cursor = moved ? 4 : 0;
    const std::uint64_t front_end = std::min<std::uint64_t>(directory, archive.size());
    for (const auto& [begin, end] : written) {
        if (!same_bytes(archive, out, cursor, std::min(begin, front_end))) {
            return "bytes before the directory changed";
        }
        cursor = std::max(cursor, end);
    }
    if (!same_bytes(archive, out, cursor, front_end)) {
        return "bytes before the directory changed";
    }
    return {};
}

} // namespace ogt::test
