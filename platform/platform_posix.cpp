#include "platform/native_path.hpp"
#include "platform/platform.hpp"

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <new>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <thread>
#include <unistd.h>

#if defined(__linux__)
#include <sched.h>
#endif
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace ogt::platform {

std::string argument_text(int argc, char** argv) {
    std::string text;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) {
            text += ' ';
        }
        text += argv[i];
    }
    return text;
}

std::vector<std::string> program_arguments(int argc, char** argv) {
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

namespace {

// Writes the whole buffer to standard output, retrying short writes; errors are dropped on
// purpose, as a console line that cannot be written is lost without notice.
void write_all_stdout(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
        if (n <= 0) {
            return;
        }
        done += static_cast<std::size_t>(n);
    }
}

class PosixMessageBox final : public MessageBox {
public:
    void show(std::string_view text, std::string_view caption) override {
        std::string line;
        line.reserve(caption.size() + text.size() + 3);
        line.append(caption).append(": ").append(text).append("\n");
        write_all_stdout(line);
    }
};

class PosixConsole final : public ConsoleLineWriter {
public:
    void write_line(std::string_view text) override {
        std::string line(text);
        line += "\r\n";
        write_all_stdout(line);
    }
};

} // namespace

MessageBox& system_message_box() {
    static PosixMessageBox box;
    return box;
}

ConsoleLineWriter& system_console() {
    static PosixConsole console;
    return console;
}

std::optional<std::string> full_path(std::string_view path) {
    if (path.empty()) {
        return std::nullopt;
    }
    std::filesystem::path p{std::string(path)};
    if (p.is_relative()) {
        std::error_code ec;
        const auto cwd = std::filesystem::current_path(ec);
        if (ec) {
            return std::nullopt;
        }
        p = cwd / p;
    }
    return p.lexically_normal().string();
}

std::filesystem::path native_path(const std::string& bytes) {
    return std::filesystem::path(bytes);
}

std::string path_bytes(const std::filesystem::path& path) {
    return path.string();
}

// POSIX paths are bytes, whatever they read as.
void use_utf8_paths() {}

std::string name_in_path(std::string_view name, NameSource /*source*/) {
    return std::string(name);
}

char directory_separator() {
    return '/';
}

const PathSyntax& native_path_syntax() {
    return POSIX_PATHS;
}

namespace {

// Blocks of this size and more are mapped on their own, aligned so that the system can give
// them large pages. Under AddressSanitizer every block comes from operator new, so that its
// bounds are checked.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define OGT_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(OGT_ADDRESS_SANITIZER)
constexpr std::size_t MAPPED_BLOCK_MIN = SIZE_MAX;
#else
constexpr std::size_t MAPPED_BLOCK_MIN = std::size_t{2} << 20;
#endif
constexpr std::size_t LARGE_PAGE = std::size_t{2} << 20;

std::size_t page_rounded(std::size_t size) {
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return (size + page - 1) / page * page;
}

} // namespace

void BlockDeleter::operator()(std::uint8_t* block) const noexcept {
    if (size >= MAPPED_BLOCK_MIN) {
        ::munmap(block, page_rounded(size));
    } else {
        delete[] block;
    }
}

ByteBlock allocate_block(std::size_t size) {
    if (size < MAPPED_BLOCK_MIN) {
        return ByteBlock(new std::uint8_t[size], BlockDeleter{size});
    }
    const std::size_t length = page_rounded(size);
    if (length < size || length > SIZE_MAX - LARGE_PAGE) {
        throw std::bad_alloc();
    }
    // Map a large page more than needed, then give back the slack on both sides of the
    // aligned part.
    void* raw = ::mmap(nullptr, length + LARGE_PAGE, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) {
        throw std::bad_alloc();
    }
    auto* const start = static_cast<std::uint8_t*>(raw);
    const auto address = reinterpret_cast<std::uintptr_t>(start);
    const std::size_t lead = (LARGE_PAGE - address % LARGE_PAGE) % LARGE_PAGE;
    if (lead != 0) {
        ::munmap(start, lead);
    }
    ::munmap(start + lead + length, LARGE_PAGE - lead);
    std::uint8_t* const block = start + lead;
#if defined(MADV_HUGEPAGE)
    ::madvise(block, length, MADV_HUGEPAGE); // a hint: without it the block still works
#endif
    return ByteBlock(block, BlockDeleter{size});
}

bool is_ordinary_file(std::string_view path) {
    struct stat st {};
    const std::string p(path);
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool same_file(std::string_view a, std::string_view b) {
    struct stat sa {};
    struct stat sb {};
    const std::string pa(a);
    const std::string pb(b);
    return ::stat(pa.c_str(), &sa) == 0 && ::stat(pb.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

std::optional<FileKey> file_key(std::string_view path) {
    struct stat st {};
    const std::string p(path);
    if (::lstat(p.c_str(), &st) != 0) {
        return std::nullopt;
    }
    return FileKey{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

std::string stored_name(const std::string& path) {
    return path;
}

NameUse name_use(const std::string& path) {
    struct stat st {};
    // A file system that cannot hold the name (a FAT one, say) refuses to look it up.
    return ::lstat(path.c_str(), &st) != 0 && errno == EINVAL ? NameUse::refused : NameUse::file;
}

std::optional<std::uint64_t> free_space(std::string_view directory) {
    const std::string dir = directory.empty() ? std::string(".") : std::string(directory);
    struct statvfs st {};
    if (::statvfs(dir.c_str(), &st) != 0) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(st.f_bavail) * static_cast<std::uint64_t>(st.f_frsize);
}

unsigned usable_cores() {
#if defined(__linux__)
    // A mask as large as the kernel's own, for machines with more processors than CPU_SETSIZE.
    for (std::size_t count = CPU_SETSIZE; count <= (std::size_t{1} << 20); count *= 2) {
        cpu_set_t* set = CPU_ALLOC(count);
        if (set == nullptr) {
            break;
        }
        const std::size_t size = CPU_ALLOC_SIZE(count);
        const bool got = ::sched_getaffinity(0, size, set) == 0;
        const int allowed = got ? CPU_COUNT_S(size, set) : 0;
        CPU_FREE(set);
        if (got) {
            return allowed > 0 ? static_cast<unsigned>(allowed) : 1U;
        }
        if (errno != EINVAL) {
            break;
        }
    }
#endif
    const unsigned reported = std::thread::hardware_concurrency();
    return reported > 0 ? reported : 1U;
}

// A fixed threshold also ends glibc's raising it to the size of each large block freed, after
// which the next ones would come from (and stay in) the heap.
void return_large_blocks() {
#if defined(__GLIBC__)
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
}

} // namespace ogt::platform
