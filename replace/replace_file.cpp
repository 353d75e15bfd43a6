/*
 * Puts new contents at a path by filling a second file next to it and renaming that file over the
 * target. Directories, special files and read-only files are turned away before anything is
 * created. The caller's function then writes through a buffering sink, which is flushed before the
 * file is closed and renamed. Every early return after creation leaves the cleanup to the
 * destructor of the guard object that holds the new file's name and lock.
 */
#include "replace/replace_file.hpp"

#include "platform/files.hpp"
#include "replace/new_file.hpp"

#include <vector>

namespace ogt::replace {

using platform::FileHandle;
using platform::LockedTemp;
using platform::PathFacts;
using platform::PathKind;

namespace {

constexpr std::size_t WRITE_BLOCK = 64 * 1024;

// Gathers small writes into blocks, so a writer that hands over a few bytes at a time costs one
// system call per block.
class BlockSink final : public ByteSink {
public:
    explicit BlockSink(const FileHandle& file) : file_(file) { block_.reserve(WRITE_BLOCK); }

    bool write(const std::uint8_t* src, std::size_t n) override {
        if (failed_) {
            return false;
        }
        // Held bytes go out first, so a large piece written directly cannot overtake them. With
        // 60,000 bytes held, a piece of 10,000 would make 70,000, over 65,536: the 60,000 are
        // written and the 10,000 start the next block.
        if (block_.size() + n > WRITE_BLOCK && !flush()) {
            return false;
        }
        if (n >= WRITE_BLOCK) {
            failed_ = !platform::write_all(file_, src, n);
            return !failed_;
        }
        block_.insert(block_.end(), src, src + n);
        return true;
    }

    // The destructor writes nothing, so the last partial block reaches the file only through this
    // call.
    bool flush() {
        if (!failed_ && !block_.empty()) {
            failed_ = !platform::write_all(file_, block_.data(), block_.size());
            block_.clear();
        }
        return !failed_;
    }

private:
    const FileHandle& file_;
    std::vector<std::uint8_t> block_;
    // Stays true after one failed write, so flush() reports the failure even if the writer ignored
    // a refused write.
    bool failed_ = false;
};

// The new file until it has taken the target's name: removed on every other way out, before its
// lock is dropped.
class NewFile {
public:
    explicit NewFile(const platform::Directory& dir) : dir_(dir) {}
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;
    ~NewFile() {
        if (!renamed_ && !name.empty()) {
            temp.file.reset();
            platform::remove_name(dir_, name);
        }
        temp.lock.reset();
    }
    void mark_renamed() { renamed_ = true; }

    std::string name;
    LockedTemp temp;

private:
    const platform::Directory& dir_;
    bool renamed_ = false;
};

} // namespace

ReplaceStatus replace_file_status(const std::string& path,
                                  const std::function<bool(ByteSink&)>& write_contents) {
    // The temporary Directory lives until this call returns, so the reference kept by NewFile
    // stays valid.
    return replace_file_status(platform::Directory(), path, write_contents);
}

ReplaceStatus replace_file_status(const platform::Directory& dir, const std::string& path,
                                  const std::function<bool(ByteSink&)>& write_contents) {
    if (path.empty()) {
        return ReplaceStatus::cannot_create;
    }
    const PathFacts facts = platform::inspect_path(dir, path);
    if (facts.kind == PathKind::directory || facts.kind == PathKind::special) {
        return ReplaceStatus::not_a_file;
    }
    // As Windows programs do: a read-only file is not written over.
    if (facts.kind == PathKind::regular && facts.read_only) {
        return ReplaceStatus::read_only;
    }
    remove_stale_temps(dir, path);
    NewFile fresh(dir);
    if (!create_beside(dir, path, fresh.name, fresh.temp)) {
        return ReplaceStatus::cannot_create;
    }
    if (facts.kind == PathKind::regular && !platform::keep_attributes(fresh.temp.file, facts)) {
        return ReplaceStatus::cannot_create;
    }
    bool written = false;
    {
        BlockSink sink(fresh.temp.file);
        try {
            written = write_contents(sink) && sink.flush();
        } catch (...) {
            written = false;
        }
    }
    // close_beside comes first in the condition so that it also runs when writing has failed.
    if (!close_beside(fresh.name, fresh.temp) || !written) {
        return ReplaceStatus::write_failed;
    }
    if (platform::rename_replacing(dir, fresh.name, path) != platform::RenameStatus::ok) {
        return ReplaceStatus::cannot_rename;
    }
    // Only after a successful rename; set earlier, a failed rename would leave the new file
    // behind.
    fresh.mark_renamed();
    return ReplaceStatus::ok;
}

bool replace_file(const std::string& path, const std::function<bool(ByteSink&)>& write_contents) {
    return replace_file_status(path, write_contents) == ReplaceStatus::ok;
}

} // namespace ogt::replace
