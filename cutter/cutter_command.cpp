#include "cutter/cutter_command.hpp"

#include "cutter/trailing_directory.hpp"
#include "platform/native_path.hpp"
#include "platform/stdio_file.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <system_error>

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

bool holds_path_separator(const std::string& name) {
    return name.find_first_of("\\/") != std::string::npos;
}

// Replacing the archive while it is read would lose it and every later member.
bool names_the_archive(const std::string& out_path, const std::string& archive_path) {
    std::error_code ec;
    return std::filesystem::equivalent(native_path(out_path), native_path(archive_path), ec) && !ec;
}

// Reads exactly `n` bytes at `position`; anything less is a failed read.
void read_exactly(std::FILE* archive, std::int64_t position, std::uint8_t* dst, std::size_t n) {
    if (!seek_to(archive, static_cast<std::uint64_t>(position)) ||
        (n != 0 && std::fread(dst, 1, n, archive) != n)) {
        throw CutFailure("read of the archive failed");
    }
}

// The archive's directory entries, read through the stream's buffer: consecutive entries cost
// no seek, and only a member read in between moves the position away.
class EntryReader {
public:
    EntryReader(std::FILE* archive, std::int64_t archive_length)
        : archive_(archive), archive_length_(archive_length) {}

    // The entry's bytes that lie in the file: 27, or fewer for the short last entry.
    std::span<const std::uint8_t> read_at(std::int64_t position) {
        if (position != position_ && !seek_to(archive_, static_cast<std::uint64_t>(position))) {
            throw CutFailure("seek in the archive failed");
        }
        const std::int64_t in_file = std::min<std::int64_t>(static_cast<std::int64_t>(ENTRY_SIZE),
                                                            archive_length_ - position);
        const std::size_t want = static_cast<std::size_t>(std::max<std::int64_t>(in_file, 0));
        const std::size_t got = std::fread(entry_.data(), 1, want, archive_);
        if (got != want) {
            throw CutFailure("read of a directory entry failed");
        }
        position_ = position + static_cast<std::int64_t>(got);
        return std::span<const std::uint8_t>(entry_.data(), got);
    }

    // A member read moved the stream's position.
    void lose_position() { position_ = -1; }

private:
    std::FILE* archive_;
    std::int64_t archive_length_;
    std::int64_t position_ = -1; // unknown: the first entry read seeks
    std::array<std::uint8_t, ENTRY_SIZE> entry_{};
};

void write_member(const std::string& out_path, const std::uint8_t* data, std::size_t size) {
    FilePtr out = open_file(out_path, "wb");
    if (!out) {
        throw CutFailure("cannot create " + out_path);
    }
    // Unbuffered: the member goes to the system in one write, without a copy through stdio.
    std::setvbuf(out.get(), nullptr, _IONBF, 0);
    const bool written = size == 0 || std::fwrite(data, 1, size, out.get()) == size;
    if (!close_file(out) || !written) {
        throw CutFailure("cannot write " + out_path);
    }
}

void cut_archive(const std::string& archive_path, const std::string& output_directory) {
    FilePtr archive = open_file(archive_path, "rb");
    if (!archive) {
        throw CutFailure("cannot open the archive");
    }
    const std::optional<std::uint64_t> measured = measure_length(archive.get());
    // Lengths and positions are signed 32-bit values: larger archives are not supported.
    if (!measured || *measured > 0x7FFFFFFFU) {
        throw CutFailure("archive length out of range");
    }
    const auto archive_length = static_cast<std::int64_t>(*measured);

    std::array<std::uint8_t, HEADER_SIZE> header{};
    read_exactly(archive.get(), 0, header.data(), header.size());
    const std::uint32_t directory_offset = decode_directory_offset(header);
    const std::int64_t count = entry_count(archive_length, directory_offset);

    EntryReader entries(archive.get(), archive_length);
    for (std::int64_t i = 0; i < count; ++i) {
        const auto entry = entries.read_at(entry_position(directory_offset, i));
        const std::string member_name = decode_member_name(entry);
        if (!selects_member(member_name) || holds_path_separator(member_name)) {
            continue;
        }
        const std::uint32_t member_size = decode_member_size(entry);
        const std::uint32_t data_offset = decode_data_offset(entry);
        // Tested before the buffer is made, so no stored size can ask for more memory than
        // the archive holds.
        if (static_cast<std::int64_t>(data_offset) + member_size > archive_length) {
            throw CutFailure("member reaches beyond the end of the archive");
        }
        const platform::ByteBlock buffer = platform::allocate_block(member_size);
        read_exactly(archive.get(), data_offset, buffer.get(), member_size);
        entries.lose_position();
        const std::string out_path = output_directory + member_name;
        if (!names_the_archive(out_path, archive_path)) {
            write_member(out_path, buffer.get(), member_size);
        }
    }
    if (!close_file(archive)) {
        throw CutFailure("cannot close the archive");
    }
}

} // namespace

int run_cutter(std::string_view argument_text, platform::MessageBox& box) {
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
                        full_path->substr(0, platform::directory_part_length(*full_path)));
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
