#pragma once
// Services that the Windows tools take from their system: argument text, console, message box,
// full-path resolution and the existence test. Texts cross this interface as UTF-8 (messages)
// or as the system's own path bytes (paths); each implementation converts at its edge.
#include "platform/path_syntax.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ogt::platform {

// The command line after the program's own name, as one string. Where the system hands over
// the words already split (POSIX), they are joined by single blanks.
std::string argument_text(int argc, char** argv);

// The words after the program's own name for a program whose paths travel in UTF-8 (see
// use_utf8_paths): on POSIX argv as the shell split it; on Windows the wide command line
// split by the system's rules, each word in UTF-8, so that no character turns into a
// look-alike of the ANSI code page.
std::vector<std::string> program_arguments(int argc, char** argv);

// One modal message with an OK button only. Showing it is the last thing a run does.
class MessageBox {
public:
    virtual ~MessageBox() = default;
    virtual void show(std::string_view text, std::string_view caption) = 0;
};

// The console line writer: the text and a line end, written with one write; it never fails
// towards its caller.
class ConsoleLineWriter {
public:
    virtual ~ConsoleLineWriter() = default;
    virtual void write_line(std::string_view text) = 0;
};

// The system's message box (on POSIX: "caption: text" and LF on standard output).
MessageBox& system_message_box();

// The system's console, set up on first use and kept for the run.
ConsoleLineWriter& system_console();

// The path made absolute without touching the file system; nullopt when it cannot be
// resolved (an empty path, for one).
std::optional<std::string> full_path(std::string_view path);

// The separator that ends the directory part of a full path on this system; the directory
// part itself is found by directory_part_length (path_syntax.hpp), character by character.
char directory_separator();

// Releases a block from allocate_block; `size` is the size it was made with.
struct BlockDeleter {
    std::size_t size = 0;
    void operator()(std::uint8_t* block) const noexcept;
};
using ByteBlock = std::unique_ptr<std::uint8_t[], BlockDeleter>;

// An uninitialised block of `size` bytes for one bulk read and write (the cutter's member
// buffer). The system may back a large block with large pages, which spares a page fault per
// 4 KiB. Throws std::bad_alloc when no memory is left.
ByteBlock allocate_block(std::size_t size);

// True when `path` names an existing ordinary file (not a directory; on Windows also not
// hidden and not system).
bool is_ordinary_file(std::string_view path);

// True when both paths name one existing file (the same file reached by two names, a hard
// link included); false when either is missing or cannot be looked at.
bool same_file(std::string_view a, std::string_view b);

// What tells one file from another, to compare and never to show: the device and inode of
// the name itself (a link is not followed) on POSIX; on Windows the volume and file index of
// what the name opens. Two names with one key are one file, whatever rule of the file system
// made them so (case, trailing dots, a character that became U+FFFD, a hard link).
struct FileKey {
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
    friend auto operator<=>(const FileKey&, const FileKey&) = default;
};
// nullopt when nothing stands at `path` or it cannot be looked at.
std::optional<FileKey> file_key(std::string_view path);

// `path` with its last part as the file system keeps the name of what it names: on Windows
// the entry's own name (a name given with trailing dots or blanks is kept without them, one
// given in another case keeps its first case); on POSIX the path as given, since there a new
// name is kept as it is made. The path as given when nothing stands there.
std::string stored_name(const std::string& path);

// Whether the system can hold a file under `path`'s last part, in any directory: not a name it
// takes for a device (Windows: NUL.DAT, CON, COM1 ...), nor one it refuses (Windows: a name
// with "|", "<", "?" ...). On POSIX every name without "/" can be a file.
enum class NameUse { file, device, refused };
NameUse name_use(const std::string& path);

// The bytes an unprivileged writer may still put on the file system that holds `directory`
// (the current directory when it is empty); nullopt when the system cannot tell.
std::optional<std::uint64_t> free_space(std::string_view directory);

// The processors this process may run on: its affinity mask where the system keeps one (Linux,
// Windows), else the processors the system reports; at least 1.
unsigned usable_cores();

// From now on every large block the process frees goes back to the system at once: the C
// library would otherwise keep the memory of a burst of large blocks (a server's answers)
// for reuse, and the process would hold its peak long after. Nothing where the system's
// allocator does so anyway.
void return_large_blocks();

} // namespace ogt::platform
