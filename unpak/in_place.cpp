#include "unpak/in_place.hpp"

#include "common/stdio_file.hpp"
#include "replace/os_files.hpp"

#include <iostream>
#include <limits>

namespace ogt::unpak {

namespace {

constexpr std::size_t COPY_BLOCK = 64 * 1024;

class HandleSink final : public ByteSink {
public:
    explicit HandleSink(const replace::FileHandle& file) : file_(file) {}
    bool write(const std::uint8_t* src, std::size_t n) override {
        return replace::write_all(file_, src, n);
    }

private:
    const replace::FileHandle& file_;
};

// The temporary file while this run holds it: removed again unless it was renamed, and the
// name is removed before the lock is dropped, so no other run can take it over half-done.
class TempGuard {
public:
    explicit TempGuard(replace::LockedTemp& temp) : temp_(temp) {}
    TempGuard(const TempGuard&) = delete;
    TempGuard& operator=(const TempGuard&) = delete;
    ~TempGuard() {
        if (!renamed_) {
            temp_.file.reset();
            std::remove(TEMP_NAME);
        }
        temp_.lock.reset();
    }
    void mark_renamed() { renamed_ = true; }

private:
    replace::LockedTemp& temp_;
    bool renamed_ = false;
};

// Copies `from` into a fresh file beside `target` and renames that over `target`, for a
// target on another file system than the temporary file. On failure the fresh file is gone.
bool copy_over(const std::string& from, const std::string& target) {
    std::string beside;
    replace::LockedTemp temp;
    if (!replace::create_beside(target, beside, temp)) {
        return false;
    }
    replace::FileHandle& file = temp.file;
    bool ok = false;
    if (FilePtr in = open_file(from, "rb")) {
        std::vector<std::uint8_t> block(COPY_BLOCK);
        ok = true;
        for (;;) {
            const std::size_t got = std::fread(block.data(), 1, block.size(), in.get());
            if (got != 0 && !replace::write_all(file, block.data(), got)) {
                ok = false;
                break;
            }
            if (got < block.size()) {
                ok = std::ferror(in.get()) == 0;
                break;
            }
        }
    }
    ok = replace::close_checked(file) && ok;
    ok = ok && replace::rename_replacing(beside, target) == replace::RenameStatus::ok;
    if (!ok) {
        std::remove(beside.c_str());
    }
    return ok;
}

} // namespace

int run_in_place(const InPlaceTexts& texts, const std::vector<std::string>& args, std::ostream& out,
                 const Transform& transform) {
    out << texts.banner;
    if (args.empty()) {
        out << texts.usage;
        return EXIT_USAGE;
    }
    const std::string& filename = args[0];

    FilePtr input = open_file(filename, "rb");
    if (!input) {
        out << "error: can't open " << filename << "\n";
        return EXIT_FAILED;
    }
    out << "filename: " << filename << "\n";
    const std::optional<std::uint64_t> length = measure_length(input.get());
    if (!length) {
        out << "error: can't read " << filename << "\n";
        return EXIT_FAILED;
    }
    // The sizes are 32-bit: a longer file would be read only in part, then replaced.
    if (*length > std::numeric_limits<std::uint32_t>::max()) {
        out << "error: " << filename << " is too large\n";
        return EXIT_FAILED;
    }
    const auto input_length = static_cast<std::uint32_t>(*length);
    out << texts.input_label << ": " << input_length << "\n";

    replace::LockedTemp temp;
    if (replace::open_locked_temp(TEMP_NAME, input.get(), temp) != replace::TempStatus::ok) {
        out << CANT_WRITE_TEMP;
        return EXIT_FAILED;
    }
    TempGuard guard(temp);

    HandleSink sink(temp.file);
    const TransformResult result = transform({filename, input.get(), input_length, sink});
    if (!result.error.empty()) {
        out << result.error;
        return EXIT_FAILED;
    }
    if (!replace::close_checked(temp.file)) {
        out << CANT_WRITE_TEMP;
        return EXIT_FAILED;
    }
    out << texts.result_label << ": " << result.produced << "\n";
    close_file(input);

    // The rename replaces the named file in one step; it is never removed beforehand.
    switch (replace::rename_replacing(TEMP_NAME, filename)) {
    case replace::RenameStatus::ok:
        guard.mark_renamed();
        break;
    case replace::RenameStatus::other_device:
        if (!copy_over(TEMP_NAME, filename)) {
            out << "error: can't replace " << filename << "\n";
            return EXIT_FAILED;
        }
        break;
    case replace::RenameStatus::failed:
        out << "error: can't replace " << filename << "\n";
        return EXIT_FAILED;
    }
    out << "complete.\n";
    return EXIT_COMPLETE;
}

int command_main(int argc, char** argv, Command command) {
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    const int status = command(args, std::cout);
    std::cout.flush();
    return status;
}

} // namespace ogt::unpak
