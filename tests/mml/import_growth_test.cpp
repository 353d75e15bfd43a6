// What an import allocates grows with the notes of the file, whatever their shape: many
// channels of one note each, or many tracks joined with --merge. Counted by this executable's
// own operator new (the bytes asked for in all, freed or not), so the figures do not depend
// on the machine's speed or load. Under ThreadSanitizer, whose runtime brings an operator new
// of its own, nothing is counted: there the imports run for their threads alone.
#include "mml/importer.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <variant>

#if defined(__SANITIZE_THREAD__)
#define OGT_COUNT_ALLOCATIONS 0
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define OGT_COUNT_ALLOCATIONS 0
#endif
#endif
#ifndef OGT_COUNT_ALLOCATIONS
#define OGT_COUNT_ALLOCATIONS 1
#endif

namespace {
std::atomic<std::size_t> allocated{0};

[[maybe_unused]] void* counted(std::size_t n) noexcept {
    allocated.fetch_add(n, std::memory_order_relaxed);
    return std::malloc(n == 0 ? 1 : n);
}
} // namespace

#if OGT_COUNT_ALLOCATIONS
// Every form of the plain operator new and delete, so that none of them pairs with a
// sanitizer's own.
void* operator new(std::size_t n) {
    if (void* p = counted(n)) {
        return p;
    }
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
    return operator new(n);
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    return counted(n);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    return counted(n);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
#endif

namespace {

using namespace ogt::mml;

// Bytes the import allocates for each note of `midi`. Today's import asks for a few hundred;
// a table per channel, or notes copied once for each group, come to thousands at these sizes
// and grow with them.
double allocated_per_note(const MidiReading& midi, const ImportOptions& options) {
    const std::size_t before = allocated.load();
    const auto imported = import_midi(midi, options);
    const std::size_t bytes = allocated.load() - before;
    EXPECT_TRUE(std::holds_alternative<Imported>(imported));
    return static_cast<double>(bytes) / static_cast<double>(midi.notes.size());
}

// `tracks` tracks with a note on each of `channels` channels; each track's notes `stagger`
// ticks after the last track's, a quarter note long (96 ticks).
MidiReading one_note_groups(std::size_t tracks, std::uint8_t channels, std::int64_t stagger) {
    MidiReading m;
    m.format = 1;
    m.ticks_per_quarter = 96;
    m.track_count = tracks;
    for (std::size_t t = 0; t < tracks; ++t) {
        const std::int64_t at = static_cast<std::int64_t>(t) * stagger;
        for (std::uint8_t c = 0; c < channels; ++c) {
            m.notes.push_back(MidiNote{at, at + 96, static_cast<std::uint16_t>(t), c,
                                       static_cast<std::uint8_t>(40 + (t * 7 + c * 5) % 48), 100});
        }
        m.end_tick = std::max(m.end_tick, at + 96);
    }
    return m;
}

// A channel of a track with one note holds a few bytes for it, not a table for a drum
// channel it is not, nor room for voices it does not have.
TEST(ImportGrowth, ManyChannelsOfOneNoteEach) {
    const MidiReading m = one_note_groups(4096, 16, 0);
    const double per_note = allocated_per_note(m, ImportOptions{});
    EXPECT_LT(per_note, 512) << "bytes allocated a note";
}

// Merge: each group without a part joins one of the eight with parts, all of them in one
// pass, not by copying the notes joined so far once for every group that joins.
TEST(ImportGrowth, MergeOfManyTracks) {
    const MidiReading m = one_note_groups(8192, 1, 12);
    ImportOptions merge;
    merge.merge = true;
    const double merged = allocated_per_note(m, merge);
    const double plain = allocated_per_note(m, ImportOptions{});
    EXPECT_LT(merged, 1024) << "bytes allocated a note with merge";
    EXPECT_LT(plain, 512) << "bytes allocated a note";
}

} // namespace
