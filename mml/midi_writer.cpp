#include "mml/midi_writer.hpp"

#include "mml/reader_core.hpp"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

namespace ogt::mml {

namespace {

using Bytes = std::vector<std::uint8_t>;

// The longest delta time a variable-length quantity holds.
constexpr std::int64_t MAX_DELTA = 0x0FFFFFFF;

// Below this much part text a score is read on one thread.
constexpr std::size_t PARALLEL_FROM = 256 * 1024;

// Part text laid out as one piece of a track: the unit that is held, or read again.
constexpr std::size_t CHUNK_TEXT = 256 * 1024;

// Pieces laid out ahead of the one being written, when they are read again.
constexpr std::size_t WINDOW = 8;

// A byte buffer grown ahead of need and never zero-filled, so that an event costs a few
// stores and no call per byte.
class Buffer {
public:
    Buffer() = default;
    explicit Buffer(std::size_t capacity)
        : data_(std::make_unique_for_overwrite<std::uint8_t[]>(capacity)), capacity_(capacity) {}

    std::uint8_t* room(std::size_t n) {
        if (used_ + n > capacity_) [[unlikely]] {
            const std::size_t capacity = std::max(2 * capacity_, used_ + n + 4096);
            auto grown = std::make_unique_for_overwrite<std::uint8_t[]>(capacity);
            if (used_ != 0) {
                std::memcpy(grown.get(), data_.get(), used_);
            }
            data_ = std::move(grown);
            capacity_ = capacity;
        }
        return data_.get() + used_;
    }
    void grow(std::size_t n) { used_ += n; }
    const std::uint8_t* data() const { return data_.get(); }
    std::size_t size() const { return used_; }
    void clear() { used_ = 0; }

private:
    std::unique_ptr<std::uint8_t[]> data_;
    std::size_t used_ = 0;
    std::size_t capacity_ = 0;
};

// A note's beginning or end on a channel.
struct Pending {
    bool on; // a note begins (else one ends)
    std::uint8_t key;
    std::uint8_t channel;
    std::uint8_t velocity;
    bool stroke;
};

// Events at one tick are written note ends first, then beginnings, notes before strokes, each
// by key: the reader hands them so, and a list of note events is sorted so.
bool write_before(const Pending& a, const Pending& b) {
    if (a.on != b.on) {
        return !a.on;
    }
    if (a.stroke != b.stroke) {
        return !a.stroke;
    }
    return a.key < b.key;
}

// Where a track's writing stands: enough to go on from there in another buffer.
struct WriterState {
    std::int64_t now = 0;     // the tick of the last event written
    std::uint8_t running = 0; // the running status, 0 when there is none
    bool begun = false;
    std::int64_t last_end = 0; // the latest note end
};

class TrackWriter {
public:
    TrackWriter(Buffer& out, WriterState state) : out_(&out), s_(std::move(state)) {}

    // Writes on into another buffer.
    void retarget(Buffer& out) { out_ = &out; }

    void meta(std::int64_t tick, std::uint8_t type, const std::uint8_t* data, std::size_t n) {
        delta(tick);
        std::uint8_t* p = out_->room(3 + n);
        p[0] = 0xFF;
        p[1] = type;
        p[2] = static_cast<std::uint8_t>(n); // every meta event here is short
        if (n != 0) {
            std::memcpy(p + 3, data, n);
        }
        out_->grow(3 + n);
        s_.running = 0;
    }

    // A program change at the track's start: one data byte, with its status.
    void program(std::uint8_t status, std::uint8_t program) {
        delta(0);
        std::uint8_t* p = out_->room(2);
        p[0] = status;
        p[1] = program;
        out_->grow(2);
        s_.running = status;
    }

    // A note's beginning or end; the reader hands them in the order they are written.
    [[gnu::always_inline]] void event(std::int64_t tick, const Pending& e) {
        if (tick - s_.now > MAX_DELTA) [[unlikely]] {
            long_wait(tick);
        }
        std::uint8_t* const begin = out_->room(8);
        std::uint8_t* p = put_vlq(begin, static_cast<std::uint32_t>(tick - s_.now));
        const auto status = static_cast<std::uint8_t>(0x90 | e.channel);
        if (status != s_.running) {
            *p++ = status;
            s_.running = status;
        }
        p[0] = e.key;
        p[1] = e.on ? e.velocity : 0;
        out_->grow(static_cast<std::size_t>(p + 2 - begin));
        s_.now = tick;
    }

    WriterState& state() { return s_; }

private:
    // A variable-length quantity at `p`; where it ends.
    static std::uint8_t* put_vlq(std::uint8_t* p, std::uint32_t v) {
        if (v < 0x80) [[likely]] {
            *p++ = static_cast<std::uint8_t>(v);
            return p;
        }
        std::uint8_t buf[4];
        std::size_t n = 0;
        buf[n++] = static_cast<std::uint8_t>(v & 0x7F);
        while ((v >>= 7) != 0) {
            buf[n++] = static_cast<std::uint8_t>(0x80 | (v & 0x7F));
        }
        while (n > 0) {
            *p++ = buf[--n];
        }
        return p;
    }

    // A wait longer than a delta time holds goes through empty text events, up to the last
    // delta time before `tick`.
    void long_wait(std::int64_t tick) {
        while (tick - s_.now > MAX_DELTA) {
            std::uint8_t* const begin = out_->room(7);
            std::uint8_t* p = put_vlq(begin, static_cast<std::uint32_t>(MAX_DELTA));
            p[0] = 0xFF;
            p[1] = 0x01;
            p[2] = 0x00;
            out_->grow(static_cast<std::size_t>(p + 3 - begin));
            s_.running = 0;
            s_.now += MAX_DELTA;
        }
    }

    void delta(std::int64_t tick) {
        long_wait(tick);
        std::uint8_t* const begin = out_->room(4);
        out_->grow(static_cast<std::size_t>(
            put_vlq(begin, static_cast<std::uint32_t>(tick - s_.now)) - begin));
        s_.now = tick;
    }

    Buffer* out_;
    WriterState s_;
};

// One part's track, laid out event by event as the reader hands them; begun at the first.
class PartTrack final : public NoteSink {
public:
    PartTrack(std::size_t part, const MidiOptions& options, Buffer& out, WriterState state = {})
        : part_(part), writer_(out, std::move(state)),
          channel_(options.drums[part - 1] ? PERCUSSION_CHANNEL
                                           : static_cast<std::uint8_t>(part - 1)),
          program_(options.programs[part - 1]) {}

    [[gnu::always_inline]] void started(std::int64_t tick, std::uint8_t pitch,
                                        std::uint8_t velocity, bool stroke) override {
        begin();
        writer_.event(tick, Pending{true, pitch, channel_for(stroke), velocity, stroke});
    }
    [[gnu::always_inline]] void note(const NoteEvent& n) override {
        ended(n.start + n.duration, n.pitch, n.stroke);
    }
    [[gnu::always_inline]] void ended(std::int64_t tick, std::uint8_t pitch, bool stroke) {
        writer_.event(tick, Pending{false, pitch, channel_for(stroke), 0, stroke});
        WriterState& s = writer_.state();
        s.last_end = std::max(s.last_end, tick);
    }
    void retarget(Buffer& out) { writer_.retarget(out); }
    WriterState& state() { return writer_.state(); }

private:
    std::uint8_t channel_for(bool stroke) const { return stroke ? PERCUSSION_CHANNEL : channel_; }

    void begin() {
        WriterState& s = writer_.state();
        if (s.begun) [[likely]] {
            return;
        }
        begin_track();
    }

    [[gnu::noinline]] void begin_track() {
        WriterState& s = writer_.state();
        s.begun = true;
        const std::string name = "Part " + std::to_string(part_);
        writer_.meta(0, 0x03, reinterpret_cast<const std::uint8_t*>(name.data()), name.size());
        if (program_) {
            writer_.program(static_cast<std::uint8_t>(0xC0 | channel_), *program_);
        }
    }

    std::size_t part_;
    TrackWriter writer_;
    std::uint8_t channel_;
    std::optional<std::uint8_t> program_;
};

void put_be(Bytes& out, std::uint64_t value, int width) {
    for (int shift = 8 * (width - 1); shift >= 0; shift -= 8) {
        out.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

Bytes chunk_head(const char* type, std::uint64_t length) {
    if (length > 0xFFFFFFFFu) {
        throw std::length_error("a MIDI track longer than 4 GiB");
    }
    Bytes head(type, type + 4);
    put_be(head, length, 4);
    return head;
}

std::int64_t pickup_length(const MidiOptions& options) {
    return options.pickup_beats == 0 || options.pickup_power > 6
               ? 0
               : std::int64_t{TICKS_PER_WHOLE} * options.pickup_beats >> options.pickup_power;
}

Bytes tempo_track(const Performance& p, std::int64_t end, const MidiOptions& options) {
    Buffer out;
    TrackWriter w(out, {});
    // A metronome click a quarter note, eight 32nd notes a quarter, as sequencers write it.
    const std::uint8_t meter[] = {options.beats, options.beat_power, 24, 8};
    const std::int64_t pickup = pickup_length(options);
    if (pickup != 0) {
        const std::uint8_t first[] = {options.pickup_beats, options.pickup_power, 24, 8};
        w.meta(0, 0x58, first, sizeof first);
    } else {
        w.meta(0, 0x58, meter, sizeof meter);
    }
    bool meter_written = pickup == 0;
    for (const TempoChange& t : p.tempos) {
        if (!meter_written && t.tick >= pickup) {
            w.meta(pickup, 0x58, meter, sizeof meter);
            meter_written = true;
        }
        const std::uint32_t micros =
            60'000'000u / static_cast<std::uint32_t>(t.quarters_per_minute);
        const std::uint8_t data[] = {static_cast<std::uint8_t>(micros >> 16),
                                     static_cast<std::uint8_t>(micros >> 8),
                                     static_cast<std::uint8_t>(micros)};
        w.meta(t.tick, 0x51, data, sizeof data);
    }
    if (!meter_written) {
        w.meta(pickup, 0x58, meter, sizeof meter);
    }
    w.meta(end, 0x2F, nullptr, 0);
    return Bytes(out.data(), out.data() + out.size());
}

// The end of a track at `end`, from where its writing stands.
Bytes track_end(const WriterState& state, std::int64_t end) {
    Buffer out;
    TrackWriter w(out, state);
    w.meta(end, 0x2F, nullptr, 0);
    return Bytes(out.data(), out.data() + out.size());
}

// A piece of a part's track: the reading and writing states it starts from, the text it
// covers and its bytes, held or to be laid out again.
struct Chunk {
    ReaderState reader;
    WriterState writer;
    std::size_t text_end = 0;
    bool last = false;
    std::size_t size = 0;
    std::unique_ptr<Buffer> held;
};

struct PartLayout {
    std::vector<Chunk> chunks;
    WriterState final_state;
    PartReading reading;
};

// The track bytes held at once, over all parts.
class HeldBudget {
public:
    explicit HeldBudget(std::size_t limit) : left_(limit) {}
    bool take(std::size_t n) {
        std::size_t left = left_.load();
        while (left >= n) {
            if (left_.compare_exchange_weak(left, left - n)) {
                return true;
            }
        }
        return false;
    }

private:
    std::atomic<std::size_t> left_;
};

// Reads a part and lays out its track piece by piece, holding the pieces the budget allows.
PartLayout lay_out(std::string_view text, std::size_t part, const MidiOptions& options,
                   HeldBudget& budget) {
    PartLayout layout;
    // A piece's track takes about twice its text.
    const std::size_t expected = 2 * std::min(text.size(), CHUNK_TEXT) + 64;
    auto out = std::make_unique<Buffer>(expected);
    PartTrack track(part, options, *out);
    detail::ReaderCore<PartTrack> reader(text, part, track);
    for (bool last = false; !last;) {
        Chunk c;
        c.reader = reader.state();
        c.writer = track.state();
        reader.read(c.reader.at + CHUNK_TEXT);
        last = reader.at_end();
        if (last) {
            layout.reading = reader.finish();
        }
        c.last = last;
        c.text_end = reader.state().at;
        c.size = out->size();
        if (c.size != 0 && budget.take(c.size)) {
            c.held = std::move(out);
            out = std::make_unique<Buffer>(expected);
            track.retarget(*out);
        } else {
            out->clear();
        }
        layout.chunks.push_back(std::move(c));
    }
    layout.final_state = track.state();
    return layout;
}

// A piece laid out again from the states it starts from: the same bytes as the first time.
std::unique_ptr<Buffer> lay_out_again(std::string_view text, std::size_t part,
                                      const MidiOptions& options, const Chunk& c) {
    auto out = std::make_unique<Buffer>();
    PartTrack track(part, options, *out, c.writer);
    detail::ReaderCore<PartTrack> reader(text, part, track, c.reader);
    reader.read(c.text_end);
    if (c.last) {
        reader.finish();
    }
    if (out->size() != c.size) {
        throw std::logic_error("a piece of a MIDI track laid out again differs");
    }
    return out;
}

// The pieces that were not held, laid out again on the pool's free threads a window ahead of
// the writing, and handed over in order; a piece no thread has taken yet when the writing
// comes to it is laid out by the writing's own thread.
class Relayout {
public:
    Relayout(const std::array<std::string_view, PART_COUNT>& parts, const MidiOptions& options,
             const std::array<PartLayout, PART_COUNT>& layouts)
        : parts_(parts), options_(options), crew_(options.pool) {
        for (std::size_t n = 0; n < PART_COUNT; ++n) {
            for (const Chunk& c : layouts[n].chunks) {
                if (!c.held && c.size != 0) {
                    jobs_.push_back({n + 1, &c, nullptr});
                }
            }
        }
        crew_.start(static_cast<unsigned>(std::min(WINDOW, jobs_.size())), [this] { work(); });
    }
    ~Relayout() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        crew_.wait();
    }
    Relayout(const Relayout&) = delete;
    Relayout& operator=(const Relayout&) = delete;

    // The bytes of the next piece that was not held.
    std::unique_ptr<Buffer> next() {
        std::unique_lock<std::mutex> lock(mutex_);
        Job& job = jobs_[taken_];
        if (next_ == taken_ && !failure_) {
            ++next_;
            lock.unlock();
            auto bytes = lay_out_again(parts_[job.part - 1], job.part, options_, *job.chunk);
            lock.lock();
            ++taken_;
            changed_.notify_all();
            return bytes;
        }
        changed_.wait(lock, [&] { return job.done || failure_; });
        if (failure_) {
            std::rethrow_exception(failure_);
        }
        ++taken_;
        changed_.notify_all();
        return std::move(job.bytes);
    }

private:
    struct Job {
        std::size_t part;
        const Chunk* chunk;
        std::unique_ptr<Buffer> bytes;
        bool done = false;
    };

    void work() {
        for (;;) {
            std::size_t i = 0;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                changed_.wait(lock, [&] {
                    return stop_ || failure_ || next_ >= jobs_.size() || next_ < taken_ + WINDOW;
                });
                if (stop_ || failure_ || next_ >= jobs_.size()) {
                    return;
                }
                i = next_++;
            }
            try {
                auto bytes = lay_out_again(parts_[jobs_[i].part - 1], jobs_[i].part, options_,
                                           *jobs_[i].chunk);
                const std::lock_guard<std::mutex> lock(mutex_);
                jobs_[i].bytes = std::move(bytes);
                jobs_[i].done = true;
            } catch (...) {
                const std::lock_guard<std::mutex> lock(mutex_);
                if (!failure_) {
                    failure_ = std::current_exception();
                }
            }
            changed_.notify_all();
        }
    }

    const std::array<std::string_view, PART_COUNT>& parts_;
    const MidiOptions& options_;
    std::vector<Job> jobs_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t next_ = 0;  // the next job a worker takes
    std::size_t taken_ = 0; // the next job the writing takes
    bool stop_ = false;
    std::exception_ptr failure_;
    Crew crew_; // ends first
};

Bytes file_head(std::size_t track_count) {
    Bytes head = chunk_head("MThd", 6);
    put_be(head, 1, 2);
    put_be(head, track_count, 2);
    put_be(head, TICKS_PER_QUARTER, 2);
    return head;
}

// The end every track shares: where the longest part ends, or its last note or tempo change,
// or the pickup bar.
std::int64_t common_end(const Performance& p, std::int64_t last_note_end,
                        const MidiOptions& options) {
    std::int64_t end = std::max({p.end_tick, last_note_end, pickup_length(options)});
    if (!p.tempos.empty()) {
        end = std::max(end, p.tempos.back().tick);
    }
    return end;
}

bool put(ByteSink& sink, const Bytes& bytes) {
    return sink.write(bytes.data(), bytes.size());
}

// The file's head and its tempo track, which every track's end shares.
bool write_head(ByteSink& sink, const Performance& p, std::size_t track_count, std::int64_t end,
                const MidiOptions& options) {
    const Bytes tempo = tempo_track(p, end, options);
    return put(sink, file_head(track_count)) && put(sink, chunk_head("MTrk", tempo.size())) &&
           put(sink, tempo);
}

// One part's events, from its note events, in the order the reader's stream gives them.
void lay_out_events(const std::vector<const NoteEvent*>& notes, PartTrack& track) {
    struct Event {
        std::int64_t tick;
        Pending e;
    };
    std::vector<Event> events;
    events.reserve(2 * notes.size());
    for (const NoteEvent* n : notes) {
        events.push_back({n->start, Pending{true, n->pitch, 0, n->velocity, n->stroke}});
        events.push_back({n->start + n->duration, Pending{false, n->pitch, 0, 0, n->stroke}});
    }
    std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
        return a.tick != b.tick ? a.tick < b.tick : write_before(a.e, b.e);
    });
    for (const Event& ev : events) {
        if (ev.e.on) {
            track.started(ev.tick, ev.e.key, ev.e.velocity, ev.e.stroke);
        } else {
            track.ended(ev.tick, ev.e.key, ev.e.stroke);
        }
    }
}

} // namespace

bool write_midi(const Performance& p, ByteSink& sink, const MidiOptions& options) {
    std::array<std::vector<const NoteEvent*>, PART_COUNT> by_part;
    for (const NoteEvent& n : p.notes) {
        by_part[n.part - 1].push_back(&n);
    }
    std::array<Buffer, PART_COUNT> bytes;
    std::array<WriterState, PART_COUNT> states;
    std::int64_t last_note_end = 0;
    std::size_t track_count = 1;
    for (std::size_t n = 0; n < PART_COUNT; ++n) {
        PartTrack track(n + 1, options, bytes[n]);
        lay_out_events(by_part[n], track);
        states[n] = track.state();
        last_note_end = std::max(last_note_end, states[n].last_end);
        track_count += states[n].begun ? 1 : 0;
    }
    const std::int64_t end = common_end(p, last_note_end, options);
    if (!write_head(sink, p, track_count, end, options)) {
        return false;
    }
    for (std::size_t n = 0; n < PART_COUNT; ++n) {
        if (!states[n].begun) {
            continue;
        }
        const Bytes tail = track_end(states[n], end);
        if (!put(sink, chunk_head("MTrk", bytes[n].size() + tail.size())) ||
            !sink.write(bytes[n].data(), bytes[n].size()) || !put(sink, tail)) {
            return false;
        }
    }
    return true;
}

std::vector<std::uint8_t> write_midi(const Performance& p, const MidiOptions& options) {
    Bytes out;
    VectorSink sink(out);
    write_midi(p, sink, options);
    return out;
}

bool write_midi(const std::array<std::string_view, PART_COUNT>& parts, ByteSink& sink,
                Performance& summary, const MidiOptions& options) {
    std::size_t text_size = 0;
    for (const std::string_view part : parts) {
        text_size += part.size();
    }
    HeldBudget budget(options.held_bytes);
    std::array<PartLayout, PART_COUNT> layouts;
    // Long scores are read on a thread per part; each part has its own track.
    for_each_index(options.pool, PART_COUNT, text_size >= PARALLEL_FROM ? PART_COUNT : 1,
                   [&](std::size_t n) { layouts[n] = lay_out(parts[n], n + 1, options, budget); });
    std::array<PartReading, PART_COUNT> readings;
    std::int64_t last_note_end = 0;
    std::size_t track_count = 1;
    for (std::size_t n = 0; n < PART_COUNT; ++n) {
        readings[n] = std::move(layouts[n].reading);
        last_note_end = std::max(last_note_end, layouts[n].final_state.last_end);
        track_count += layouts[n].final_state.begun ? 1 : 0;
    }
    summary.notes.clear();
    join_readings(readings, summary);
    const std::int64_t end = common_end(summary, last_note_end, options);
    if (!write_head(sink, summary, track_count, end, options)) {
        return false;
    }
    Relayout again(parts, options, layouts);
    for (PartLayout& layout : layouts) {
        if (!layout.final_state.begun) {
            continue;
        }
        const Bytes tail = track_end(layout.final_state, end);
        std::uint64_t length = tail.size();
        for (const Chunk& c : layout.chunks) {
            length += c.size;
        }
        if (!put(sink, chunk_head("MTrk", length))) {
            return false;
        }
        for (Chunk& c : layout.chunks) {
            if (c.size == 0) {
                continue;
            }
            const std::unique_ptr<Buffer> bytes = c.held ? std::move(c.held) : again.next();
            if (!sink.write(bytes->data(), bytes->size())) {
                return false;
            }
        }
        if (!put(sink, tail)) {
            return false;
        }
    }
    return true;
}

} // namespace ogt::mml
