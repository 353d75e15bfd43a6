#include "splitter/splitter_command.hpp"

#include "platform/native_path.hpp"
#include "platform/stdio_file.hpp"

#include <array>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace ogt::splitter {

namespace {

std::string format_member_line(std::size_t slot_number, const SlotMember& m) {
    std::array<char, 96> buf{};
    std::snprintf(buf.data(), buf.size(), "%04zu : ", slot_number);
    std::string line(buf.data());
    line += m.member_name;
    std::snprintf(buf.data(), buf.size(), " %04" PRIX32 "-%04" PRIX32 " (%" PRIu32 ") ",
                  m.member_offset, m.end_offset, m.member_length);
    line += buf.data();
    return line;
}

// A member whose file would be the archive itself would be emptied under the walk.
bool names_the_archive(const std::string& out_path, const std::string& archive_path) {
    std::error_code ec;
    return std::filesystem::equivalent(native_path(out_path), native_path(archive_path), ec) && !ec;
}

enum class CopyResult { ok, short_read, write_failed };

// Copies the member through one chunk buffer: full chunks while more than a chunk remains
// (a dot each), then the final piece of 0 to CHUNK_SIZE bytes.
CopyResult copy_member(std::FILE* archive, std::FILE* member, std::uint64_t offset,
                       std::uint32_t length, std::ostream& out) {
    std::vector<std::uint8_t> chunk(CHUNK_SIZE, 0);
    if (!seek_to(archive, offset)) {
        return length == 0 ? CopyResult::ok : CopyResult::short_read;
    }
    std::uint32_t remaining = length;
    while (remaining > CHUNK_SIZE) {
        const std::size_t got = std::fread(chunk.data(), 1, CHUNK_SIZE, archive);
        if (got != 0 && std::fwrite(chunk.data(), 1, got, member) != got) {
            return CopyResult::write_failed;
        }
        if (got != CHUNK_SIZE) {
            return CopyResult::short_read;
        }
        remaining -= CHUNK_SIZE;
        out << '.';
    }
    const std::size_t got = remaining == 0 ? 0 : std::fread(chunk.data(), 1, remaining, archive);
    if (got != 0 && std::fwrite(chunk.data(), 1, got, member) != got) {
        return CopyResult::write_failed;
    }
    return got == remaining ? CopyResult::ok : CopyResult::short_read;
}

} // namespace

bool is_safe_member_name(const std::string& name) {
    if (name.empty() || name == "." || name == "..") {
        return false;
    }
    return name.find_first_of("/\\:") == std::string::npos;
}

int run_splitter(const SplitterBuild& build, const std::vector<std::string>& args,
                 std::ostream& out) {
    out << build.banner;
    if (args.empty()) {
        out << build.usage;
        return EXIT_USAGE;
    }
    const std::string& filename = args[0];
    const bool with_dest_dir = args.size() == 2;

    FilePtr archive = open_file(filename, "rb");
    if (!archive) {
        out << "error: can't open " << filename << "\n";
        return EXIT_FAILED;
    }
    out << "filename: " << filename << "\n";
    const std::uint64_t file_size = measure_length(archive.get()).value_or(0);
    out << "file_size: " << file_size << " bytes\n";
    out << "\n";

    int status = EXIT_COMPLETE;
    const auto read_entry = [&](std::size_t index, std::span<std::uint8_t> entry) {
        // Each slot is sought afresh: copying a member moves the read position.
        return seek_to(archive.get(), static_cast<std::uint64_t>(index) * entry.size()) &&
               std::fread(entry.data(), 1, entry.size(), archive.get()) == entry.size();
    };
    const auto on_member = [&](std::size_t slot_number, const SlotMember& m) {
        out << format_member_line(slot_number, m);
        if (!is_safe_member_name(m.member_name)) {
            out << "skipped: unsafe member name\n";
            return true;
        }
        const std::string out_path = with_dest_dir ? args[1] + m.member_name : m.member_name;
        if (names_the_archive(out_path, filename)) {
            out << "skipped: member would overwrite the archive\n";
            return true;
        }
        FilePtr member = open_file(out_path, "wb+");
        if (!member) {
            out << "error: can't write " << m.member_name << "\n";
            status = EXIT_FAILED;
            return false;
        }
        // A stored size of 0 wraps to a length near 4 GiB; no sound copy follows from it, so
        // such a member is written as an empty file.
        const std::uint32_t copy_length = m.member_size == 0 ? 0 : m.member_length;
        const CopyResult copied =
            copy_member(archive.get(), member.get(), m.member_offset, copy_length, out);
        const bool closed = close_file(member);
        if (copied == CopyResult::write_failed || !closed) {
            out << "error: can't write " << m.member_name << "\n";
            status = EXIT_FAILED;
            return false;
        }
        if (copied == CopyResult::short_read) {
            out << "error: can't read " << m.member_name << "\n";
            status = EXIT_FAILED;
            return false;
        }
        out << ".\n";
        return true;
    };
    walk_slots(build.layout, read_entry, on_member);
    if (status != EXIT_COMPLETE) {
        return status;
    }
    out << "\n"
        << "complete.\n";
    return EXIT_COMPLETE;
}

} // namespace ogt::splitter
