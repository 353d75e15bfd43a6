#pragma once
// The file operations of the replacement procedure (replace/) that stdio lacks, one contract per
// function; the system calls behind them live in files_posix.cpp and files_windows.cpp alone.
#include "platform/path_syntax.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ogt::platform {

// A system file handle (a descriptor, or a HANDLE on Windows); closed unchecked when dropped.
class FileHandle {
public:
    FileHandle() = default;
    explicit FileHandle(std::intptr_t value) : value_(value) {}
    FileHandle(FileHandle&& other) noexcept : value_(other.value_) { other.value_ = INVALID; }
    FileHandle& operator=(FileHandle&& other) noexcept {
        if (this != &other) {
            reset();
            value_ = other.value_;
            other.value_ = INVALID;
        }
        return *this;
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    ~FileHandle() { reset(); }

    bool is_open() const { return value_ != INVALID; }
    std::intptr_t get() const { return value_; }
    void reset();
    // Gives up ownership without closing.
    std::intptr_t release() {
        const std::intptr_t v = value_;
        value_ = INVALID;
        return v;
    }

private:
    static constexpr std::intptr_t INVALID = -1;
    std::intptr_t value_ = INVALID;
};

// A temporary file: `file` for writing, `lock` keeping the lock after `file` is closed, so the
// name stays guarded until the caller has renamed or removed it and drops `lock`. (On Windows
// the unshared handle is the lock, and `lock` stays empty.)
struct LockedTemp {
    FileHandle file;
    FileHandle lock;
};

// A directory held open: a name looked up in it is looked up there, whatever happens to the
// path it was opened by afterwards (a link on the way swapped, a folder renamed). An empty one
// stands for the current directory, so that each function below that takes a directory and a
// name also takes a plain path as the name, and then does what its path form does.
class Directory {
public:
    Directory() = default;
    Directory(FileHandle handle, std::string path, std::string resolved)
        : handle_(std::move(handle)), path_(std::move(path)), resolved_(std::move(resolved)) {}

    bool is_open() const { return handle_.is_open(); }
    const FileHandle& handle() const { return handle_; }
    // The path it was reached by, for lines.
    const std::string& path() const { return path_; }
    // Where it lay when it was opened, every link followed; on Windows the path that the
    // system calls on its files are given.
    const std::string& resolved() const { return resolved_; }

private:
    FileHandle handle_;
    std::string path_;
    std::string resolved_;
};

// Opens the directory at `path`, every link on the way followed; false when none is there.
bool open_directory(const std::string& path, Directory& dir);

enum class BeneathStatus {
    ok,
    outside, // the way leads out of the root, through a link or ".."
    missing, // a name on the way names nothing, or no directory
    failed,  // the system refused, a chain of links is endless, or the way changed meanwhile
};

// A file below a directory, found once: `dir`, open, holds it under `name` (no link), and
// `names` is where it lies below the root, as names joined by "/".
struct Beneath {
    BeneathStatus status = BeneathStatus::failed;
    Directory dir;
    std::string name;
    std::string names;
};

// Follows `names` (names joined by "/") from `root`, every link on the way and the links the
// last name leads through followed as the system would, each directory opened as it is
// reached and never through a link, so that the directory found is the one the way led to
// when it was walked; a way that passes out of `root` is refused. The last name may name
// nothing yet.
Beneath find_beneath(const Directory& root, const std::string& names);

enum class TempStatus {
    ok,
    cannot_create, // no such file can be opened here, or the name is not a plain file
    in_use,        // another run holds it
    is_input,      // it is the very file being read
};

// Opens or creates `path` without emptying it and never through a link, takes the lock without
// waiting, makes sure that `path` still names the locked file, that it has no second name and
// that it is not the file `input` reads, and only then empties it. On any status but ok nothing
// has been changed.
TempStatus open_locked_temp(const std::string& path, std::FILE* input, LockedTemp& temp);

enum class CreateStatus { created, exists, failed };

// Creates `path` as a new empty file, exclusively and never through a link, and locks it; the
// lock tells remove_if_unlocked that a live run holds it.
CreateStatus create_new_locked(const std::string& path, LockedTemp& temp);
CreateStatus create_new_locked(const Directory& dir, const std::string& name, LockedTemp& temp);

// Marks a file just created with `mark`, a record kept with the file itself (an extended
// attribute) that only the replacement procedure sets; false where the file system keeps no
// such record, and then the file is never taken for a leftover. The mark must be taken off
// again before the file gets its final name.
bool set_temp_mark(const std::string& path, const FileHandle& file, const std::string& mark);
void clear_temp_mark(const std::string& path, const FileHandle& file);

// Removes `path` when it is a regular file of one name that carries `mark` and that no run
// holds locked (its run was killed); anything else stays. True when it was removed.
bool remove_if_unlocked(const std::string& path, const std::string& mark);
bool remove_if_unlocked(const Directory& dir, const std::string& name, const std::string& mark);

enum class LockStatus { locked, busy, failed };

// Takes an exclusive lock on the regular file that `path` names (a link is followed), held
// until `lock` is dropped. Waits while another run holds it, unless `wait` is false (busy).
// Once locked, `path` is checked to name the locked file still: a run that held the lock may
// have put a new file in its place meanwhile, and then that one is locked instead.
LockStatus lock_file(const std::string& path, bool wait, FileHandle& lock);
LockStatus lock_file(const Directory& dir, const std::string& name, bool wait, FileHandle& lock);

// The process that holds the lock that lock_file would wait for on the file `path` names, and
// its program's name where the system tells it (Linux: from /proc/locks); nullopt where the
// system keeps no record of it (and on Windows, where only another run of ours takes it).
struct LockHolder {
    unsigned long process = 0;
    std::string program; // empty when unknown
};
std::optional<LockHolder> lock_holder(const std::string& path);

// Writes all `n` bytes, resuming after short writes.
bool write_all(const FileHandle& file, const std::uint8_t* src, std::size_t n);

// Closes the handle after the last write; false if the system reports a failed write.
bool close_checked(FileHandle& file);

enum class RenameStatus { ok, other_device, failed };

// Gives `from` the name `to`, replacing a file of that name in one step.
RenameStatus rename_replacing(const std::string& from, const std::string& to);
// The same for two names in `dir`.
RenameStatus rename_replacing(const Directory& dir, const std::string& from, const std::string& to);

// Removes the name; false when it cannot be removed.
bool remove_name(const std::string& path);
bool remove_name(const Directory& dir, const std::string& name);

// What a name stands for, the name itself looked at (a link is not followed).
enum class PathKind { missing, regular, directory, link, special, unknown };

struct PathFacts {
    PathKind kind = PathKind::unknown;
    std::uint32_t mode = 0; // permission bits (07777)
    std::uint32_t owner = 0;
    std::uint32_t group = 0;
    // Windows: the attributes a replaced file keeps (hidden, system, archive, not indexed);
    // 0 on POSIX.
    std::uint32_t attributes = 0;
    // Windows: the read-only attribute, which says the file is not to be written over, so no
    // replacement takes its place; always false on POSIX, where the directory decides.
    bool read_only = false;
};

PathFacts inspect_path(const std::string& path);
PathFacts inspect_path(const Directory& dir, const std::string& name);

// Gives `file` the permission bits of `facts`, and its owner and group where the system lets
// this run do so; on Windows its attributes. Set-id bits are kept only when the owner and group
// were kept too. False when the permission bits (the attributes) cannot be set.
bool keep_attributes(const FileHandle& file, const PathFacts& facts);

// The file a name finally stands for: the name itself unless it is a symbolic link, else the
// end of its chain of links; nullopt when the chain is broken or endless.
std::optional<std::string> final_link_target(const std::string& path);

// The names of the entries directly inside `dir` ("" is the current directory), unsorted and
// without "." and ".."; empty when it cannot be read.
std::vector<std::string> directory_names(const std::string& dir);
// The same for the directory `name` in `dir` ("" for `dir` itself).
std::vector<std::string> directory_names(const Directory& dir, const std::string& name);

// What `path` finally is, every link followed: missing, regular, directory, special or unknown
// (never link; a broken link is missing).
PathKind followed_kind(const std::string& path);

// The size of the file `path` names (a link followed); nullopt when it cannot be looked at.
std::optional<std::uint64_t> file_size(const std::string& path);

// `path` absolute, every link followed and every "." and ".." taken out; nullopt when nothing
// is there.
std::optional<std::string> canonical_path(const std::string& path);

// True when `path` is `root` or lies inside it, name by name, so that "/game2" is not taken for
// a file of "/game"; both as canonical_path gives them.
bool path_within(const std::string& root, const std::string& path);

// Creates the directory `path` and those above it that are missing; the system's reason when
// it cannot, nullopt when it is done (or was there).
std::optional<std::string> create_directories(const std::string& path);

// When the file `path` names (a link followed) was last written, in nanoseconds since 1970 at
// the precision the file system keeps (100 ns on Windows); nullopt when it cannot be looked at.
std::optional<std::int64_t> modification_time(const std::string& path);

// This run's process number.
unsigned long process_id();

// A write beyond the file-size limit then fails with an error the tool reports, instead of a
// signal ending the run without a word. Every tool that writes files calls it first.
void ignore_file_size_signal();

} // namespace ogt::platform
