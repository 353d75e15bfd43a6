// Slot archive writer benchmark. Builds a 28-byte-slot archive of 255 members of 100 bytes in
// memory and times, as medians over many rounds, the three paths an `ogt replace` run takes:
// every member put back unchanged (a round trip that writes nothing), every member replaced in
// place by one of the same length, and every member replaced by a longer one, so that all 255
// move behind the end. Each figure covers the listing, the plan and writing the new archive's
// bytes (target: under 5 ms each, far below the file system's part of a run).
// Usage: slot_writer_bench [rounds]   (default 200)
#include "bench/support/bench_support.hpp"
#include "common/little_endian.hpp"
#include "slot/slot_writer.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace ogt::slot;
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t MEMBER_LENGTH = 100;

Bytes full_archive() {
    Bytes a(SLOT_COUNT * LAYOUT_28.slot_size, 0);
    for (std::size_t i = 0; i < SLOT_COUNT; ++i) {
        const std::size_t at = i * LAYOUT_28.slot_size;
        char name[16];
        std::snprintf(name, sizeof name, "M%03zu.DAT", i + 1);
        std::copy(name, name + std::char_traits<char>::length(name), a.begin() + at);
    }
    std::size_t offset = a.size(); // the members follow the directory, one after another
    for (std::size_t i = 0; i < SLOT_COUNT; ++i) {
        const std::size_t at = i * LAYOUT_28.slot_size;
        ogt::write_le16(a, at + 20, static_cast<std::uint16_t>(MEMBER_LENGTH + 1));
        ogt::write_le16(a, at + 24, static_cast<std::uint16_t>(offset));
        offset += MEMBER_LENGTH;
    }
    for (std::size_t i = 0; i < SLOT_COUNT * MEMBER_LENGTH; ++i) {
        a.push_back(static_cast<std::uint8_t>(i * 7));
    }
    return a;
}

std::vector<SlotReplacement> replacements(const Bytes& archive, std::size_t length, bool same) {
    std::vector<SlotReplacement> out;
    const std::size_t data = SLOT_COUNT * LAYOUT_28.slot_size;
    for (std::size_t i = 0; i < SLOT_COUNT; ++i) {
        Bytes b(length, static_cast<std::uint8_t>(i));
        if (same) {
            b.assign(archive.begin() + static_cast<long>(data + i * MEMBER_LENGTH),
                     archive.begin() + static_cast<long>(data + (i + 1) * MEMBER_LENGTH));
        }
        out.push_back({i + 1, std::move(b)});
    }
    return out;
}

double median_ms(const Bytes& archive, const std::vector<SlotReplacement>& reps, int rounds,
                 std::size_t& out_size) {
    std::vector<double> ms;
    for (int r = 0; r < rounds; ++r) {
        std::vector<SlotReplacement> copy = reps; // the command reads them anew each run
        const auto start = ogt::bench::Clock::now();
        const SlotListing listing = list_slot_members(LAYOUT_28, archive);
        auto planned = plan_slot_archive(LAYOUT_28, archive, std::move(copy));
        const SlotPlan* plan = std::get_if<SlotPlan>(&planned);
        if (plan == nullptr || listing.members.size() != SLOT_COUNT) {
            std::fprintf(stderr, "slot_writer_bench: the plan was refused\n");
            std::exit(1);
        }
        out_size = slot_archive_bytes(*plan).size();
        ms.push_back(ogt::bench::seconds_since(start) * 1000.0);
    }
    return ogt::bench::median(ms);
}

} // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    const Bytes archive = full_archive();
    std::printf("archive: %zu bytes, %zu members of %zu bytes, 28-byte slots\n", archive.size(),
                SLOT_COUNT, MEMBER_LENGTH);
    struct Path {
        const char* what;
        std::size_t length;
        bool same;
    };
    for (const Path& path :
         {Path{"all the same", MEMBER_LENGTH, true}, Path{"all in place", MEMBER_LENGTH, false},
          Path{"all moved", 120, false}}) {
        std::size_t size = 0;
        const double ms =
            median_ms(archive, replacements(archive, path.length, path.same), rounds, size);
        std::printf("%-13s %8.3f ms median (target < 5 ms), new archive %zu bytes\n", path.what, ms,
                    size);
    }
    return 0;
}
