#include "mml/midi_reader.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <optional>

namespace ogt::mml {

namespace {

constexpr std::size_t CHUNK_HEADER = 8;
constexpr std::size_t MIN_HEADER_LENGTH = 6;
constexpr std::uint32_t NO_NOTE = 0xFFFFFFFF;
constexpr std::uint8_t SUSTAIN_PEDAL = 64; // the controller; 64 to 127 down, below up

std::uint32_t be16(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 8 | p[1];
}
std::uint32_t be32(const std::uint8_t* p) {
    // The first byte is widened before the shift, since a byte promoted to int and shifted by 24
    // could reach the sign bit.
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

std::string hex_byte(std::uint8_t b) {
    static const char digits[] = "0123456789ABCDEF";
    return std::string("0x") + digits[b >> 4] + digits[b & 0xF];
}

// Not derived from std::exception, so handlers can tell a fault in the file from, say, a failed
// allocation, which passes through them.
struct Failure {
    MidiError error;
};

[[noreturn]] void fail(std::size_t offset, std::string message) {
    throw Failure{MidiError{offset, std::move(message)}};
}

// The events of one track chunk, read from its first byte to its end of track. Its notes go
// to `notes`, room for as many as it has, or while `counting` are only counted (notes()): the
// reading counts first, so that the notes of every track go straight to their place in one
// list of the right length.
class TrackReader {
    // A note the sustain pedal holds after its note-off.
    struct Held {
        std::uint32_t note;
        std::int64_t off; // where its note-off came
    };

public:
    TrackReader(std::span<const std::uint8_t> file, std::size_t begin, std::size_t end,
                std::uint16_t track, std::int64_t max_tick, bool smpte, MidiReading& into,
                MidiNote* notes, bool counting)
        : file_(file), at_(begin), end_(end), track_(track), max_tick_(max_tick), smpte_(smpte),
          into_(into), notes_(notes), counting_(counting) {
        open_.fill(NO_NOTE);
    }

    std::uint32_t notes() const { return count_; }

    // Each turn of the loop takes one delta time and one event. It ends at the end-of-track event
    // or by a thrown Failure; running out of bytes between events counts as a failure too.
    void read() {
        std::uint8_t running = 0;
        while (true) {
            if (at_ >= end_) {
                fail(end_,
                     "track " + std::to_string(track_ + 1) + " ends without an end-of-track event");
            }
            const std::size_t event = at_;
            const std::uint32_t delta = variable_length("delta time", event);
            now_ += delta;
            // Tested after every delta, which is below 2^28, so the 64-bit sum is stopped long
            // before it could overflow.
            if (now_ > max_tick_) {
                fail(event, "track " + std::to_string(track_ + 1) + " runs past " +
                                std::to_string(MIDI_MAX_WHOLE_NOTES) +
                                " whole notes: a delta time of " + std::to_string(delta) +
                                " ticks");
            }
            // Only looked at, not consumed: under running status this byte is already the first
            // data byte and must still be there for channel_event. For example 90 3C 40, delta 00,
            // then 3C 00: the second 3C is below 0x80, so status 0x90 is used again, and velocity
            // 0 ends the note.
            std::uint8_t status = byte(event);
            if (status < 0x80) {
                if (running == 0) {
                    fail(at_, "data byte " + hex_byte(status) + " with no status byte before it");
                }
                status = running;
            } else {
                ++at_;
            }
            if (status == 0xFF) {
                if (meta(event)) {
                    break;
                }
            } else if (status == 0xF0 || status == 0xF7) {
                skip(variable_length("system exclusive length", event), event);
            } else if (status >= 0xF0) {
                fail(event, "status byte " + hex_byte(status) + " has no place in a MIDI file");
            } else {
                // Channel events alone set the running status, and they are below 0xF0, so a meta
                // or system exclusive event can never be repeated through it.
                running = status;
                channel_event(status, event);
            }
        }
        // Must follow the last delta time, since notes still sounding are given now_, the tick of
        // the end of track, as their end.
        close_all();
        into_.end_tick = std::max(into_.end_tick, now_);
    }

private:
    std::uint8_t byte(std::size_t event) {
        if (at_ >= end_) {
            fail(event, "an event runs past the end of track " + std::to_string(track_ + 1));
        }
        return file_[at_];
    }
    std::uint8_t take(std::size_t event) {
        const std::uint8_t b = byte(event);
        ++at_;
        return b;
    }
    std::uint8_t data_byte(std::size_t event) {
        // The position is kept so that the error points at the offending byte itself, not at the
        // start of its event.
        const std::size_t here = at_;
        const std::uint8_t b = take(event);
        if (b >= 0x80) {
            fail(here, "status byte " + hex_byte(b) + " where a data byte belongs");
        }
        return b;
    }

    // A variable-length quantity: 7 bits a byte, at most four bytes (28 bits).
    std::uint32_t variable_length(const char* what, std::size_t event) {
        const std::size_t first = at_;
        std::uint32_t v = 0;
        for (int n = 0; n < 4; ++n) {
            const std::uint8_t b = take(event);
            // The high groups come first. For 81 48, v becomes 1, then 1 * 128 + 72 = 200, and the
            // clear top bit of 48 ends the number.
            v = v << 7 | (b & 0x7F);
            if ((b & 0x80) == 0) {
                return v;
            }
        }
        fail(first, std::string(what) + " longer than four bytes");
    }

    void skip(std::uint32_t length, std::size_t event) {
        // Compared with the bytes left rather than by adding to at_, so a huge length cannot wrap.
        // The subtraction holds because at_ never passes end_.
        if (length > end_ - at_) {
            fail(event, "an event of " + std::to_string(length) +
                            " bytes runs past the end of track " + std::to_string(track_ + 1));
        }
        at_ += length;
    }

    // True at the end of track.
    bool meta(std::size_t event) {
        const std::uint8_t type = take(event);
        const std::uint32_t length = variable_length("meta event length", event);
        const std::size_t data = at_;
        skip(length, event);
        if (type == 0x2F) {
            return true;
        }
        if (counting_) {
            return false; // counting
        }
        if (type == 0x51 && length >= 3 && !smpte_) {
            const std::uint32_t micros = std::uint32_t{file_[data]} << 16 |
                                         std::uint32_t{file_[data + 1]} << 8 | file_[data + 2];
            if (micros != 0) {
                into_.tempos.push_back(MidiTempo{now_, micros});
            }
        } else if (type == 0x58 && length >= 2 && file_[data] != 0) {
            into_.meters.push_back(MidiMeter{now_, file_[data], file_[data + 1]});
        }
        return false;
    }

    void channel_event(std::uint8_t status, std::size_t event) {
        const std::uint8_t kind = status & 0xF0;
        const std::uint8_t channel = status & 0x0F;
        if (kind == 0xC0 || kind == 0xD0) {
            data_byte(event);
            return;
        }
        const std::uint8_t a = data_byte(event);
        const std::uint8_t b = data_byte(event);
        if (kind == 0x90 && b != 0) {
            note_on(channel, a, b);
        } else if (kind == 0x80 || kind == 0x90) {
            note_off(channel, a);
        } else if (kind == 0xB0 && a == SUSTAIN_PEDAL) {
            pedal_[channel] = b >= 64;
            if (!pedal_[channel]) {
                release(channel);
            }
        }
    }

    // The notes the pedal held end where it comes up (or the track ends).
    void release(std::uint8_t channel) {
        for (const Held& h : held_[channel]) {
            end_held(h);
        }
        held_[channel].clear();
    }

    void end_held(const Held& h) {
        notes_[h.note].end = now_;
        if (now_ > h.off) {
            ++into_.pedal_held;
        }
    }

    // A new note-on of a pitch that sounds on its channel ends the note before there: one key
    // of a channel sounds once, as a synthesizer plays it.
    void note_on(std::uint8_t channel, std::uint8_t pitch, std::uint8_t velocity) {
        if (counting_) {
            ++count_;
            return;
        }
        // A key the pedal holds, struck again, sounds anew from here.
        std::vector<Held>& held = held_[channel];
        for (std::size_t i = 0; i < held.size(); ++i) {
            if (notes_[held[i].note].pitch == pitch) {
                end_held(held[i]);
                held[i] = held.back();
                held.pop_back();
                break;
            }
        }
        std::uint32_t& open = open_[channel * 128U + pitch];
        if (open != NO_NOTE) {
            notes_[open].end = now_;
            ++into_.restruck;
        }
        open = count_++;
        notes_[open] = MidiNote{now_, now_, track_, channel, pitch, velocity};
    }

    void note_off(std::uint8_t channel, std::uint8_t pitch) {
        if (counting_) {
            return;
        }
        std::uint32_t& open = open_[channel * 128U + pitch];
        if (open == NO_NOTE) {
            ++into_.unmatched_offs;
            return;
        }
        notes_[open].end = now_;
        if (pedal_[channel]) {
            held_[channel].push_back(Held{open, now_});
        }
        open = NO_NOTE;
    }

    void close_all() {
        for (std::uint8_t channel = 0; channel < MIDI_CHANNELS; ++channel) {
            release(channel);
            pedal_[channel] = false;
        }
        for (std::uint32_t& open : open_) {
            if (open != NO_NOTE) {
                notes_[open].end = now_;
                ++into_.hanging;
                open = NO_NOTE;
            }
        }
    }

    std::span<const std::uint8_t> file_;
    std::size_t at_;
    std::size_t end_;
    std::uint16_t track_;
    std::int64_t max_tick_;
    bool smpte_;
    MidiReading& into_;
    MidiNote* notes_;
    bool counting_;
    std::uint32_t count_ = 0;
    std::int64_t now_ = 0;
    std::array<std::uint32_t, MIDI_CHANNELS * 128> open_{};
    std::array<bool, MIDI_CHANNELS> pedal_{};
    std::array<std::vector<Held>, MIDI_CHANNELS> held_;
};

// The ticks per quarter note of the division field, an SMPTE one as a quarter note a second.
int quarter_ticks(std::uint32_t division, MidiReading& into) {
    // A clear top bit means ticks per quarter note; a set one means SMPTE time, with the frame
    // rate in the high byte and ticks per frame in the low byte.
    if ((division & 0x8000) == 0) {
        if (division == 0) {
            fail(12, "a division of 0 ticks per quarter note");
        }
        return static_cast<int>(division);
    }
    // The high byte holds the negated rate in two's complement. For E7 28, 256 - 231 = 25 frames
    // and 40 ticks a frame give 1000 ticks a second.
    const int frames = 256 - static_cast<int>(division >> 8);
    const int per_frame = static_cast<int>(division & 0xFF);
    if (frames == 29) {
        fail(12, "SMPTE time at 29.97 frames a second (drop frame) is not supported; "
                 "save the file with ticks per quarter note");
    }
    if (frames != 24 && frames != 25 && frames != 30) {
        fail(12,
             "SMPTE time at " + std::to_string(frames) + " frames a second is not a frame rate");
    }
    if (per_frame == 0) {
        fail(13, "SMPTE time with 0 ticks a frame");
    }
    into.smpte = true;
    return frames * per_frame;
}

// Below this many bytes a file's tracks are read on one thread.
constexpr std::size_t PARALLEL_FROM_BYTES = 256 * 1024;
constexpr std::size_t MAX_THREADS = 8;

// Calls read(t) for every track t, on threads when the file is long and has several tracks.
// An exception other than a reading failure is thrown again once every thread has ended.
void for_each_track(std::size_t tracks, std::size_t bytes, WorkerPool* pool,
                    const std::function<void(std::size_t)>& read) {
    for_each_index(bytes < PARALLEL_FROM_BYTES ? nullptr : pool, tracks, MAX_THREADS, read);
}

template <class T> void stable_by_tick(std::vector<T>& v) {
    // Stable, so changes at the same tick keep their order: by track first, then as they stood
    // within the track.
    std::stable_sort(v.begin(), v.end(), [](const T& a, const T& b) { return a.tick < b.tick; });
}

// The header chunk: its length, the format and the time division; `into` gets the format and
// the ticks, and the returned offset is where the chunks after the header begin.
std::size_t read_header(std::span<const std::uint8_t> bytes, MidiReading& into,
                        std::uint32_t& tracks) {
    if (!looks_like_midi(bytes)) {
        fail(0, "not a Standard MIDI File: it does not begin with \"MThd\"");
    }
    if (bytes.size() < CHUNK_HEADER) {
        fail(bytes.size(), "the file ends inside the header");
    }
    const std::uint32_t header_length = be32(bytes.data() + 4);
    if (header_length < MIN_HEADER_LENGTH) {
        fail(4, "a header of " + std::to_string(header_length) + " bytes, shorter than 6");
    }
    if (header_length > bytes.size() - CHUNK_HEADER) {
        fail(4, "a header of " + std::to_string(header_length) +
                    " bytes runs past the end of the file (" + std::to_string(bytes.size()) +
                    " bytes)");
    }
    into.format = static_cast<int>(be16(bytes.data() + 8));
    if (into.format == 2) {
        fail(8, "format 2 (independent patterns) is not supported; save the file as format 1");
    }
    if (into.format > 2) {
        fail(8, "format " + std::to_string(into.format) + " is not a MIDI file format");
    }
    tracks = be16(bytes.data() + 10);
    into.ticks_per_quarter = quarter_ticks(be16(bytes.data() + 12), into);
    return CHUNK_HEADER + header_length;
}

struct TrackChunk {
    std::size_t begin;
    std::size_t end;
};

// The track chunks from `at` on, up to `tracks` of them; a fault in the chunk headers counts
// only when no track before it has one, so the error named is the first in the file, as a
// reading from the start finds.
std::vector<TrackChunk> find_track_chunks(std::span<const std::uint8_t> bytes, std::size_t at,
                                          std::uint32_t tracks,
                                          std::optional<MidiError>& chunk_error) {
    std::vector<TrackChunk> chunks;
    while (chunks.size() < tracks) {
        if (bytes.size() - at < CHUNK_HEADER) {
            chunk_error = MidiError{at, "the file ends after " + std::to_string(chunks.size()) +
                                            " of " + std::to_string(tracks) + " tracks"};
            break;
        }
        const std::uint32_t length = be32(bytes.data() + at + 4);
        if (length > bytes.size() - at - CHUNK_HEADER) {
            chunk_error = MidiError{at + 4, "a chunk of " + std::to_string(length) +
                                                " bytes runs past the end of the file (" +
                                                std::to_string(bytes.size()) + " bytes)"};
            break;
        }
        const std::size_t begin = at + CHUNK_HEADER;
        // Chunks of other kinds are passed over, as the file format asks.
        if (std::memcmp(bytes.data() + at, "MTrk", 4) == 0) {
            chunks.push_back({begin, begin + length});
        }
        at = begin + length;
    }
    return chunks;
}

// The first reading of each track: its faults (the first in the file thrown) and its notes;
// returns where each track's notes begin in the list of all notes, and their total last.
std::vector<std::size_t> count_notes(std::span<const std::uint8_t> bytes,
                                     const std::vector<TrackChunk>& chunks,
                                     std::optional<MidiError>& chunk_error, std::int64_t max_tick,
                                     bool smpte, WorkerPool* pool) {
    std::vector<std::optional<MidiError>> errors(chunks.size());
    std::vector<std::uint32_t> counts(chunks.size());
    const auto count_track = [&](std::size_t t) {
        MidiReading scratch;
        try {
            TrackReader reader(bytes, chunks[t].begin, chunks[t].end, static_cast<std::uint16_t>(t),
                               max_tick, smpte, scratch, nullptr, true);
            reader.read();
            counts[t] = reader.notes();
        } catch (Failure& f) {
            errors[t] = std::move(f.error);
        }
    };
    for_each_track(chunks.size(), bytes.size(), pool, count_track);
    for (std::optional<MidiError>& e : errors) {
        if (e) {
            throw Failure{std::move(*e)};
        }
    }
    if (chunk_error) {
        throw Failure{std::move(*chunk_error)};
    }
    std::vector<std::size_t> first(chunks.size() + 1);
    for (std::size_t t = 0; t < chunks.size(); ++t) {
        first[t + 1] = first[t] + counts[t];
    }
    return first;
}

// The second reading: each track's notes into their place in `into`, its tempo changes, time
// signatures and counts into a reading of its own, then all of them into `into`.
void read_tracks(std::span<const std::uint8_t> bytes, const std::vector<TrackChunk>& chunks,
                 const std::vector<std::size_t>& first, std::int64_t max_tick, MidiReading& into,
                 WorkerPool* pool) {
    into.track_count = chunks.size();
    into.notes.resize(first.back());
    std::vector<MidiReading> readings(chunks.size());
    const auto read_track = [&](std::size_t t) {
        TrackReader(bytes, chunks[t].begin, chunks[t].end, static_cast<std::uint16_t>(t), max_tick,
                    into.smpte, readings[t], into.notes.data() + first[t], false)
            .read();
    };
    for_each_track(chunks.size(), bytes.size(), pool, read_track);
    for (MidiReading& r : readings) {
        into.tempos.insert(into.tempos.end(), r.tempos.begin(), r.tempos.end());
        into.meters.insert(into.meters.end(), r.meters.begin(), r.meters.end());
        into.end_tick = std::max(into.end_tick, r.end_tick);
        into.restruck += r.restruck;
        into.unmatched_offs += r.unmatched_offs;
        into.hanging += r.hanging;
        into.pedal_held += r.pedal_held;
    }
}

// Each track read twice, long files on threads: once to find its faults and count its notes,
// then into its place in the list of all notes.
MidiReading read_file(std::span<const std::uint8_t> bytes, WorkerPool* pool) {
    MidiReading into;
    std::uint32_t tracks = 0;
    const std::size_t chunks_at = read_header(bytes, into, tracks);
    const std::int64_t max_tick = MIDI_MAX_WHOLE_NOTES * 4 * into.ticks_per_quarter;
    std::optional<MidiError> chunk_error;
    const std::vector<TrackChunk> chunks = find_track_chunks(bytes, chunks_at, tracks, chunk_error);
    const std::vector<std::size_t> first =
        count_notes(bytes, chunks, chunk_error, max_tick, into.smpte, pool);
    read_tracks(bytes, chunks, first, max_tick, into, pool);
    if (into.smpte) {
        into.tempos.assign(1, MidiTempo{0, 1'000'000});
    }
    stable_by_tick(into.tempos);
    stable_by_tick(into.meters);
    return into;
}

} // namespace

std::string midi_error_text(const MidiError& error) {
    return "offset " + std::to_string(error.offset) + ": " + error.message;
}

bool looks_like_midi(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= 4 && std::memcmp(bytes.data(), "MThd", 4) == 0;
}

std::variant<MidiReading, MidiError> read_midi(std::span<const std::uint8_t> bytes,
                                               WorkerPool* pool) {
    try {
        return read_file(bytes, pool);
    } catch (Failure& f) {
        return std::move(f.error);
    }
}

} // namespace ogt::mml
