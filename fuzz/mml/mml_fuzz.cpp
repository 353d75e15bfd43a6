// The music macro reader, the MIDI writer and the roll on arbitrary text. The first byte
// tells into how many parts (1 to 8) the rest is cut, in equal pieces. Checked on every input:
// each note is inside the MIDI ranges and lasts a tick or more, no key of a part sounds twice
// at once, the tempo changes start at tick 0 in rising ticks within 4 to 1000 and never
// repeat the tempo in force; the MIDI file written from the note events and the one written
// straight from the text are the same bytes (also with every piece laid out again), its chunks
// add up to the file and its tracks hold one note-on and one note end per note; the roll has
// one rectangle per note, the same whether drawn from the events or straight from the text,
// or is refused as too large.
#include "mml/macro_reader.hpp"
#include "mml/midi_writer.hpp"
#include "mml/piano_roll.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using namespace ogt::mml;

void check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

std::uint32_t be32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 |
           std::uint32_t{b[at + 2]} << 8 | std::uint32_t{b[at + 3]};
}

// Walks the file's chunks and events; gives the count of note-ons that start a note and of
// those that end one.
std::pair<std::size_t, std::size_t> count_notes(const std::vector<std::uint8_t>& midi) {
    std::size_t starts = 0;
    std::size_t ends = 0;
    std::size_t at = 0;
    while (at < midi.size()) {
        check(at + 8 <= midi.size());
        const std::size_t length = be32(midi, at + 4);
        const std::size_t end = at + 8 + length;
        check(end <= midi.size());
        if (std::string_view(reinterpret_cast<const char*>(&midi[at]), 4) == "MTrk") {
            std::size_t i = at + 8;
            std::uint8_t running = 0;
            bool ended = false;
            while (i < end) {
                check(!ended);
                for (int n = 0; midi[i] & 0x80; ++n, ++i) {
                    check(n < 3 && i + 1 < end);
                }
                ++i; // the last byte of the delta time
                check(i < end);
                if (midi[i] == 0xFF) {
                    check(i + 2 < end);
                    ended = midi[i + 1] == 0x2F;
                    i += 3 + midi[i + 2];
                    running = 0;
                    continue;
                }
                if (midi[i] & 0x80) {
                    running = midi[i++];
                }
                check((running & 0xF0) == 0x90 && i + 1 < end);
                check(midi[i] < 0x80 && midi[i + 1] < 0x80);
                (midi[i + 1] != 0 ? starts : ends) += 1;
                i += 2;
            }
            check(ended && i == end);
        }
        at = end;
    }
    return {starts, ends};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::size_t count = 1 + data[0] % PART_COUNT;
    const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    std::array<std::string_view, PART_COUNT> parts{};
    const std::size_t piece = rest.size() / count;
    for (std::size_t n = 0; n < count; ++n) {
        parts[n] = rest.substr(n * piece, n + 1 == count ? std::string_view::npos : piece);
    }

    const Performance p = perform(parts);
    // The end of the last note of each key (a pitch, or a stroke's key + 128) in the part.
    std::array<std::int64_t, 256> key_end{};
    for (std::size_t i = 0; i < p.notes.size(); ++i) {
        const NoteEvent& n = p.notes[i];
        check(n.part >= 1 && n.part <= count && n.pitch <= 127);
        check(n.velocity >= 1 && n.velocity <= 127 && n.duration >= 1 && n.start >= 0);
        check(n.start + n.duration <= p.end_tick);
        if (i > 0 && p.notes[i - 1].part != n.part) {
            check(p.notes[i - 1].part < n.part);
            key_end.fill(0);
        }
        std::int64_t& end = key_end[n.pitch + (n.stroke ? 128U : 0U)];
        check(end <= n.start); // one key never sounds twice at once in a part
        end = n.start + n.duration;
    }
    check(!p.tempos.empty() && p.tempos[0].tick == 0);
    for (std::size_t i = 0; i < p.tempos.size(); ++i) {
        check(p.tempos[i].quarters_per_minute >= MIN_TEMPO &&
              p.tempos[i].quarters_per_minute <= MAX_TEMPO);
        if (i > 0) {
            check(p.tempos[i - 1].tick < p.tempos[i].tick);
            check(p.tempos[i - 1].quarters_per_minute != p.tempos[i].quarters_per_minute);
        }
    }
    for (const Remark& r : p.remarks) {
        check(r.count > 0 && !r.what.empty());
    }

    const std::vector<std::uint8_t> midi = write_midi(p);
    std::vector<std::uint8_t> streamed;
    ogt::VectorSink sink(streamed);
    Performance summary;
    check(write_midi(parts, sink, summary));
    check(streamed == midi);
    check(summary.tempos == p.tempos && summary.remarks == p.remarks &&
          summary.end_tick == p.end_tick && summary.tempo_conflicts == p.tempo_conflicts &&
          summary.tempo_conflict_count == p.tempo_conflict_count);
    // Every piece laid out again gives the same file.
    std::vector<std::uint8_t> again;
    ogt::VectorSink again_sink(again);
    MidiOptions none_held;
    none_held.held_bytes = 0;
    check(write_midi(parts, again_sink, summary, none_held));
    check(again == midi);
    const auto [starts, ends] = count_notes(midi);
    check(starts == p.notes.size() && ends == p.notes.size());

    const RollOptions roll{std::string(rest.substr(0, 40)), 4, 2};
    std::vector<std::uint8_t> drawn;
    ogt::VectorSink drawn_sink(drawn);
    const RollResult r = write_roll(parts, drawn_sink, summary, roll);
    const std::string svg = render_roll(p, roll);
    check(std::string(drawn.begin(), drawn.end()) == svg);
    if (r.outcome == RollOutcome::refused) {
        check(svg.empty() && !r.refusal.empty());
        return 0;
    }
    check(r.outcome == RollOutcome::written);
    std::size_t rects = 0;
    const std::size_t first_part = svg.find("<g class=\"part\"");
    for (std::size_t at = svg.find("<rect ", first_part);
         first_part != std::string::npos && at != std::string::npos;
         at = svg.find("<rect ", at + 1)) {
        ++rects;
    }
    check(rects == p.notes.size());
    return 0;
}
