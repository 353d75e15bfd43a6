#include "splitter/splitter_command.hpp"

#include "common/byte_stream.hpp"
#include "platform/platform.hpp"
#include "platform/stdio_file.hpp"
#include "replace/replace_file.hpp"
#include "slot/slot_listing.hpp"

#include <array>
#include <cinttypes>
#include <cstdio>
#include <optional>

namespace ogt::splitter {

namespace {

std::string format_member_line(std::size_t slot_number, const slot::SlotMember& m) {
    std::array<char, 96> buf{};
    std::snprintf(buf.data(), buf.size(), "%04zu : ", slot_number);
    std::string line(buf.data());
    line += m.member_name;
    std::snprintf(buf.data(), buf.size(), " %04" PRIX32 "-%04" PRIX32 " (%" PRIu32 ") ",
                  m.member_offset, m.end_offset, m.member_length);
    line += buf.data();
    return line;
}

enum class CopyResult { ok, archive_ended, read_failed, write_failed };

// Copies the member through one chunk buffer: full chunks while more than a chunk remains
// (a dot each), then the final piece of 0 to CHUNK_SIZE bytes. The bytes that exist are
// copied even when the archive ends before the member does.
CopyResult copy_member(std::FILE* archive, ByteSink& member, std::uint64_t offset,
                       std::uint32_t length, std::ostream& out) {
    if (length == 0) {
        return CopyResult::ok;
    }
    if (!platform::seek_to(archive, offset)) {
        return CopyResult::read_failed;
    }
    std::vector<std::uint8_t> chunk(CHUNK_SIZE, 0);
    std::uint32_t remaining = length;
    while (true) {
        const std::size_t piece = remaining > CHUNK_SIZE ? CHUNK_SIZE : remaining;
        const std::size_t got = std::fread(chunk.data(), 1, piece, archive);
        if (std::ferror(archive) != 0) {
            return CopyResult::read_failed;
        }
        if (!member.write(chunk.data(), got)) {
            return CopyResult::write_failed;
        }
        if (got != piece) {
            return CopyResult::archive_ended;
        }
        if (remaining <= CHUNK_SIZE) {
            return CopyResult::ok;
        }
        remaining -= CHUNK_SIZE;
        out << '.';
    }
}

// One split of an open archive: the slot walk's two callbacks and what they found.
class Split {
public:
    Split(const SplitterBuild& build, std::FILE* archive, const std::string& filename,
          const std::optional<std::string>& dest_dir, std::ostream& out)
        : build_(build), archive_(archive), filename_(filename), dest_dir_(dest_dir), out_(out),
          rules_(rules()) {}

    int run() {
        slot::walk_slots(
            build_.layout,
            [this](std::size_t index, std::span<std::uint8_t> entry) {
                return read_entry(index, entry);
            },
            [this](std::size_t slot_number, const slot::SlotMember& m) {
                return split_member(slot_number, m);
            });
        if (read_failed_) {
            out_ << "error: can't read " << filename_ << "\n";
            return EXIT_FAILED;
        }
        if (status_ != EXIT_COMPLETE) {
            return status_;
        }
        out_ << "\n"
             << "complete.\n";
        return EXIT_COMPLETE;
    }

private:
    // False at the archive's end, and on a failed read, which run() then reports: only the
    // real end of the archive ends the walk quietly.
    bool read_entry(std::size_t index, std::span<std::uint8_t> entry) {
        // Each slot is sought afresh: copying a member moves the read position.
        if (!platform::seek_to(archive_, static_cast<std::uint64_t>(index) * entry.size())) {
            read_failed_ = true;
            return false;
        }
        const std::size_t got = std::fread(entry.data(), 1, entry.size(), archive_);
        if (got != entry.size() && std::ferror(archive_) != 0) {
            read_failed_ = true;
        }
        return got == entry.size();
    }

    bool stop(const char* what, const std::string& name) {
        out_ << "error: can't " << what << " " << name << "\n";
        status_ = EXIT_FAILED;
        return false;
    }

    std::string out_path(const std::string& member_name) const {
        return dest_dir_ ? *dest_dir_ + member_name : member_name;
    }

    // The rules of the listing, with the paths of this run.
    slot::ListingOptions rules() const {
        slot::ListingOptions options;
        // A name the games wrote in code page 932 is read as such; on a system whose own code
        // page reads it otherwise (Windows in another code page), the system's reading must
        // find no directory part either, since that is how the file is opened.
        options.refuses_name = [](const std::string& name) {
            return platform::holds_directory_part(name, platform::native_path_syntax());
        };
        // A member whose file would be the archive itself would replace it under the walk.
        options.names_the_archive = [this](const std::string& name) {
            return platform::same_file(out_path(name), filename_);
        };
        return options;
    }

    bool split_member(std::size_t slot_number, const slot::SlotMember& m) {
        out_ << format_member_line(slot_number, m);
        switch (slot::split_start(m.member_name, rules_)) {
        case slot::SplitFate::unsafe_name:
            out_ << "skipped: unsafe member name\n";
            return true;
        case slot::SplitFate::names_archive:
            out_ << "skipped: member would overwrite the archive\n";
            return true;
        default:
            break;
        }
        const std::string out_path = this->out_path(m.member_name);
        const std::uint32_t copy_length = slot::split_length(m);
        CopyResult copied = CopyResult::write_failed;
        // The member goes to a new file of its own that takes the name only once it is
        // complete: a link at the name is replaced, never written through, and a member that
        // cannot be written leaves the old file as it was.
        const bool written = replace::replace_file(out_path, [&](ByteSink& sink) {
            copied = copy_member(archive_, sink, m.member_offset, copy_length, out_);
            // A member cut short by the archive's end keeps the bytes that exist.
            return copied == CopyResult::ok || copied == CopyResult::archive_ended;
        });
        if (copied == CopyResult::read_failed) {
            return stop("read", m.member_name);
        }
        if (!written) {
            return stop("write", m.member_name);
        }
        if (copied == CopyResult::archive_ended) {
            return stop("read", m.member_name);
        }
        out_ << ".\n";
        return true;
    }

    const SplitterBuild& build_;
    std::FILE* archive_;
    const std::string& filename_;
    const std::optional<std::string>& dest_dir_;
    std::ostream& out_;
    const slot::ListingOptions rules_;
    bool read_failed_ = false;
    int status_ = EXIT_COMPLETE;
};

} // namespace

int split_open_archive(const SplitterBuild& build, std::FILE* archive,
                       const std::vector<std::string>& args, std::ostream& out) {
    const std::string& filename = args.at(0);
    // Exactly two arguments give the prefix; one, or three and more, write into the current
    // directory.
    const std::optional<std::string> dest_dir =
        args.size() == 2 ? std::optional<std::string>(args[1]) : std::nullopt;
    out << "filename: " << filename << "\n";
    const std::optional<std::uint64_t> file_size = platform::measure_length(archive);
    if (!file_size) {
        // A pipe, say: its size is unknown and its slots cannot be sought.
        out << "error: can't read " << filename << "\n";
        return EXIT_FAILED;
    }
    out << "file_size: " << *file_size << " bytes\n";
    out << "\n";
    return Split(build, archive, filename, dest_dir, out).run();
}

int run_splitter(const SplitterBuild& build, const std::vector<std::string>& args,
                 std::ostream& out) {
    out << build.banner;
    if (args.empty()) {
        out << build.usage;
        return EXIT_USAGE;
    }
    platform::FilePtr archive = platform::open_file(args[0], "rb");
    if (!archive) {
        out << "error: can't open " << args[0] << "\n";
        return EXIT_FAILED;
    }
    return split_open_archive(build, archive.get(), args, out);
}

} // namespace ogt::splitter
