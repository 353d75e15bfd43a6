// What an import allocates grows with the notes of the file, whatever their shape: many
// channels of one note each, many tracks joined with --merge, or a tune whose every note finds
// a part. Counted by this executable's own operator new (the bytes asked for in all, freed or
// not, and the most held at once), so the figures do not depend on the machine's speed or load.
// Under ThreadSanitizer, whose runtime brings an operator new of its own, nothing is counted: there
// the imports run for their threads alone.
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
std::atomic<std::size_t> held{0};
std::atomic<std::size_t> most_held{0};

// Each block starts with its size, so that a delete knows what it gives back; sixteen bytes
// keep the block aligned for any type.
constexpr std::size_t HEADER = 16;

[[maybe_unused]] void* counted(std::size_t n) noexcept {
    auto* base = static_cast<unsigned char*>(std::malloc(HEADER + n));
    if (base == nullptr) {
        return nullptr;
    }
    *reinterpret_cast<std::size_t*>(base) = n;
    allocated.fetch_add(n, std::memory_order_relaxed);
    const std::size_t now = held.fetch_add(n, std::memory_order_relaxed) + n;
    std::size_t most = most_held.load(std::memory_order_relaxed);
    while (now > most && !most_held.compare_exchange_weak(most, now, std::memory_order_relaxed)) {
    }
    return base + HEADER;
}

[[maybe_unused]] void released(void* p) noexcept {
    if (p == nullptr) {
        return;
    }
    auto* base = static_cast<unsigned char*>(p) - HEADER;
    held.fetch_sub(*reinterpret_cast<std::size_t*>(base), std::memory_order_relaxed);
    std::free(base);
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
    released(p);
}
void operator delete[](void* p) noexcept {
    released(p);
}
void operator delete(void* p, std::size_t) noexcept {
    released(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    released(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    released(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    released(p);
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

// The most bytes the import holds at once, beyond what the reading holds, for each note.
double held_per_note(const MidiReading& midi, const ImportOptions& options) {
    const std::size_t before = held.load();
    most_held.store(before);
    const auto imported = import_midi(midi, options);
    const std::size_t most = most_held.load() - before;
    EXPECT_TRUE(std::holds_alternative<Imported>(imported));
    return static_cast<double>(most) / static_cast<double>(midi.notes.size());
}

// The most bytes an import that consumes `midi` holds at once, the reading's notes counted,
// for each note.
double held_with_reading_per_note(MidiReading midi, const ImportOptions& options) {
    const std::size_t notes = midi.notes.size();
    const std::size_t now = held.load();
    const std::size_t before = now - midi.notes.capacity() * sizeof(MidiNote);
    most_held.store(now);
    const auto imported = import_midi_releasing(midi, options);
    const std::size_t most = most_held.load() - before;
    EXPECT_TRUE(std::holds_alternative<Imported>(imported));
    return static_cast<double>(most) / static_cast<double>(notes);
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

// A tune whose every note finds a part: eight tracks of a melody each, a note at a time. Beside
// the reading, the import holds each note on the grid (16 bytes), its voice (4) until it is
// placed, its spelling (6) and its text while its part is written; not the index of its note
// in the reading, nor the list of notes by group, nor its place in its voice when the voice
// takes every note of its group. An import that consumes the reading holds the notes as read
// and on the grid both (32 bytes) only while they are rounded, and then the grid notes alone.
TEST(ImportGrowth, EveryNoteFindsAPart) {
    constexpr std::size_t TRACKS = 8;
    constexpr std::int64_t NOTES = 20'000;
    MidiReading m;
    m.format = 1;
    m.ticks_per_quarter = 96;
    m.track_count = TRACKS;
    for (std::size_t t = 0; t < TRACKS; ++t) {
        for (std::int64_t k = 0; k < NOTES; ++k) {
            m.notes.push_back(MidiNote{k * 48, k * 48 + 48, static_cast<std::uint16_t>(t),
                                       static_cast<std::uint8_t>(t),
                                       static_cast<std::uint8_t>(40 + t * 5 + (k * 7) % 24),
                                       static_cast<std::uint8_t>(60 + k % 60)});
        }
    }
    m.end_tick = NOTES * 48;
    const double per_note = held_per_note(m, ImportOptions{});
    const double with_reading = held_with_reading_per_note(m, ImportOptions{});
    EXPECT_LT(per_note, 28) << "bytes held at once a note";
    EXPECT_LT(with_reading, 34) << "bytes held at once a note, the reading's counted";
}

} // namespace
