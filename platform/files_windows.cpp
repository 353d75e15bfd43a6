#include "platform/files.hpp"

#include "platform/code_pages_windows.hpp"
#include "platform/file_identity_windows.hpp"
#include "platform/native_path.hpp"

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

// A handle opened without sharing is the lock; it ends when the handle is closed, so `lock`
// stays empty and the short span between closing and renaming is unguarded.

namespace ogt::platform {

namespace {

HANDLE as_handle(std::intptr_t v) {
    return reinterpret_cast<HANDLE>(v);
}

bool same_file(HANDLE a, HANDLE b) {
    BY_HANDLE_FILE_INFORMATION ia{};
    BY_HANDLE_FILE_INFORMATION ib{};
    return GetFileInformationByHandle(a, &ia) && GetFileInformationByHandle(b, &ib) &&
           ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
           ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
}

// A name in `dir` as the system calls take it: below the path the directory was found at.
std::string at_path(const Directory& dir, const std::string& name) {
    return dir.is_open() ? join_path(dir.resolved(), name) : name;
}

// What an open handle stands for now, every link resolved ("\\?\C:\..."); empty when the
// system cannot tell.
std::string final_path(HANDLE h) {
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()),
                                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (n == 0) {
            return {};
        }
        if (n < buf.size()) {
            buf.resize(n);
            return narrow_path(buf);
        }
        buf.resize(n + 1);
    }
}

// Two paths that name one place, letters compared as the file system compares them.
bool same_path(const std::string& a, const std::string& b) {
    const std::wstring wa = wide_path(a);
    const std::wstring wb = wide_path(b);
    return CompareStringOrdinal(wa.data(), static_cast<int>(wa.size()), wb.data(),
                                static_cast<int>(wb.size()), TRUE) == CSTR_EQUAL;
}

// True when `path` is `top` or lies below it.
bool within(const std::string& top, const std::string& path) {
    if (path.size() < top.size() || !same_path(path.substr(0, top.size()), top)) {
        return false;
    }
    return path.size() == top.size() || path[top.size()] == '\\' || top.ends_with('\\');
}

// Opens the directory at `path` (a reparse point there followed only when `follow`), shared
// for reading and writing but not for deletion: while it is open neither it nor a directory
// above it can be renamed or removed, so the path it was found at holds.
bool open_held(const std::string& path, bool follow, const std::string& shown, Directory& dir) {
    const HANDLE h = CreateFileW(
        wide_path(path).c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT), nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return false;
    }
    FileHandle handle(reinterpret_cast<std::intptr_t>(h));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(h, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return false;
    }
    const std::string resolved = final_path(h);
    if (resolved.empty()) {
        return false;
    }
    dir = Directory(std::move(handle), shown, resolved);
    return true;
}

// The names of a path below `top`, joined by "/".
std::string names_below(const std::string& top, const std::string& path) {
    std::string names = path.size() > top.size() ? path.substr(top.size() + 1) : std::string();
    for (char& c : names) {
        c = c == '\\' ? '/' : c;
    }
    return names;
}

// What a replaced file keeps of its attributes.
constexpr DWORD KEPT_ATTRIBUTES = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                  FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

} // namespace

void FileHandle::reset() {
    if (value_ != INVALID) {
        CloseHandle(as_handle(value_));
        value_ = INVALID;
    }
}

TempStatus open_locked_temp(const std::string& path, std::FILE* input, LockedTemp& temp) {
    HANDLE h =
        CreateFileW(wide_path(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return GetLastError() == ERROR_SHARING_VIOLATION ? TempStatus::in_use
                                                         : TempStatus::cannot_create;
    }
    FileHandle file(reinterpret_cast<std::intptr_t>(h));
    const auto input_handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(input)));
    if (same_file(h, input_handle)) {
        return TempStatus::is_input;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
        info.nNumberOfLinks > 1 || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
        !SetEndOfFile(h)) {
        return TempStatus::cannot_create;
    }
    temp.file = std::move(file);
    return TempStatus::ok;
}

CreateStatus create_new_locked(const std::string& path, LockedTemp& temp) {
    HANDLE h = CreateFileW(wide_path(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ? CreateStatus::exists
                                                                           : CreateStatus::failed;
    }
    temp.file = FileHandle(reinterpret_cast<std::intptr_t>(h));
    return CreateStatus::created;
}

// NTFS would keep such a record in a stream of the file, which not every file system nor wine
// has: a leftover of a killed run is never removed on Windows, only a file of its own.
bool set_temp_mark(const std::string&, const FileHandle&, const std::string&) {
    return false;
}

void clear_temp_mark(const std::string&, const FileHandle&) {}

bool remove_if_unlocked(const std::string&, const std::string&) {
    return false;
}

std::optional<FileIdentity> file_identity(std::string_view path) {
    const std::wstring wide = wide_path(path);
    if (wide.empty()) {
        return std::nullopt;
    }
    // Backup semantics open directories.
    const HANDLE h =
        CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return std::nullopt;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    const bool ok = GetFileInformationByHandle(h, &info) != 0;
    const bool disk = GetFileType(h) == FILE_TYPE_DISK;
    CloseHandle(h);
    if (!ok) {
        return std::nullopt;
    }
    return FileIdentity{info.dwVolumeSerialNumber,
                        (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) |
                            info.nFileIndexLow,
                        disk && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0};
}

// A handle open on the file would keep the rename from replacing it, so the lock is a mutex
// named after the file's identity; closing the handle (or the run's end) gives it up.
LockStatus lock_file(const std::string& path, bool wait, FileHandle& lock) {
    for (;;) {
        const auto id = file_identity(path);
        if (!id || !id->ordinary) {
            return LockStatus::failed;
        }
        char name[80];
        std::snprintf(name, sizeof name, "Local\\ogt-file-lock-%08lx-%016llx", id->volume,
                      static_cast<unsigned long long>(id->index));
        HANDLE m = CreateMutexA(nullptr, FALSE, name);
        if (m == nullptr) {
            return LockStatus::failed;
        }
        FileHandle held(reinterpret_cast<std::intptr_t>(m));
        const DWORD got = WaitForSingleObject(m, wait ? INFINITE : 0);
        if (got == WAIT_TIMEOUT) {
            return LockStatus::busy;
        }
        // An abandoned mutex is the lock of a run that ended without giving it up.
        if (got != WAIT_OBJECT_0 && got != WAIT_ABANDONED) {
            return LockStatus::failed;
        }
        if (file_identity(path) == id) {
            lock = std::move(held);
            return LockStatus::locked;
        }
        ReleaseMutex(m); // the holder replaced the file: its lock guards nothing now
    }
}

// The lock is a mutex that only runs of ours take, and a mutex names no owner.
std::optional<LockHolder> lock_holder(const std::string&) {
    return std::nullopt;
}

bool write_all(const FileHandle& file, const std::uint8_t* src, std::size_t n) {
    while (n != 0) {
        const DWORD part = n > 0x40000000 ? 0x40000000 : static_cast<DWORD>(n);
        DWORD done = 0;
        if (!WriteFile(as_handle(file.get()), src, part, &done, nullptr) || done == 0) {
            return false;
        }
        src += done;
        n -= done;
    }
    return true;
}

bool close_checked(FileHandle& file) {
    return CloseHandle(as_handle(file.release())) != 0;
}

RenameStatus rename_replacing(const std::string& from, const std::string& to) {
    if (MoveFileExW(wide_path(from).c_str(), wide_path(to).c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return RenameStatus::ok;
    }
    return GetLastError() == ERROR_NOT_SAME_DEVICE ? RenameStatus::other_device
                                                   : RenameStatus::failed;
}

bool remove_name(const std::string& path) {
    return DeleteFileW(wide_path(path).c_str()) != 0;
}

PathFacts inspect_path(const std::string& path) {
    PathFacts facts;
    const DWORD attributes = GetFileAttributesW(wide_path(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        facts.kind = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
                         ? PathKind::missing
                         : PathKind::unknown;
    } else if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        facts.kind = PathKind::link;
    } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        facts.kind = PathKind::directory;
    } else if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) {
        facts.kind = PathKind::special;
    } else {
        facts.kind = PathKind::regular;
    }
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        facts.attributes = attributes & KEPT_ATTRIBUTES;
        facts.read_only = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
    }
    return facts;
}

// Windows files carry no permission bits or owner that the rename would lose, only these
// attributes. A read-only file is never replaced, so that attribute is not among them.
bool keep_attributes(const FileHandle& file, const PathFacts& facts) {
    if (facts.attributes == 0) {
        return true;
    }
    FILE_BASIC_INFO info{};
    info.FileAttributes = facts.attributes;
    return SetFileInformationByHandle(as_handle(file.get()), FileBasicInfo, &info, sizeof info) !=
           0;
}

std::optional<std::string> final_link_target(const std::string& path) {
    std::error_code ec;
    const std::filesystem::path p = native_path(path);
    if (!std::filesystem::is_symlink(p, ec)) {
        return path;
    }
    const std::filesystem::path resolved = std::filesystem::canonical(p, ec);
    if (ec) {
        return std::nullopt;
    }
    return path_bytes(resolved);
}

std::vector<std::string> directory_names(const std::string& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    std::filesystem::directory_iterator it(native_path(dir.empty() ? std::string(".") : dir), ec);
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        names.push_back(path_bytes(it->path().filename()));
    }
    return names;
}

bool open_directory(const std::string& path, Directory& dir) {
    return open_held(path.empty() ? std::string(".") : path, true, path, dir);
}

// Names are followed by path, below the final path of the directory reached so far, each
// directory held open as it is reached (see open_held); a reparse point is followed by the
// system, and where it led is checked against the root's final path.
Beneath find_beneath(const Directory& root, const std::string& names) {
    Beneath found;
    std::vector<Directory> way(1);
    // The root as it lies now, held: its final path is the one every step is checked against.
    const std::string top = final_path(as_handle(root.handle().get()));
    if (top.empty() || !open_held(top, false, root.path(), way[0]) ||
        !same_file(as_handle(root.handle().get()), as_handle(way[0].handle().get()))) {
        return found;
    }
    std::vector<std::string> parts;
    for (std::size_t at = 0; at <= names.size();) {
        const std::size_t slash = std::min(names.find('/', at), names.size());
        parts.push_back(names.substr(at, slash - at));
        at = slash + 1;
    }
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::string& name = parts[i];
        const bool last = i + 1 == parts.size();
        const std::string path = join_path(way.back().resolved(), name);
        const std::string shown = join_path(way.back().path(), name);
        const DWORD attributes = GetFileAttributesW(wide_path(path).c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            const DWORD error = GetLastError();
            if (last && error == ERROR_FILE_NOT_FOUND) {
                found.name = name;
                break; // a file that is not there yet
            }
            found.status = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
                               ? BeneathStatus::missing
                               : BeneathStatus::failed;
            return found;
        }
        if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            const HANDLE h =
                CreateFileW(wide_path(path).c_str(), FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
            if (h == INVALID_HANDLE_VALUE) {
                found.status = BeneathStatus::missing; // a link that leads nowhere
                return found;
            }
            const std::string target = final_path(h);
            CloseHandle(h);
            if (target.empty()) {
                return found;
            }
            if (!within(top, target)) {
                found.status = BeneathStatus::outside;
                return found;
            }
            // A directory goes on the way; a file's own directory ends it.
            std::string held = target;
            if (last) {
                held = target.substr(0, target.rfind('\\'));
                held = held.size() < top.size() ? top : held;
            }
            Directory next;
            if (!open_held(held, false, join_path(root.path(), names_below(top, held)), next) ||
                !within(top, next.resolved())) {
                found.status = BeneathStatus::missing;
                return found;
            }
            way.push_back(std::move(next));
            if (last) {
                found.name = target.substr(target.rfind('\\') + 1);
                break;
            }
            continue;
        }
        if (last) {
            found.name = name;
            break;
        }
        Directory next;
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            found.status = BeneathStatus::missing;
            return found;
        }
        if (!open_held(path, false, shown, next) || !within(top, next.resolved())) {
            return found; // it became a reparse point, or went, meanwhile
        }
        way.push_back(std::move(next));
    }
    if (found.name.empty()) {
        found.status = BeneathStatus::missing; // the way ends in a directory
        return found;
    }
    found.names = names_below(top, way.back().resolved());
    found.names += (found.names.empty() ? "" : "/") + found.name;
    found.dir = std::move(way.back());
    found.status = BeneathStatus::ok;
    return found;
}

CreateStatus create_new_locked(const Directory& dir, const std::string& name, LockedTemp& temp) {
    return create_new_locked(at_path(dir, name), temp);
}

bool remove_if_unlocked(const Directory& dir, const std::string& name, const std::string& mark) {
    return remove_if_unlocked(at_path(dir, name), mark);
}

LockStatus lock_file(const Directory& dir, const std::string& name, bool wait, FileHandle& lock) {
    return lock_file(at_path(dir, name), wait, lock);
}

RenameStatus rename_replacing(const Directory& dir, const std::string& from,
                              const std::string& to) {
    return rename_replacing(at_path(dir, from), at_path(dir, to));
}

bool remove_name(const Directory& dir, const std::string& name) {
    return remove_name(at_path(dir, name));
}

PathFacts inspect_path(const Directory& dir, const std::string& name) {
    return inspect_path(at_path(dir, name));
}

std::vector<std::string> directory_names(const Directory& dir, const std::string& name) {
    return directory_names(name.empty() && dir.is_open() ? dir.resolved() : at_path(dir, name));
}

unsigned long process_id() {
    return GetCurrentProcessId();
}

// Windows has no file-size signal: a write past a quota fails as any other.
void ignore_file_size_signal() {}

} // namespace ogt::platform
