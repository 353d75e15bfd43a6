#include "cutter/cutter_command.hpp"

#include "common/byte_stream.hpp"
#include "platform/stdio_file.hpp"
#include "replace/replace_file.hpp"
#include "trailing/trailing_listing.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>

namespace ogt::cutter {

namespace {

// Any failure of the run; the one handler in run_cutter turns it into the catch-all message.
class CutFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

std::string remove_double_quotes(std::string_view text) {
    std::string path;
    path.reserve(text.size());
    for (const char c : text) {
        if (c != '"') {
            path += c;
        }
    }
    return path;
}

// Reads exactly `n` bytes at `position`; anything less is a failed read.
void read_exactly(std::FILE* archive, std::int64_t position, std::uint8_t* dst, std::size_t n) {
    if (!platform::seek_to(archive, static_cast<std::uint64_t>(position)) ||
        (n != 0 && std::fread(dst, 1, n, archive) != n)) {
        throw CutFailure("read of the archive failed");
    }
}

// The archive's header and directory entries, read through the stream's buffer: consecutive
// entries cost no seek, and only a member read in between moves the position away.
class ArchiveRecords {
public:
    ArchiveRecords(std::FILE* archive, std::int64_t archive_length)
        : archive_(archive), archive_length_(archive_length) {}

    // Fills `dst` with the bytes from `position` on that lie in the file.
    std::size_t read_at(std::int64_t position, std::span<std::uint8_t> dst) {
        if (position != position_ &&
            !platform::seek_to(archive_, static_cast<std::uint64_t>(position))) {
            throw CutFailure("seek in the archive failed");
        }
        const std::int64_t in_file = std::min<std::int64_t>(static_cast<std::int64_t>(dst.size()),
                                                            archive_length_ - position);
        const std::size_t want = static_cast<std::size_t>(std::max<std::int64_t>(in_file, 0));
        const std::size_t got = want == 0 ? 0 : std::fread(dst.data(), 1, want, archive_);
        if (got != want) {
            throw CutFailure("read of the archive failed");
        }
        position_ = position + static_cast<std::int64_t>(got);
        return got;
    }

    // A member read moved the stream's position.
    void lose_position() { position_ = -1; }

    trailing::ArchiveReader reader() {
        return [this](std::int64_t position, std::span<std::uint8_t> dst) {
            return read_at(position, dst);
        };
    }

private:
    std::FILE* archive_;
    std::int64_t archive_length_;
    std::int64_t position_ = -1; // unknown: the first read seeks
};

// The walk over the directory, entry by entry: the name first, then the skip rules (not
// selected, or a name with a path separator), and only for a member that is left its size and
// data offset. Both passes over the directory walk it this one way.
trailing::WalkEnd walk_members(std::int64_t archive_length, ArchiveRecords& records,
                               const trailing::MloHandler& on_member) {
    return trailing::walk_directory(archive_length, records.reader(), on_member,
                                    trailing::holds_path_separator);
}

// What the walk does with a member it is handed.
enum class MemberFate {
    write,        // its file is written
    pass_over,    // its file would be the archive itself
    fail_outside, // its bytes reach beyond the end of the archive: the run fails there
};

MemberFate member_fate(const trailing::MloMember& m, std::int64_t archive_length,
                       const std::string& out_path, const std::string& archive_path) {
    if (!trailing::lies_in_archive(m.data_offset, m.member_size,
                                   static_cast<std::uint64_t>(archive_length))) {
        return MemberFate::fail_outside;
    }
    // Replacing the archive while it is read would lose it and every later member.
    return platform::same_file(out_path, archive_path) ? MemberFate::pass_over : MemberFate::write;
}

// The bytes the walk would write: the sizes of the members it writes, up to the entry at
// which it will fail, if it fails. Overlapping members count in full each, since each is a
// file of its own.
std::uint64_t bytes_to_write(std::int64_t archive_length, ArchiveRecords& records,
                             const std::string& output_directory, const std::string& archive_path) {
    std::uint64_t total = 0;
    // A fault ends this walk where the writing walk meets it too and fails.
    walk_members(archive_length, records, [&](const trailing::MloMember& m) {
        switch (member_fate(m, archive_length, output_directory + m.member_name, archive_path)) {
        case MemberFate::write:
            total += m.member_size;
            return true;
        case MemberFate::pass_over:
            return true;
        case MemberFate::fail_outside:
            break;
        }
        return false;
    });
    return total;
}

// The member goes to a new file of its own that takes the name only once it is complete: a
// link at the name is replaced, never written through, and a failed write leaves the old file.
void write_member(const std::string& out_path, const std::uint8_t* data, std::size_t size) {
    const bool written = replace::replace_file(
        out_path, [&](ByteSink& sink) { return size == 0 || sink.write(data, size); });
    if (!written) {
        throw CutFailure("cannot write " + out_path);
    }
}

void cut_archive(const std::string& archive_path, const std::string& output_directory,
                 const FreeSpaceQuery& free_space) {
    platform::FilePtr archive = platform::open_file(archive_path, "rb");
    if (!archive) {
        throw CutFailure("cannot open the archive");
    }
    const std::optional<std::uint64_t> measured = platform::measure_length(archive.get());
    // Lengths and positions are signed 32-bit values: larger archives are not supported.
    if (!measured || *measured > trailing::ARCHIVE_LENGTH_MAX) {
        throw CutFailure("archive length out of range");
    }
    const auto archive_length = static_cast<std::int64_t>(*measured);
    ArchiveRecords records(archive.get(), archive_length);

    // Members may overlap, so a small archive can ask for far more bytes than it holds: what
    // does not fit the output's file system is refused before anything is written.
    const std::uint64_t needed =
        bytes_to_write(archive_length, records, output_directory, archive_path);
    if (needed != 0) {
        const std::optional<std::uint64_t> available = free_space(output_directory);
        if (!available || needed > *available) {
            throw CutFailure("the members do not fit the output's file system");
        }
    }

    const trailing::WalkEnd walked =
        walk_members(archive_length, records, [&](const trailing::MloMember& m) {
            const std::string out_path = output_directory + m.member_name;
            const MemberFate fate = member_fate(m, archive_length, out_path, archive_path);
            // Tested before the buffer is made, so no stored size can ask for more memory than
            // the archive holds.
            if (fate == MemberFate::fail_outside) {
                throw CutFailure("member reaches beyond the end of the archive");
            }
            const platform::ByteBlock buffer = platform::allocate_block(m.member_size);
            read_exactly(archive.get(), m.data_offset, buffer.get(), m.member_size);
            records.lose_position();
            if (fate == MemberFate::write) {
                write_member(out_path, buffer.get(), m.member_size);
            }
            return true;
        });
    if (walked == trailing::WalkEnd::fault) {
        throw CutFailure("the directory cannot be read");
    }
    if (!platform::close_file(archive)) {
        throw CutFailure("cannot close the archive");
    }
}

} // namespace

int run_cutter(std::string_view argument_text, platform::MessageBox& box,
               const FreeSpaceQuery& free_space) {
    std::string_view message = CATCH_ALL_MESSAGE;
    int status = EXIT_FAILED;
    try {
        if (argument_text.empty()) {
            message = NO_ARGUMENT_MESSAGE;
            status = EXIT_USAGE;
        } else {
            const std::string archive_path = remove_double_quotes(argument_text);
            const std::optional<std::string> full_path = platform::full_path(archive_path);
            if (!full_path || full_path->size() >= FULL_PATH_BUFFER_SIZE) {
                throw CutFailure("the full path cannot be resolved");
            }
            cut_archive(archive_path,
                        full_path->substr(0, platform::directory_part_length(*full_path)),
                        free_space);
            message = COMPLETION_MESSAGE;
            status = EXIT_COMPLETE;
        }
    } catch (...) {
        // Every failure after start ends here: one message that does not say what failed.
        message = CATCH_ALL_MESSAGE;
        status = EXIT_FAILED;
    }
    box.show(message, CAPTION);
    return status;
}

} // namespace ogt::cutter
