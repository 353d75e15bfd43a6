// Walks the trailing directory of arbitrary bytes with the cutter's own walk and compares what
// it yields with a plain reference reading of the same bytes: the same selected members, in
// the same order, with the same fields, and a fault exactly where the reference finds the
// first. No exception may leave the walk.
#include "trailing/trailing_directory.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace ogt::trailing;

namespace {

void check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

std::uint32_t le32_at(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

struct Walked {
    std::vector<MloMember> members;
    bool failed = false;
};

bool same(const MloMember& a, const MloMember& b) {
    return a.index == b.index && a.member_name == b.member_name && a.member_size == b.member_size &&
           a.data_offset == b.data_offset;
}

// The rules read straight off the bytes: header, rounded entry count, NUL-cut name, the
// case-blind "MLO" ending, and the two limits of a selected member.
Walked reference(const std::uint8_t* data, std::size_t size) {
    Walked w;
    if (size < 4 || le32_at(data) >= 0x80000000U) {
        w.failed = true;
        return w;
    }
    const std::int64_t span = static_cast<std::int64_t>(size) - le32_at(data);
    const std::int64_t count = span < 0 ? 0 : (2 * span + 27) / 54;
    for (std::int64_t i = 0; i < count; ++i) {
        const std::size_t at = le32_at(data) + 27 * static_cast<std::size_t>(i);
        const std::size_t in_file = std::min<std::size_t>(27, size - at);
        const std::uint8_t* e = data + at;
        if (in_file < 22) {
            w.failed = true;
            return w;
        }
        const auto* nul = static_cast<const std::uint8_t*>(std::memchr(e + 9, 0, 13));
        if (nul == nullptr) {
            w.failed = true;
            return w;
        }
        MloMember m;
        m.index = i;
        m.member_name.assign(reinterpret_cast<const char*>(e + 9), nul - (e + 9));
        std::string tail = m.member_name.substr(m.member_name.size() -
                                                std::min<std::size_t>(3, m.member_name.size()));
        for (char& c : tail) {
            c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
        }
        if (tail != "MLO") {
            continue;
        }
        m.member_size = le32_at(e + 5);
        if (m.member_size >= 0x80000000U || in_file < 27 || le32_at(e + 23) >= 0x7FFFFFFFU) {
            w.failed = true;
            return w;
        }
        m.data_offset = le32_at(e + 23);
        w.members.push_back(m);
    }
    return w;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto length = static_cast<std::int64_t>(size);
    const ArchiveReader read = [&](std::int64_t position, std::span<std::uint8_t> dst) {
        check(position >= 0);
        const std::size_t at = static_cast<std::size_t>(position);
        if (at >= size) {
            return std::size_t{0};
        }
        const std::size_t n = std::min(dst.size(), size - at);
        std::memcpy(dst.data(), data + at, n);
        return n;
    };
    Walked walked;
    const WalkEnd end = walk_directory(length, read, [&](const MloMember& m) {
        walked.members.push_back(m);
        return true;
    });
    check(end != WalkEnd::stopped);
    walked.failed = end == WalkEnd::fault;
    const Walked expected = reference(data, size);
    check(walked.failed == expected.failed);
    check(walked.members.size() == expected.members.size());
    for (std::size_t i = 0; i < walked.members.size(); ++i) {
        check(same(walked.members[i], expected.members[i]));
    }

    // A handler that stops the walk is called no more.
    std::size_t calls = 0;
    const WalkEnd stopped = walk_directory(length, read, [&](const MloMember&) {
        ++calls;
        return false;
    });
    if (stopped == WalkEnd::fault) {
        check(expected.failed && expected.members.empty());
    } else {
        check((stopped == WalkEnd::all_entries) == expected.members.empty());
    }
    check(calls == (expected.members.empty() ? 0U : 1U));
    return 0;
}
