#include "unpak/pak_command.hpp"

#include "common/byte_stream.hpp"

#include <limits>

namespace ogt::unpak {

namespace {

// Refuses bytes past the 32-bit packed size that the unpacker can count.
class CappedSink final : public ByteSink {
public:
    explicit CappedSink(ByteSink& inner) : inner_(inner) {}
    bool write(const std::uint8_t* src, std::size_t n) override {
        if (n > std::numeric_limits<std::uint32_t>::max() - written_) {
            overflowed_ = true;
            return false;
        }
        written_ += n;
        return inner_.write(src, n);
    }
    bool overflowed() const { return overflowed_; }

private:
    ByteSink& inner_;
    std::uint64_t written_ = 0;
    bool overflowed_ = false;
};

} // namespace

lzss::LzssEncodeOptions pak_options() {
    lzss::LzssEncodeOptions options;
    options.optimal = true;
    options.max_chain = 12; // the benchmark's trade of size against speed
    return options;
}

int run_ormpak(const std::vector<std::string>& args, std::ostream& out) {
    static constexpr InPlaceTexts TEXTS{PAK_BANNER, PAK_USAGE, "filesize_original",
                                        "filesize_compress"};
    return run_in_place(TEXTS, args, out, [](const TransformIo& io) {
        StdioSource source(io.input);
        CappedSink sink(io.temp);
        const lzss::LzssEncodeResult packed = lzss::lzss_encode(source, sink, pak_options());
        TransformResult result{packed.produced, {}};
        if (sink.overflowed()) {
            result.error = "error: " + io.filename + " is too large to pack\n";
        } else if (packed.outcome == lzss::LzssEncodeOutcome::write_failed) {
            result.error = CANT_WRITE_TEMP;
        } else if (packed.outcome == lzss::LzssEncodeOutcome::read_failed ||
                   packed.consumed != io.input_length) {
            // A file that changes length while it is read would be packed in part.
            result.error = "error: can't read " + io.filename + "\n";
        }
        return result;
    });
}

} // namespace ogt::unpak
