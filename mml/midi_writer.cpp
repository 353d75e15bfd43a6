#include "mml/midi_writer.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

namespace ogt::mml {

namespace {

using Bytes = std::vector<std::uint8_t>;

// The longest delta time a variable-length quantity holds.
constexpr std::int64_t MAX_DELTA = 0x0FFFFFFF;

// Below this much part text a score is read on one thread.
constexpr std::size_t PARALLEL_FROM = 256 * 1024;

// Builds a track's events into a byte buffer that it grows ahead of need, so that a note
// costs a few stores and no call per byte.
class TrackBuilder {
public:
    explicit TrackBuilder(std::size_t expected_size = 0) : out_(expected_size + 64) {}

    void meta(std::int64_t tick, std::uint8_t type, const std::uint8_t* data, std::size_t n) {
        delta(tick);
        std::uint8_t* p = room(3 + n);
        p[0] = 0xFF;
        p[1] = type;
        p[2] = static_cast<std::uint8_t>(n); // every meta event here is short
        std::copy(data, data + n, p + 3);
        used_ += 3 + n;
        running_ = 0;
    }

    void channel(std::int64_t tick, std::uint8_t status, std::uint8_t a, std::uint8_t b) {
        delta(tick);
        std::uint8_t* p = room(3);
        if (status != running_) {
            *p++ = status;
            running_ = status;
            ++used_;
        }
        p[0] = a;
        p[1] = b;
        used_ += 2;
    }

    // The track's bytes, closed by its end at `tick`.
    Bytes finish(std::int64_t tick) {
        meta(tick, 0x2F, nullptr, 0);
        out_.resize(used_);
        return std::move(out_);
    }

private:
    std::uint8_t* room(std::size_t n) {
        if (used_ + n > out_.size()) {
            out_.resize(std::max<std::size_t>(2 * out_.size(), used_ + n + 4096));
        }
        return out_.data() + used_;
    }

    void delta(std::int64_t tick) {
        std::int64_t d = tick - now_;
        // A wait longer than a delta time holds goes through empty text events.
        while (d > MAX_DELTA) {
            vlq(MAX_DELTA);
            std::uint8_t* p = room(3);
            p[0] = 0xFF;
            p[1] = 0x01;
            p[2] = 0x00;
            used_ += 3;
            running_ = 0;
            d -= MAX_DELTA;
        }
        vlq(d);
        now_ = tick;
    }

    void vlq(std::int64_t value) {
        auto v = static_cast<std::uint32_t>(value);
        std::uint8_t* p = room(4);
        if (v < 0x80) {
            p[0] = static_cast<std::uint8_t>(v);
            ++used_;
            return;
        }
        std::uint8_t buf[4];
        int n = 0;
        buf[n++] = static_cast<std::uint8_t>(v & 0x7F);
        while ((v >>= 7) != 0) {
            buf[n++] = static_cast<std::uint8_t>(0x80 | (v & 0x7F));
        }
        while (n > 0) {
            *p++ = buf[--n];
            ++used_;
        }
    }

    Bytes out_;
    std::size_t used_ = 0;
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
    TrackBuilder b;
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
    return b.finish(end);
}

// One part's track, laid out note by note as the reader hands them; begun at the first.
// Each on cache lines of its own: the parts are laid out on threads side by side.
class alignas(64) PartTrack final : public NoteSink {
public:
    PartTrack(std::size_t part, std::size_t expected_notes)
        : part_(part), expected_notes_(expected_notes) {}

    void note(const NoteEvent& n) override {
        if (!builder_) {
            builder_.emplace(expected_notes_ * 8);
            const std::string name = "Part " + std::to_string(part_);
            builder_->meta(0, 0x03, reinterpret_cast<const std::uint8_t*>(name.data()),
                           name.size());
        }
        const auto status = static_cast<std::uint8_t>(0x90 | (part_ - 1));
        builder_->channel(n.start, status, n.pitch, n.velocity);
        builder_->channel(n.start + n.duration, status, n.pitch, 0);
        last_end_ = std::max(last_end_, n.start + n.duration);
    }
    bool empty() const { return !builder_; }
    std::int64_t last_end() const { return last_end_; }
    Bytes finish(std::int64_t end) { return builder_->finish(end); }

private:
    std::size_t part_;
    std::size_t expected_notes_;
    std::optional<TrackBuilder> builder_;
    std::int64_t last_end_ = 0;
};

// The end every track shares: where the longest part ends, or its last note or tempo change.
std::int64_t common_end(const Performance& p, std::int64_t last_note_end) {
    std::int64_t end = std::max(p.end_tick, last_note_end);
    if (!p.tempos.empty()) {
        end = std::max(end, p.tempos.back().tick);
    }
    return end;
}

bool write_file(const Performance& summary, std::array<PartTrack, PART_COUNT>& tracks,
                ByteSink& sink) {
    std::int64_t last_note_end = 0;
    std::size_t track_count = 1;
    for (const PartTrack& t : tracks) {
        last_note_end = std::max(last_note_end, t.last_end());
        track_count += t.empty() ? 0 : 1;
    }
    const std::int64_t end = common_end(summary, last_note_end);
    Bytes head = chunk_head("MThd", 6);
    put_be(head, 1, 2);
    put_be(head, track_count, 2);
    put_be(head, TICKS_PER_QUARTER, 2);
    const auto put_track = [&sink](const Bytes& track) {
        const Bytes h = chunk_head("MTrk", track.size());
        return sink.write(h.data(), h.size()) && sink.write(track.data(), track.size());
    };
    if (!sink.write(head.data(), head.size()) || !put_track(tempo_track(summary, end))) {
        return false;
    }
    for (PartTrack& t : tracks) {
        if (!t.empty() && !put_track(t.finish(end))) {
            return false;
        }
    }
    return true;
}

std::array<PartTrack, PART_COUNT> part_tracks(const std::array<std::size_t, PART_COUNT>& sizes) {
    return {PartTrack{1, sizes[0]}, PartTrack{2, sizes[1]}, PartTrack{3, sizes[2]},
            PartTrack{4, sizes[3]}, PartTrack{5, sizes[4]}, PartTrack{6, sizes[5]},
            PartTrack{7, sizes[6]}, PartTrack{8, sizes[7]}};
}

} // namespace

bool write_midi(const Performance& p, ByteSink& sink) {
    std::array<std::size_t, PART_COUNT> counts{};
    for (const NoteEvent& n : p.notes) {
        ++counts[n.part - 1];
    }
    std::array<PartTrack, PART_COUNT> tracks = part_tracks(counts);
    for (const NoteEvent& n : p.notes) {
        tracks[n.part - 1].note(n);
    }
    return write_file(p, tracks, sink);
}

std::vector<std::uint8_t> write_midi(const Performance& p) {
    Bytes out;
    VectorSink sink(out);
    write_midi(p, sink);
    return out;
}

bool write_midi(const std::array<std::string_view, PART_COUNT>& parts, ByteSink& sink,
                Performance& summary) {
    std::array<std::size_t, PART_COUNT> expected{};
    std::size_t text_size = 0;
    for (std::size_t n = 0; n < PART_COUNT; ++n) {
        expected[n] = parts[n].size() / 4; // a note takes some four characters
        text_size += parts[n].size();
    }
    std::array<PartTrack, PART_COUNT> tracks = part_tracks(expected);
    std::array<PartReading, PART_COUNT> readings;
    const auto read = [&](std::size_t n) { readings[n] = read_part(parts[n], n + 1, tracks[n]); };
    // Long scores are read on a thread per part; each part has its own track.
    if (text_size >= PARALLEL_FROM) {
        std::vector<std::thread> threads;
        for (std::size_t n = 1; n < PART_COUNT; ++n) {
            threads.emplace_back(read, n);
        }
        read(0);
        for (std::thread& t : threads) {
            t.join();
        }
    } else {
        for (std::size_t n = 0; n < PART_COUNT; ++n) {
            read(n);
        }
    }
    summary.notes.clear();
    join_readings(readings, summary);
    return write_file(summary, tracks, sink);
}

} // namespace ogt::mml
