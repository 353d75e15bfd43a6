/*
 * Looks for a pickup by trial: find_pickup shifts the first meter's bar lines by one beat after
 * another, counts the notes each shift leaves across a line, and keeps the best shift if it
 * clearly beats no shift. It only reads the MidiReading, while set_pickup rewrites its meters.
 * Both take meters to be in tick order. Search before setting, since afterwards the first meter is
 * the pickup itself.
 */
#include "mml/midi_pickup.hpp"

#include <algorithm>
#include <numeric>

namespace ogt::mml {

namespace {

constexpr int MAX_POWER = 16;

// Notes that cross a bar line when the bars of `bar` ticks start at `offset`, among the notes
// that start before `until`.
std::size_t crossings(const MidiReading& midi, std::int64_t bar, std::int64_t offset,
                      std::int64_t until) {
    std::size_t n = 0;
    // Rounds down for ticks before the offset too: with bar 1920 and offset 480, tick 0 gives bar
    // -1, where plain division would give 0 and merge the pickup with the first full bar.
    const auto bar_of = [&](std::int64_t tick) {
        const std::int64_t t = tick - offset;
        return t >= 0 ? t / bar : -1 - (-t - 1) / bar;
    };
    for (const MidiNote& note : midi.notes) {
        if (note.channel == MIDI_DRUM_CHANNEL || note.start >= until || note.end <= note.start) {
            continue;
        }
        // The end is exclusive, so a note ending exactly on a bar line does not cross it.
        if (bar_of(note.start) != bar_of(note.end - 1)) {
            ++n;
        }
    }
    return n;
}

} // namespace

std::optional<std::int64_t> find_pickup(const MidiReading& midi) {
    if (midi.meters.empty() || midi.meters.front().tick != 0 ||
        midi.meters.front().denominator_power > MAX_POWER || midi.ticks_per_quarter <= 0) {
        return std::nullopt;
    }
    const MidiMeter& m = midi.meters.front();
    const std::int64_t whole = 4 * std::int64_t{midi.ticks_per_quarter};
    const std::int64_t beat_den = std::int64_t{1} << m.denominator_power;
    // A beat must be a whole number of ticks, and a one-beat bar leaves no shift to try.
    if (whole % beat_den != 0 || m.numerator < 2) {
        return std::nullopt;
    }
    const std::int64_t beat = whole / beat_den;
    const std::int64_t bar = beat * m.numerator;
    // The first meter's stretch of the tune, and a first note inside the first bar.
    const std::int64_t until = midi.meters.size() > 1 ? midi.meters[1].tick : midi.end_tick + 1;
    std::int64_t first = until;
    for (const MidiNote& note : midi.notes) {
        if (note.channel != MIDI_DRUM_CHANNEL) {
            first = std::min(first, note.start);
        }
    }
    if (first >= bar) {
        return std::nullopt;
    }
    const std::size_t plain = crossings(midi, bar, 0, until);
    std::optional<std::int64_t> best;
    std::size_t fewest = plain;
    for (int k = 1; k < m.numerator; ++k) {
        const std::int64_t offset = beat * k;
        if (offset <= first) {
            continue; // a pickup holds the first note
        }
        const std::size_t c = crossings(midi, bar, offset, until);
        // Strictly fewer, so a tie keeps the shorter pickup.
        if (c < fewest) {
            fewest = c;
            best = offset;
        }
    }
    // Only a clear gain counts: half the crossings or fewer, and at least two fewer.
    if (!best || fewest * 2 > plain || plain - fewest < 2) {
        return std::nullopt;
    }
    return best;
}

bool set_pickup(MidiReading& midi, std::int64_t ticks) {
    if (midi.meters.empty() || ticks <= 0) {
        return false;
    }
    // At 480 ticks per quarter, 720 ticks reduce to 3/8 and pass; 320 give 1/6, which no power of
    // two matches.
    std::int64_t num = ticks;
    std::int64_t den = 4 * std::int64_t{midi.ticks_per_quarter};
    const std::int64_t g = std::gcd(num, den);
    num /= g;
    den /= g;
    int power = 0;
    while ((std::int64_t{1} << power) < den && power <= MAX_POWER) {
        ++power;
    }
    if (num > 255 || (std::int64_t{1} << power) != den) {
        return false;
    }
    // Copied before the front entry is overwritten, to be put back at the pickup's end.
    MidiMeter first = midi.meters.front();
    if (midi.meters.size() > 1 && midi.meters[1].tick <= ticks) {
        return false;
    }
    midi.meters.front() =
        MidiMeter{0, static_cast<std::uint8_t>(num), static_cast<std::uint8_t>(power)};
    first.tick = ticks;
    midi.meters.insert(midi.meters.begin() + 1, first);
    return true;
}

} // namespace ogt::mml
