#include "converter/output_file.hpp"

#include "common/native_path.hpp"
#include "common/stdio_file.hpp"

#include <cstdio>
#include <filesystem>
#include <optional>
#include <system_error>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace ogt::converter {

namespace {

struct TempFile {
    std::string path;
    FilePtr file;
};

// --- The system-specific part: create a uniquely named file in `dir`, and move a complete
// --- file over the target.
#ifdef _WIN32

std::optional<TempFile> create_temp_in(const std::filesystem::path& dir, const std::string&) {
    const std::string d = dir.empty() ? std::string(".") : path_bytes(dir);
    char name[MAX_PATH];
    if (GetTempFileNameA(d.c_str(), "PEL", 0, name) == 0) {
        return std::nullopt;
    }
    TempFile temp{name, FilePtr(std::fopen(name, "wb"))};
    if (!temp.file) {
        DeleteFileA(name);
        return std::nullopt;
    }
    return temp;
}

bool move_over(const std::string& from, const std::string& to) {
    return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

#else

// The new file gets the mode the old one had, or else what creating it afresh would give.
mode_t mode_for(const std::string& target) {
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        return st.st_mode & 07777;
    }
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

std::optional<TempFile> create_temp_in(const std::filesystem::path& dir,
                                       const std::string& target) {
    std::string name = (dir / ".PELTRANS-XXXXXX").string();
    const int fd = ::mkstemp(name.data());
    if (fd < 0) {
        return std::nullopt;
    }
    std::FILE* f = ::fchmod(fd, mode_for(target)) == 0 ? ::fdopen(fd, "wb") : nullptr;
    if (f == nullptr) {
        ::close(fd);
        ::unlink(name.c_str());
        return std::nullopt;
    }
    return TempFile{name, FilePtr(f)};
}

bool move_over(const std::string& from, const std::string& to) {
    return std::rename(from.c_str(), to.c_str()) == 0;
}

#endif
// --- End of the system-specific part.

// A link to an existing file is written through, like opening the link for writing would.
std::filesystem::path write_target(const std::string& path) {
    std::error_code ec;
    const std::filesystem::path p = native_path(path);
    if (std::filesystem::is_symlink(p, ec)) {
        const std::filesystem::path resolved = std::filesystem::canonical(p, ec);
        if (!ec) {
            return resolved;
        }
    }
    return p;
}

} // namespace

bool replace_file(const std::string& path, const std::function<bool(ByteSink&)>& write_contents) {
    if (path.empty()) {
        return false;
    }
    const std::filesystem::path target = write_target(path);
    std::error_code ec;
    const auto status = std::filesystem::status(target, ec);
    if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status) &&
        !std::filesystem::is_directory(status)) {
        // A device or pipe is written to as it is; replacing it by a file would be wrong.
        FilePtr special = open_file(path_bytes(target), "wb");
        if (!special) {
            return false;
        }
        StdioSink sink(special.get());
        const bool written = write_contents(sink);
        return close_file(special) && written;
    }
    std::optional<TempFile> temp = create_temp_in(target.parent_path(), path_bytes(target));
    if (!temp) {
        return false;
    }
    StdioSink sink(temp->file.get());
    const bool written = write_contents(sink);
    const bool closed = close_file(temp->file);
    if (!written || !closed || !move_over(temp->path, path_bytes(target))) {
        std::remove(temp->path.c_str());
        return false;
    }
    return true;
}

} // namespace ogt::converter
