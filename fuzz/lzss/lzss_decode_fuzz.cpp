// Decodes arbitrary bytes as a packed stream and compares the block decoder with a plain ring
// decoder: the same bytes, the same outcome, and a produced count equal to the bytes the sink
// took. Three runs per input: the whole input as the stream, a packed size beyond the input
// (the input ends early), and a sink that refuses bytes past a limit.
#include "tests/lzss/reference_decoder.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>

using namespace ogt;
using lzss::LzssOutcome;

namespace {

void check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

// Takes whole writes while they fit under `limit` bytes, refuses every write from the first
// one that does not.
class LimitedSink final : public ByteSink {
public:
    LimitedSink(std::vector<std::uint8_t>& out, std::size_t limit) : out_(out), limit_(limit) {}
    bool write(const std::uint8_t* src, std::size_t n) override {
        if (refused_ || out_.size() + n > limit_) {
            refused_ = true;
            return false;
        }
        out_.insert(out_.end(), src, src + n);
        return true;
    }

private:
    std::vector<std::uint8_t>& out_;
    std::size_t limit_;
    bool refused_ = false;
};

bool is_prefix(const std::vector<std::uint8_t>& part, const std::vector<std::uint8_t>& whole) {
    return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

void decode_whole(const std::uint8_t* data, std::size_t size) {
    const auto packed = static_cast<std::uint32_t>(size);
    const test::ReferenceResult want = test::reference_decode(data, size, packed);
    check(want.outcome != LzssOutcome::read_failed);

    std::vector<std::uint8_t> got;
    VectorSink sink(got);
    MemorySource source({data, size});
    const lzss::LzssResult r = lzss::lzss_decode(source, packed, sink);
    check(r.outcome == want.outcome);
    check(r.produced == got.size());
    check(got == want.out);
    // The stream is read up to the packed size and never beyond; a damaged stream stops at
    // the reference's first byte, which need not be taken.
    check(source.position() == size ||
          (r.outcome == LzssOutcome::damaged && source.position() + 1 >= size));
}

void decode_cut_short(const std::uint8_t* data, std::size_t size) {
    // Two or more missing bytes: the decoder needs a byte it cannot get before the packed size
    // could declare a reference damaged.
    const auto packed = static_cast<std::uint32_t>(size + 2 + size % 5);
    const test::ReferenceResult want = test::reference_decode(data, size, packed);
    check(want.outcome == LzssOutcome::read_failed);

    std::vector<std::uint8_t> got;
    VectorSink sink(got);
    MemorySource source({data, size});
    const lzss::LzssResult r = lzss::lzss_decode(source, packed, sink);
    check(r.outcome == LzssOutcome::read_failed);
    check(r.produced == got.size());
    check(got == want.out);
}

void decode_into_full_sink(const std::uint8_t* data, std::size_t size) {
    const auto packed = static_cast<std::uint32_t>(size);
    const test::ReferenceResult want = test::reference_decode(data, size, packed);
    const std::size_t limit = want.out.size() / 2;

    std::vector<std::uint8_t> got;
    LimitedSink sink(got, limit);
    MemorySource source({data, size});
    const lzss::LzssResult r = lzss::lzss_decode(source, packed, sink);
    check(r.produced == got.size());
    check(is_prefix(got, want.out));
    if (want.out.size() <= limit) {
        check(r.outcome == want.outcome);
        check(got == want.out);
    } else {
        // Bytes were lost, so the run must not look like a success.
        check(r.outcome == LzssOutcome::write_failed ||
              (r.outcome == LzssOutcome::damaged && want.outcome == LzssOutcome::damaged));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    decode_whole(data, size);
    decode_cut_short(data, size);
    decode_into_full_sink(data, size);
    return 0;
}
