// The MusicXML reader and the importer on arbitrary bytes. A refusal is one line. An accepted
// score's notes lie in the MIDI ranges, on its tracks, start no later than they end and end
// by the reading's end, no more of them than the reader's bound; the measures played, as runs,
// add up to their count; tempo changes and time signatures come in time order. Imported (the
// last byte picks the grid and the parts), every part reads back through the music macro
// reader with no remark and holds the notes the report says it holds; written and left-out
// notes add up to the notes read.
#include "mml/importer.hpp"
#include "mml/macro_reader.hpp"
#include "mml/musicxml_reader.hpp"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <variant>

namespace {

using namespace ogt::mml;

void check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

struct Count final : NoteSink {
    std::size_t notes = 0;
    void note(const NoteEvent&) override { ++notes; }
};

void check_reading(const MusicXmlReading& x) {
    const MidiReading& r = x.midi;
    check(r.ticks_per_quarter > 0 && r.track_count == x.parts.size());
    check(r.notes.size() <= MAX_MUSICXML_NOTES && x.played_measures <= MAX_PLAYED_MEASURES);
    std::size_t played = 0;
    for (const auto& [first, last] : x.played) {
        check(first >= 1 && first <= last && last <= x.measures);
        played += last - first + 1;
    }
    check(played == x.played_measures);
    for (std::size_t i = 0; i < r.notes.size(); ++i) {
        const MidiNote& n = r.notes[i];
        check(n.start >= 0 && n.start <= n.end && n.end <= r.end_tick);
        check(n.channel < 16 && n.pitch < 128 && n.velocity >= 1 && n.velocity < 128);
        check(n.track < r.track_count);
        check((n.channel == MIDI_DRUM_CHANNEL) == x.parts[n.track].percussion);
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
        check(i == 0 || r.meters[i - 1].tick < r.meters[i].tick);
    }
}

void check_import(const MidiReading& r, std::uint8_t pick) {
    static constexpr std::array<int, 4> grids{DEFAULT_GRID, 48, MAX_GRID, 7};
    ImportOptions o;
    o.grid = grids[pick % 4];
    o.parts = 1 + (pick >> 2) % 8;
    o.max_part_length = 1 << 12;
    const auto result = import_midi(r, o);
    if (const auto* e = std::get_if<ImportError>(&result)) {
        check(e->part >= 1 && e->part <= o.parts && !e->message.empty() && !e->what.empty());
        return;
    }
    const Imported& imported = std::get<Imported>(result);
    const ImportReport& report = imported.report;
    check(report.written + report.left_out.size() == r.notes.size());
    check(report.parts.size() <= o.parts);
    for (std::size_t n = 0; n < report.parts.size(); ++n) {
        Count count;
        const PartReading reading = read_part(imported.parts[n], n + 1, count);
        check(reading.remarks.empty());
        check(count.notes == report.parts[n].notes);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    const auto result = read_musicxml(bytes);
    if (const auto* e = std::get_if<MusicXmlError>(&result)) {
        check(!e->message.empty() && e->message.find('\n') == std::string::npos);
        return 0;
    }
    const MusicXmlReading& x = std::get<MusicXmlReading>(result);
    check_reading(x);
    // Long plays are imported elsewhere; the fuzzer's time goes to the reading.
    if (x.midi.notes.size() <= 4096) {
        check_import(x.midi, size == 0 ? 0 : data[size - 1]);
    }
    return 0;
}
