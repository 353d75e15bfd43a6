// A pickup bar found from the notes of a MIDI file that marks none: where the first notes
// lie before the bar line the rest keep to, and where nothing shows one.
#include "mml/midi_pickup.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

using namespace ogt::mml;

constexpr std::int64_t Q = 96;

// A tune in 3/4 of a first note, then bars of dotted half notes from `from` on.
MidiReading tune(std::int64_t first_length, std::int64_t from, int bars, bool meter = true) {
    MidiReading r;
    r.ticks_per_quarter = static_cast<int>(Q);
    r.track_count = 1;
    if (meter) {
        r.meters.push_back(MidiMeter{0, 3, 2});
    }
    r.notes.push_back(MidiNote{0, first_length, 0, 0, 67, 80});
    for (int b = 0; b < bars; ++b) {
        const std::int64_t at = from + b * 3 * Q;
        r.notes.push_back(MidiNote{at, at + 3 * Q, 0, 0, 72, 80});
    }
    r.end_tick = r.notes.back().end;
    return r;
}

TEST(MidiPickup, FoundWhereTheNotesShowOne) {
    const struct {
        const char* name;
        MidiReading midi;
        std::optional<std::int64_t> pickup;
    } cases[] = {
        {"a quarter before bars of dotted halves", tune(Q, Q, 4), Q},
        {"two quarters before them", tune(2 * Q, 2 * Q, 4), 2 * Q},
        {"bars from the start", tune(3 * Q, 3 * Q, 4), std::nullopt},
        {"one bar too few to tell", tune(Q, Q, 1), std::nullopt},
        {"no time signature", tune(Q, Q, 4, false), std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(find_pickup(c.midi), c.pickup) << c.name;
    }
    // The drum channel keeps no bars: its notes count for nothing.
    MidiReading drums = tune(Q, Q, 4);
    for (MidiNote& n : drums.notes) {
        n.channel = MIDI_DRUM_CHANNEL;
    }
    EXPECT_EQ(find_pickup(drums), std::nullopt);
}

TEST(MidiPickup, ThePickupAsABarOfItsOwn) {
    MidiReading r = tune(Q, Q, 4);
    ASSERT_TRUE(set_pickup(r, Q));
    EXPECT_EQ(r.meters, (std::vector<MidiMeter>{{0, 1, 2}, {Q, 3, 2}}));
    // A length no time signature has (a third of a quarter) changes nothing.
    MidiReading odd = tune(Q, Q, 4);
    EXPECT_FALSE(set_pickup(odd, Q / 3));
    EXPECT_EQ(odd.meters, (std::vector<MidiMeter>{{0, 3, 2}}));
}

} // namespace
