#pragma once
// The file operations of the in-place replacement that stdio lacks: a temporary file held under
// an exclusive lock, checked writes and closing, renaming over an existing file in one step,
// and creating a fresh file beside another. The system calls live in os_files.cpp alone.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace ogt::replace {

// A system file handle (a descriptor, or a HANDLE on Windows); closed unchecked when dropped.
class FileHandle {
public:
    FileHandle() = default;
    explicit FileHandle(std::intptr_t value) : value_(value) {}
    FileHandle(FileHandle&& other) noexcept : value_(other.value_) { other.value_ = INVALID; }
    FileHandle& operator=(FileHandle&& other) noexcept;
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

enum class TempStatus {
    ok,
    cannot_create, // no such file can be opened here, or the name is not a plain file
    in_use,        // another run holds it
    is_input,      // it is the very file being read
};

// The temporary file: `file` for writing, `lock` keeping the lock after `file` is closed, so the
// name stays guarded until the caller has renamed or removed it and drops `lock`.
struct LockedTemp {
    FileHandle file;
    FileHandle lock;
};

// Opens or creates `path` without emptying it, takes the lock without waiting, makes sure that
// `path` still names the locked file and that it is not the file `input` reads, and only then
// empties it. On any status but ok nothing has been changed.
TempStatus open_locked_temp(const std::string& path, std::FILE* input, LockedTemp& temp);

// Writes all `n` bytes, resuming after short writes.
bool write_all(const FileHandle& file, const std::uint8_t* src, std::size_t n);

// Closes the handle after the last write; false if the system reports a failed write.
bool close_checked(FileHandle& file);

enum class RenameStatus { ok, other_device, failed };

// Gives `from` the name `to`, replacing a file of that name in one step.
RenameStatus rename_replacing(const std::string& from, const std::string& to);

// Creates a new empty file, under a name no file has yet, in the directory part of `target`
// (the current directory for a bare name), exclusively and never through a link; `temp.lock`
// holds it locked until dropped, which tells remove_stale_temps that its run is alive. Its name
// goes to `name`.
bool create_beside(const std::string& target, std::string& name, LockedTemp& temp);

// Removes the files that create_beside made in the directory part of `target` and whose run
// ended without renaming or removing them (a run killed halfway); a name still held by a live
// run, and any other file, stays.
void remove_stale_temps(const std::string& target);

// What a name stands for, the name itself looked at (a link is not followed).
enum class PathKind { missing, regular, directory, link, special, unknown };

struct PathFacts {
    PathKind kind = PathKind::unknown;
    std::uint32_t mode = 0; // permission bits (07777), for a regular file
    std::uint32_t owner = 0;
    std::uint32_t group = 0;
};

PathFacts inspect_path(const std::string& path);

// Gives `file` the permission bits of `facts`, and its owner and group where the system lets
// this run do so. Set-id bits are kept only when the owner and group were kept too. False
// when the permission bits cannot be set.
bool keep_attributes(const FileHandle& file, const PathFacts& facts);

// Removes the name; false when it cannot be removed.
bool remove_name(const std::string& path);

} // namespace ogt::replace
