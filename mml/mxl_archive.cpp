/*
 * Reads zip archives held in memory by giving minizip a table of callbacks that treat a byte span
 * as a read-only file. Both readers put a MemoryStream on their own stack, open it through
 * open_archive, and then let minizip drive the callbacks, which share that stream's read position.
 * One reader inflates a named member block by block under a byte limit, the other walks the
 * directory collecting names. Failures come back as a ZipError in the variant.
 */
#include "mml/mxl_archive.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

// minizip's headers last: they set up large-file macros of their own.
#include <unzip.h>

namespace ogt::mml {

namespace {

// The archive as a read-only stream for minizip, in memory.
struct MemoryStream {
    std::span<const std::uint8_t> bytes;
    std::uint64_t at = 0;
};

// The path is ignored: `opaque` is the MemoryStream set in open_archive, and returning it makes it
// the `stream` that the other callbacks receive.
voidpf ZCALLBACK open_memory(voidpf opaque, const void*, int mode) {
    if ((mode & ZLIB_FILEFUNC_MODE_WRITE) != 0) {
        return nullptr;
    }
    static_cast<MemoryStream*>(opaque)->at = 0;
    return opaque;
}

// A request past the end is cut short: at 90 of 100 bytes, asking for 32 copies 10 and returns 10,
// and the next read returns 0.
uLong ZCALLBACK read_memory(voidpf, voidpf stream, void* buf, uLong size) {
    auto* s = static_cast<MemoryStream*>(stream);
    const std::uint64_t left = s->bytes.size() - std::min<std::uint64_t>(s->at, s->bytes.size());
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(size, left));
    // An empty span may have a null data pointer, which memcpy must not be given even for no
    // bytes.
    if (n != 0) {
        std::memcpy(buf, s->bytes.data() + s->at, n);
    }
    s->at += n;
    return static_cast<uLong>(n);
}

uLong ZCALLBACK write_memory(voidpf, voidpf, const void*, uLong) {
    return 0;
}

ZPOS64_T ZCALLBACK tell_memory(voidpf, voidpf stream) {
    return static_cast<MemoryStream*>(stream)->at;
}

// Returns 0 on success and -1 with the position unchanged otherwise.
long ZCALLBACK seek_memory(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    auto* s = static_cast<MemoryStream*>(stream);
    std::uint64_t base = 0;
    switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET:
        base = 0;
        break;
    case ZLIB_FILEFUNC_SEEK_CUR:
        base = s->at;
        break;
    case ZLIB_FILEFUNC_SEEK_END:
        base = s->bytes.size();
        break;
    default:
        return -1;
    }
    // `offset` is unsigned, so checking it alone first keeps the sum from wrapping. With 100 bytes
    // and the position at 60, an offset of 40 lands on the end and is allowed, 41 is not.
    if (offset > s->bytes.size() || base + offset > s->bytes.size()) {
        return -1;
    }
    s->at = base + offset;
    return 0;
}

// Nothing to release: the stream belongs to the function that opened the archive.
int ZCALLBACK close_memory(voidpf, voidpf) {
    return 0;
}
int ZCALLBACK error_memory(voidpf, voidpf) {
    return 0;
}

struct Closer {
    void operator()(void* zip) const { unzClose(zip); }
};
using Archive = std::unique_ptr<void, Closer>;

// The result holds a pointer to `stream`, which must outlive it; null when minizip can't open the
// bytes.
Archive open_archive(MemoryStream& stream) {
    zlib_filefunc64_def io{};
    io.zopen64_file = open_memory;
    io.zread_file = read_memory;
    io.zwrite_file = write_memory;
    io.ztell64_file = tell_memory;
    io.zseek64_file = seek_memory;
    io.zclose_file = close_memory;
    io.zerror_file = error_memory;
    io.opaque = &stream;
    return Archive(unzOpen2_64("", &io));
}

const char* const NOT_A_ZIP = "not a zip archive, or one whose directory is damaged";

} // namespace

// An archive with no members starts with its end record instead, so it gives false.
bool looks_like_zip(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= 4 && bytes[0] == 'P' && bytes[1] == 'K' && bytes[2] == 3 &&
           bytes[3] == 4;
}

std::variant<ZipMember, ZipError> read_zip_member(std::span<const std::uint8_t> archive,
                                                  const std::string& name, std::size_t limit) {
    // Declared before `zip` so that it is destroyed after it, as closing still goes through the
    // callbacks.
    MemoryStream stream{archive};
    const Archive zip = open_archive(stream);
    if (!zip) {
        return ZipError{false, NOT_A_ZIP};
    }
    // The 1 asks for a case-sensitive match. This is the only return that sets `missing`.
    if (unzLocateFile(zip.get(), name.c_str(), 1) != UNZ_OK) {
        return ZipError{true, name + " is not in the archive"};
    }
    unz_file_info64 info{};
    if (unzGetCurrentFileInfo64(zip.get(), &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) {
        return ZipError{false, name + ": its entry in the archive is damaged"};
    }
    const std::string too_big =
        name + ": more than " + std::to_string(limit) + " bytes uncompressed, more than is read";
    // Refused before the reserve below, so a claimed size can't make it allocate more than
    // `limit`; a size equal to `limit` passes.
    if (info.uncompressed_size > limit) {
        return ZipError{false, too_big};
    }
    if (unzOpenCurrentFile(zip.get()) != UNZ_OK) {
        return ZipError{false, name + ": compressed in a way that is not read (stored and "
                                      "deflated members are), or damaged"};
    }
    ZipMember member;
    // The directory's size is a claim: the reading stops at the limit all the same.
    member.bytes.reserve(static_cast<std::size_t>(info.uncompressed_size));
    std::vector<std::uint8_t> block(std::size_t{1} << 16);
    for (;;) {
        const int n =
            unzReadCurrentFile(zip.get(), block.data(), static_cast<unsigned>(block.size()));
        if (n < 0) {
            unzCloseCurrentFile(zip.get());
            return ZipError{false, name + ": its compressed data is damaged"};
        }
        if (n == 0) {
            break;
        }
        // Checked before the append, so `member.bytes` never exceeds `limit`. With a limit of
        // 100000, a first block of 65536 is kept and a second of 40000 ends the reading.
        if (member.bytes.size() + static_cast<std::size_t>(n) > limit) {
            unzCloseCurrentFile(zip.get());
            return ZipError{false, too_big};
        }
        member.bytes.insert(member.bytes.end(), block.begin(), block.begin() + n);
    }
    // minizip compares the checksum here, and only once the member has been read to its end, so
    // this result matters after the loop but not on the early returns.
    if (unzCloseCurrentFile(zip.get()) != UNZ_OK) {
        return ZipError{false, name + ": its data does not match its checksum"};
    }
    return member;
}

std::variant<std::vector<std::string>, ZipError>
zip_member_names(std::span<const std::uint8_t> archive, std::size_t most) {
    MemoryStream stream{archive};
    const Archive zip = open_archive(stream);
    if (!zip) {
        return ZipError{false, NOT_A_ZIP};
    }
    std::vector<std::string> names;
    int status = unzGoToFirstFile(zip.get());
    while (status == UNZ_OK && names.size() < most) {
        unz_file_info64 info{};
        std::array<char, 1024> name{};
        if (unzGetCurrentFileInfo64(zip.get(), &info, name.data(), name.size(), nullptr, 0, nullptr,
                                    0) != UNZ_OK) {
            return ZipError{false, "an entry of the archive's directory is damaged"};
        }
        names.emplace_back(name.data());
        status = unzGoToNextFile(zip.get());
    }
    // UNZ_OK here means the loop stopped at `most` names, which is no error. The step after the
    // last name wanted has already been taken, so damage found there still fails the call.
    if (status != UNZ_OK && status != UNZ_END_OF_LIST_OF_FILE) {
        return ZipError{false, "the archive's directory is damaged"};
    }
    return names;
}

} // namespace ogt::mml
