#include "replace/in_place_replacement.hpp"

#include "platform/stdio_file.hpp"
#include "replace/new_file.hpp"

#include <vector>

namespace ogt::replace {

namespace {

constexpr std::size_t COPY_BLOCK = 64 * 1024;

// Copies `from` into a fresh file beside `target` that carries `facts`, and renames that over
// `target`. On failure the fresh file is gone.
bool copy_over(const std::string& from, const std::string& target,
               const platform::PathFacts& facts) {
    std::string beside;
    platform::LockedTemp temp;
    if (!create_beside(target, beside, temp)) {
        return false;
    }
    bool ok = platform::keep_attributes(temp.file, facts);
    if (platform::FilePtr in = platform::open_file(from, "rb"); ok && in) {
        std::vector<std::uint8_t> block(COPY_BLOCK);
        for (;;) {
            const std::size_t got = std::fread(block.data(), 1, block.size(), in.get());
            if (got != 0 && !platform::write_all(temp.file, block.data(), got)) {
                ok = false;
                break;
            }
            if (got < block.size()) {
                ok = std::ferror(in.get()) == 0;
                break;
            }
        }
    } else {
        ok = false;
    }
    ok = close_beside(beside, temp) && ok;
    ok = ok && platform::rename_replacing(beside, target) == platform::RenameStatus::ok;
    if (!ok) {
        platform::remove_name(beside);
    }
    return ok;
}

} // namespace

InPlaceReplacement::~InPlaceReplacement() {
    // The name is removed before the lock is dropped, so no other run takes it over half-done.
    if (held_ && !done_) {
        temp_.file.reset();
        platform::remove_name(temp_name_);
    }
    temp_.lock.reset();
}

InPlaceStatus InPlaceReplacement::open(const std::string& temp_name, const std::string& target,
                                       std::FILE* input) {
    const std::optional<std::string> replaced = platform::final_link_target(target);
    if (!replaced) {
        return InPlaceStatus::cannot_resolve;
    }
    facts_ = platform::inspect_path(*replaced);
    if (facts_.kind == platform::PathKind::regular && facts_.read_only) {
        return InPlaceStatus::read_only;
    }
    if (platform::open_locked_temp(temp_name, input, temp_) != platform::TempStatus::ok) {
        return InPlaceStatus::cannot_create_temp;
    }
    temp_name_ = temp_name;
    replaced_ = *replaced;
    held_ = true;
    // The new contents are as closed to others as the old ones from their first byte on.
    if (facts_.kind != platform::PathKind::regular ||
        !platform::keep_attributes(temp_.file, facts_)) {
        return InPlaceStatus::cannot_create_temp;
    }
    return InPlaceStatus::ok;
}

InPlaceStatus InPlaceReplacement::close() {
    return platform::close_checked(temp_.file) ? InPlaceStatus::ok : InPlaceStatus::write_failed;
}

InPlaceStatus InPlaceReplacement::commit() {
    remove_stale_temps(replaced_);
    // The rename replaces the named file in one step; it is never removed beforehand.
    switch (platform::rename_replacing(temp_name_, replaced_)) {
    case platform::RenameStatus::ok:
        done_ = true;
        return InPlaceStatus::ok;
    case platform::RenameStatus::other_device:
        return copy_over(temp_name_, replaced_, facts_) ? InPlaceStatus::ok
                                                        : InPlaceStatus::cannot_replace;
    case platform::RenameStatus::failed:
        break;
    }
    return InPlaceStatus::cannot_replace;
}

} // namespace ogt::replace
