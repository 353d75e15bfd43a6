// The MIDI reader and the importer on arbitrary bytes. A refusal names an offset inside the
// file. An accepted file's notes lie in the MIDI ranges, start no later than they end and end
// by the file's end, no more of them than the bytes allow; its notes, tempo changes and time
// signatures, written again as a plain file of our own, read back the same. Imported (the
// byte after the tracks picks the grid, the parts and merge), every part reads back through
// the music macro reader with no remark, ends exactly where the tune ends, and holds the
// notes the report says it holds; written and left-out notes add up to the notes read.
#include "mml/importer.hpp"
#include "mml/macro_reader.hpp"
#include "mml/midi_reader.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <tuple>
#include <variant>
#include <vector>

namespace {

using namespace ogt::mml;
using Bytes = std::vector<std::uint8_t>;

void check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

void be32(Bytes& b, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) {
        b.push_back(static_cast<std::uint8_t>(v >> s));
    }
}

void vlq(Bytes& b, std::uint64_t v) {
    std::array<std::uint8_t, 5> groups{};
    int n = 0;
    do {
        groups[static_cast<std::size_t>(n++)] = static_cast<std::uint8_t>(v & 0x7F);
        v >>= 7;
    } while (v != 0);
    while (n-- > 0) {
        b.push_back(
            static_cast<std::uint8_t>(groups[static_cast<std::size_t>(n)] | (n > 0 ? 0x80 : 0)));
    }
}

// A delta time too long for one event goes through empty text events.
void wait(Bytes& b, std::int64_t& now, std::int64_t tick) {
    constexpr std::int64_t MAX_DELTA = 0x0FFFFFFF;
    while (tick - now > MAX_DELTA) {
        vlq(b, MAX_DELTA);
        b.insert(b.end(), {0xFF, 0x01, 0x00});
        now += MAX_DELTA;
    }
    vlq(b, static_cast<std::uint64_t>(tick - now));
    now = tick;
}

// One event of a track written again: a tempo change, a time signature, a note's start or end.
struct Event {
    std::int64_t tick;
    int order; // at one tick: the meta events, the ends of notes begun before, then the starts
    std::size_t index;
    int kind; // 0 tempo, 1 meter, 2 start, 3 end
};

// The reading as a format 1 file: tempo changes and time signatures in the first track,
// every track's notes with full status bytes, every end of track at the file's end.
Bytes encode(const MidiReading& r) {
    Bytes f{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1};
    const std::size_t tracks = std::max<std::size_t>(r.track_count, 1);
    f.push_back(static_cast<std::uint8_t>(tracks >> 8));
    f.push_back(static_cast<std::uint8_t>(tracks));
    f.push_back(static_cast<std::uint8_t>(r.ticks_per_quarter >> 8));
    f.push_back(static_cast<std::uint8_t>(r.ticks_per_quarter));
    std::vector<std::vector<Event>> events(tracks);
    for (std::size_t i = 0; i < r.tempos.size(); ++i) {
        events[0].push_back({r.tempos[i].tick, 0, i, 0});
    }
    for (std::size_t i = 0; i < r.meters.size(); ++i) {
        events[0].push_back({r.meters[i].tick, 0, i, 1});
    }
    for (std::size_t i = 0; i < r.notes.size(); ++i) {
        const MidiNote& n = r.notes[i];
        events[n.track].push_back({n.start, 2, i, 2});
        // A note of no length ends right after its own start.
        events[n.track].push_back({n.end, n.start == n.end ? 2 : 1, i, 3});
    }
    for (std::vector<Event>& track : events) {
        std::stable_sort(track.begin(), track.end(), [](const Event& a, const Event& b) {
            return std::tie(a.tick, a.order, a.index) < std::tie(b.tick, b.order, b.index);
        });
        Bytes body;
        std::int64_t now = 0;
        for (const Event& e : track) {
            wait(body, now, e.tick);
            if (e.kind == 0) {
                const std::uint32_t us = r.tempos[e.index].micros_per_quarter;
                body.insert(body.end(),
                            {0xFF, 0x51, 0x03, static_cast<std::uint8_t>(us >> 16),
                             static_cast<std::uint8_t>(us >> 8), static_cast<std::uint8_t>(us)});
            } else if (e.kind == 1) {
                const MidiMeter& m = r.meters[e.index];
                body.insert(body.end(),
                            {0xFF, 0x58, 0x04, m.numerator, m.denominator_power, 24, 8});
            } else {
                const MidiNote& n = r.notes[e.index];
                body.push_back(static_cast<std::uint8_t>((e.kind == 2 ? 0x90 : 0x80) | n.channel));
                body.push_back(n.pitch);
                body.push_back(e.kind == 2 ? n.velocity : 0);
            }
        }
        wait(body, now, std::max(now, r.end_tick));
        body.insert(body.end(), {0xFF, 0x2F, 0x00});
        f.insert(f.end(), {'M', 'T', 'r', 'k'});
        be32(f, static_cast<std::uint32_t>(body.size()));
        f.insert(f.end(), body.begin(), body.end());
    }
    return f;
}

void check_reading(const MidiReading& r, std::size_t size) {
    check(r.notes.size() <= size / 3);
    for (std::size_t i = 0; i < r.notes.size(); ++i) {
        const MidiNote& n = r.notes[i];
        check(n.start >= 0 && n.start <= n.end && n.end <= r.end_tick);
        check(n.channel < 16 && n.pitch < 128 && n.velocity >= 1 && n.velocity < 128);
        check(n.track < r.track_count);
        if (i > 0 && r.notes[i - 1].track == n.track) {
            check(r.notes[i - 1].start <= n.start);
        }
    }
    for (std::size_t i = 0; i < r.tempos.size(); ++i) {
        check(r.tempos[i].micros_per_quarter > 0);
        check(i == 0 || r.tempos[i - 1].tick <= r.tempos[i].tick);
    }
    for (std::size_t i = 0; i < r.meters.size(); ++i) {
        check(r.meters[i].numerator > 0);
        check(i == 0 || r.meters[i - 1].tick <= r.meters[i].tick);
    }
}

void check_same(const MidiReading& a, const MidiReading& b) {
    check(a.ticks_per_quarter == b.ticks_per_quarter && a.end_tick == b.end_tick);
    check(a.tempos == b.tempos && a.meters == b.meters);
    // The same notes of each track, in the same order.
    check(a.notes.size() == b.notes.size());
    auto sorted = [](std::vector<MidiNote> v) {
        std::stable_sort(v.begin(), v.end(), [](const MidiNote& x, const MidiNote& y) {
            return std::tie(x.track, x.start) < std::tie(y.track, y.start);
        });
        return v;
    };
    check(sorted(a.notes) == sorted(b.notes));
}

struct Count final : NoteSink {
    std::size_t notes = 0;
    void note(const NoteEvent&) override { ++notes; }
};

void check_import(const MidiReading& r, std::uint8_t pick) {
    static constexpr std::array<int, 4> grids{DEFAULT_GRID, 48, MAX_GRID, 7};
    ImportOptions o;
    o.grid = grids[pick % 4];
    o.parts = 1 + (pick >> 2) % 8;
    o.merge = (pick & 0x80) != 0;
    o.max_part_length = 1 << 12;
    const auto result = import_midi(r, o);
    if (const auto* e = std::get_if<ImportError>(&result)) {
        check(e->part >= 1 && e->part <= o.parts && !e->message.empty());
        return;
    }
    const Imported& imported = std::get<Imported>(result);
    const ImportReport& report = imported.report;
    check(report.written + report.left_out.size() == r.notes.size());
    check(report.parts.size() <= o.parts);
    // Steps of the grid to the reader's ticks, exact when the grid divides a whole note.
    const bool exact = TICKS_PER_WHOLE % o.grid == 0;
    const std::int64_t end = report.end_step * TICKS_PER_WHOLE / o.grid;
    for (std::size_t n = 0; n < PART_COUNT; ++n) {
        const std::string& part = imported.parts[n];
        if (n >= report.parts.size()) {
            check(part.empty());
            continue;
        }
        check(part.size() <= o.max_part_length);
        Count count;
        const PartReading reading = read_part(part, n + 1, count);
        check(reading.remarks.empty());
        check(count.notes == report.parts[n].notes && part.size() == report.parts[n].bytes);
        check(!exact || reading.end_tick == end);
    }
    // An import that consumes a copy of the reading writes the same parts and names the same
    // notes left out, from what the copy keeps.
    MidiReading copy = r;
    const auto consumed = import_midi_releasing(copy, o);
    check(std::holds_alternative<Imported>(consumed));
    const Imported& same = std::get<Imported>(consumed);
    check(same.parts == imported.parts && same.report.left_out.size() == report.left_out.size());
    const NotePlaces kept(r);
    const NotePlaces left(copy);
    for (std::size_t i = 0; i < report.left_out.size(); ++i) {
        check(left(same.report.left_out[i]) == kept(report.left_out[i]));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    const auto result = read_midi(bytes);
    if (const auto* e = std::get_if<MidiError>(&result)) {
        check(e->offset <= size && !e->message.empty());
        return 0;
    }
    const MidiReading& r = std::get<MidiReading>(result);
    check_reading(r, size);
    if (!r.smpte) {
        const auto back = read_midi(encode(r));
        check(std::holds_alternative<MidiReading>(back));
        check_same(r, std::get<MidiReading>(back));
    }
    check_import(r, size == 0 ? 0 : data[size - 1]);
    return 0;
}
