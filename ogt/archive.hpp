#pragma once
// The members of a slot or trailing-directory archive held in memory, read with the formats'
// own decoding, each with what keeps it from being extracted as it stands.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ogt::cli {

// The formats ogt reads, and two it only recognises, so as to say what a file is instead
// (a MIDI file where a score belongs, a picture where a packed stream does).
enum class Format { slot26, slot28, trailing, mlo, score_text, lzss, midi, png };

// "slot26", "slot28", "trailing", "mlo", "score-text", "lzss" (the names --format takes),
// "midi", "png".
std::string_view format_key(Format format);
std::optional<Format> format_from_key(std::string_view key);
// "slot archive, 26-byte slots", ...: the names a listing shows.
std::string_view format_title(Format format);
// The title with its article: "an MLO score", "a trailing-directory archive".
std::string format_with_article(Format format);
bool is_archive(Format format);

// The bytes of an input that a reading looks at: all of them, or of a long input its first
// bytes and one stretch further on (a trailing directory, or the last bytes), with the input's
// size. Built from whole bytes it is simply those bytes.
class Sample {
public:
    Sample(std::span<const std::uint8_t> whole) : head_(whole), size_(whole.size()) {}
    Sample(const std::vector<std::uint8_t>& whole) : Sample(std::span<const std::uint8_t>(whole)) {}
    Sample(std::span<const std::uint8_t> head, std::uint64_t size, std::uint64_t tail_offset,
           std::span<const std::uint8_t> tail)
        : head_(head), size_(size), tail_offset_(tail_offset), tail_(tail) {}

    std::span<const std::uint8_t> head() const { return head_; }
    std::uint64_t size() const { return size_; }
    bool whole() const { return head_.size() == size_; }
    // The bytes from `position` on, up to `n` of them or to the input's end, when the sample
    // holds all of those; nullopt when it does not.
    std::optional<std::span<const std::uint8_t>> at(std::uint64_t position, std::size_t n) const;
    // The last bytes of the input that the sample holds (the whole tail when it reaches the
    // end); empty when it holds none of the end.
    std::span<const std::uint8_t> end_bytes() const;

private:
    std::span<const std::uint8_t> head_;
    std::uint64_t size_ = 0;
    std::uint64_t tail_offset_ = 0;
    std::span<const std::uint8_t> tail_;
};

enum class MemberProblem {
    none,
    zero_size,   // slot archives: a stored size of 0; extracted as an empty file
    past_end,    // the member's bytes run past the end of the archive
    unsafe_name, // the name holds a directory or drive part, or is empty, "." or ".."
    bad_fields,  // trailing archives: member size or data offset out of range
};

struct ArchiveMember {
    std::size_t index = 0; // slot number (1 to 255) or entry index (from 0)
    std::string name;      // the exact bytes
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    std::uint32_t stored_size = 0; // the size field as stored (slot archives: length + 1)
    MemberProblem problem = MemberProblem::none;
    bool in_data_area = false; // its bytes lie where the format keeps member bytes
};

// How the walk of the directory ended.
enum class DirectoryEnd {
    unread,      // it could not be read to an end (see ArchiveListing::error)
    end_mark,    // slot archives: a slot whose first byte is 0x00
    name_check,  // 26-byte slots: a first byte outside "A" to "z" (ArchiveListing::end_byte)
    short_entry, // slot archives: the file ends inside the directory
    last_slot,   // slot archives: all 255 slots were walked
    file_end,    // trailing archives: the directory runs to the end of the file
};

struct ArchiveListing {
    std::vector<ArchiveMember> members;
    std::string error; // why the directory could not be read to its end; empty when it could
    DirectoryEnd end = DirectoryEnd::unread;
    std::uint8_t end_byte = 0; // the first byte that ended it, for DirectoryEnd::name_check
    std::size_t directory_begin = 0;
    std::size_t directory_end = 0; // the extent the directory takes in the file

    // The format's own evidence, for detection. The data area is where member bytes belong.
    std::uint64_t data_begin = 0;
    std::uint64_t data_end = 0;
    bool whole_directory = false; // slot archives: the file holds the whole 255-slot table
    bool proper_end = false;      // slot archives: an end mark or the last slot ended the walk
    std::uint64_t bytes_after_directory = 0; // trailing archives: after the last whole entry
};

// The directory as far as `bytes` holds it; a directory that lies beyond what a sample holds
// ends the listing with an error.
ArchiveListing read_archive(Format format, const Sample& bytes);

// How the directory ended, in words: "an end mark", "the last slot", ...
std::string describe_end(const ArchiveListing& listing);

// The sentence for a member's problem, with the numbers that show it ("member runs past the
// end of the archive (offset 0xF000, length 8192, file 61440 bytes)").
std::string describe_problem(const ArchiveMember& member, std::uint64_t file_size);

// "slot 7" or "entry 3".
std::string member_place(Format format, const ArchiveMember& member);

// The eight part lengths of an MLO score, and the bytes they add up to with the table.
struct PartTable {
    std::uint32_t lengths[8] = {};
    std::uint64_t score_length = 0;
};
std::optional<PartTable> read_part_table(std::span<const std::uint8_t> bytes);

} // namespace ogt::cli
