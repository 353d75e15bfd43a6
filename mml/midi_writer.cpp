#include "mml/midi_writer.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace ogt::mml {

namespace {

using Bytes = std::vector<std::uint8_t>;

// The longest delta time a variable-length quantity holds.
constexpr std::int64_t MAX_DELTA = 0x0FFFFFFF;

class TrackBuilder {
public:
    explicit TrackBuilder(Bytes& out) : out_(out) {}

    void meta(std::int64_t tick, std::uint8_t type, const std::uint8_t* data, std::size_t n) {
        delta(tick);
        out_.push_back(0xFF);
        out_.push_back(type);
        out_.push_back(static_cast<std::uint8_t>(n)); // every meta event here is short
        out_.insert(out_.end(), data, data + n);
        running_ = 0;
    }

    void channel(std::int64_t tick, std::uint8_t status, std::uint8_t a, std::uint8_t b) {
        delta(tick);
        if (status != running_) {
            out_.push_back(status);
            running_ = status;
        }
        out_.push_back(a);
        out_.push_back(b);
    }

    void end(std::int64_t tick) { meta(tick, 0x2F, nullptr, 0); }

private:
    void delta(std::int64_t tick) {
        std::int64_t d = tick - now_;
        // A wait longer than a delta time holds goes through empty text events.
        while (d > MAX_DELTA) {
            vlq(MAX_DELTA);
            out_.insert(out_.end(), {0xFF, 0x01, 0x00});
            running_ = 0;
            d -= MAX_DELTA;
        }
        vlq(d);
        now_ = tick;
    }

    void vlq(std::int64_t value) {
        auto v = static_cast<std::uint32_t>(value);
        std::uint8_t buf[4];
        int n = 0;
        buf[n++] = static_cast<std::uint8_t>(v & 0x7F);
        while ((v >>= 7) != 0) {
            buf[n++] = static_cast<std::uint8_t>(0x80 | (v & 0x7F));
        }
        while (n > 0) {
            out_.push_back(buf[--n]);
        }
    }

    Bytes& out_;
    std::int64_t now_ = 0;
    std::uint8_t running_ = 0;
};

void put_be(Bytes& out, std::uint64_t value, int width) {
    for (int shift = 8 * (width - 1); shift >= 0; shift -= 8) {
        out.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

Bytes chunk_head(const char* type, std::size_t length) {
    if (length > 0xFFFFFFFFu) {
        throw std::length_error("a MIDI track longer than 4 GiB");
    }
    Bytes head(type, type + 4);
    put_be(head, length, 4);
    return head;
}

Bytes tempo_track(const Performance& p, std::int64_t end) {
    Bytes track;
    TrackBuilder b(track);
    static constexpr std::uint8_t four_four[] = {4, 2, 24, 8};
    b.meta(0, 0x58, four_four, sizeof four_four);
    for (const TempoChange& t : p.tempos) {
        const std::uint32_t micros =
            60'000'000u / static_cast<std::uint32_t>(t.quarters_per_minute);
        const std::uint8_t data[] = {static_cast<std::uint8_t>(micros >> 16),
                                     static_cast<std::uint8_t>(micros >> 8),
                                     static_cast<std::uint8_t>(micros)};
        b.meta(t.tick, 0x51, data, sizeof data);
    }
    b.end(end);
    return track;
}

// Notes [first, last) all of one part, in time order; a part never sounds two at once.
Bytes part_track(const NoteEvent* first, const NoteEvent* last, std::int64_t end) {
    Bytes track;
    track.reserve(static_cast<std::size_t>(last - first) * 8 + 32);
    TrackBuilder b(track);
    const std::string name = "Part " + std::to_string(first->part);
    b.meta(0, 0x03, reinterpret_cast<const std::uint8_t*>(name.data()), name.size());
    const auto status = static_cast<std::uint8_t>(0x90 | (first->part - 1));
    for (const NoteEvent* n = first; n != last; ++n) {
        b.channel(n->start, status, n->pitch, n->velocity);
        b.channel(n->start + n->duration, status, n->pitch, 0);
    }
    b.end(end);
    return track;
}

} // namespace

bool write_midi(const Performance& p, ByteSink& sink) {
    std::int64_t end = p.end_tick;
    for (const NoteEvent& n : p.notes) {
        end = std::max(end, n.start + n.duration);
    }
    if (!p.tempos.empty()) {
        end = std::max(end, p.tempos.back().tick);
    }
    std::vector<std::pair<const NoteEvent*, const NoteEvent*>> parts;
    const NoteEvent* const notes_end = p.notes.data() + p.notes.size();
    for (const NoteEvent* n = p.notes.data(); n != notes_end;) {
        const NoteEvent* last = n;
        while (last != notes_end && last->part == n->part) {
            ++last;
        }
        parts.emplace_back(n, last);
        n = last;
    }

    Bytes head = chunk_head("MThd", 6);
    put_be(head, 1, 2);
    put_be(head, parts.size() + 1, 2);
    put_be(head, TICKS_PER_QUARTER, 2);
    const auto put_track = [&sink](const Bytes& track) {
        const Bytes h = chunk_head("MTrk", track.size());
        return sink.write(h.data(), h.size()) && sink.write(track.data(), track.size());
    };
    if (!sink.write(head.data(), head.size()) || !put_track(tempo_track(p, end))) {
        return false;
    }
    for (const auto& [first, last] : parts) {
        if (!put_track(part_track(first, last, end))) {
            return false;
        }
    }
    return true;
}

std::vector<std::uint8_t> write_midi(const Performance& p) {
    Bytes out;
    VectorSink sink(out);
    write_midi(p, sink);
    return out;
}

} // namespace ogt::mml
