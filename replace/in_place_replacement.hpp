#pragma once
// The replacement procedure of the in-place commands: the new contents of a named file go to a
// locked temporary file of a fixed name, and only once that is complete and closed does it take the
// named file's place in one step. A link keeps standing: the file it leads to is replaced.
#include "common/byte_stream.hpp"
#include "platform/files.hpp"

#include <cstdio>
#include <string>

namespace ogt::replace {

enum class InPlaceStatus {
    ok,
    cannot_create_temp, // the temporary file cannot be made, is in use or is the named file
    cannot_resolve,     // the named file's chain of links is broken
    write_failed,       // the temporary file refused bytes or its closing failed
    cannot_replace,     // the complete temporary file could not take the named file's place
    read_only,          // the named file has the read-only attribute (Windows): not replaced
};

class InPlaceReplacement {
public:
    InPlaceReplacement() = default;
    InPlaceReplacement(const InPlaceReplacement&) = delete;
    InPlaceReplacement& operator=(const InPlaceReplacement&) = delete;
    // Removes the temporary file unless it took the named file's place.
    ~InPlaceReplacement();

    // Opens `temp_name` (emptied and locked; see platform::open_locked_temp) for the new
    // contents of `target`, which `input` reads, and gives it the permission bits (on Windows
    // the attributes) and, where the system allows, the owner of the file that `target`
    // finally names. A file with the read-only attribute is refused before anything is made.
    InPlaceStatus open(const std::string& temp_name, const std::string& target, std::FILE* input);

    // Appends to the temporary file.
    ByteSink& sink() { return sink_; }

    // Closes the temporary file, checked.
    InPlaceStatus close();

    // Puts the closed temporary file in the place of the file that `target` names: one rename,
    // or, where the two lie on different file systems, a copy beside that file renamed over it.
    // On failure that file is as it was and no file of this procedure is left.
    InPlaceStatus commit();

private:
    class HandleSink final : public ByteSink {
    public:
        explicit HandleSink(const platform::FileHandle& file) : file_(file) {}
        bool write(const std::uint8_t* src, std::size_t n) override {
            return platform::write_all(file_, src, n);
        }

    private:
        const platform::FileHandle& file_;
    };

    std::string temp_name_;
    std::string replaced_; // the end of target's chain of links
    platform::PathFacts facts_;
    platform::LockedTemp temp_;
    HandleSink sink_{temp_.file};
    bool held_ = false;
    bool done_ = false;
};

} // namespace ogt::replace
