/*
 * Joins the separate readings of a score's parts into one Performance and words its tempo
 * conflicts for display. perform reads the parts in turn; their notes go straight into the result
 * through a sink, while tempo settings, remarks and end ticks wait in a PartReading for each part.
 * join_readings merges those once every part is read, and tempo_changes reduces the merged
 * settings to one tempo per tick. seconds_at and the conflict texts build on that reduced list, so
 * they give right times only after the join.
 */
#include "mml/macro_reader.hpp"

#include "mml/reader_core.hpp"

#include "common/shift_jis.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <utility>

namespace ogt::mml {

// Adds nothing to the core but its constructors. Being a class of its own, it can be declared in
// the header without the core's template being included there.
class PartReader::Impl : public detail::ReaderCore<NoteSink> {
public:
    using ReaderCore::ReaderCore;
};

PartReader::PartReader(std::string_view text, std::size_t part, NoteSink& notes, ReaderState from)
    : impl_(std::make_unique<Impl>(text, part, notes, std::move(from))) {}
// Defaulted here rather than in the header because unique_ptr can delete Impl only where it is a
// complete type.
PartReader::~PartReader() = default;
void PartReader::read(std::size_t until) {
    impl_->read(until);
}
bool PartReader::at_end() const {
    return impl_->at_end();
}
const ReaderState& PartReader::state() const {
    return impl_->state();
}
PartReading PartReader::finish() {
    return impl_->finish();
}

namespace {} // namespace

std::string remark_text(const Remark& remark) {
    return remark.what + ": " + std::to_string(remark.count) +
           (remark.count == 1 ? " time, " : " times, ") + remark.reason;
}

// Adds up the stretches between tempo changes, each at the tempo in force before the change. With
// t120 at 0 and t60 at 960, tick 1440 is 960 ticks at t120 (1 s) plus 480 at t60 (1 s), so 2 s.
// The early break relies on the changes being in time order.
double Performance::seconds_at(std::int64_t tick) const {
    double seconds = 0;
    std::int64_t at = 0;
    int tempo = DEFAULT_TEMPO;
    for (const TempoChange& t : tempos) {
        if (t.tick >= tick) {
            break;
        }
        seconds += static_cast<double>(t.tick - at) * 60.0 / (tempo * TICKS_PER_QUARTER);
        at = t.tick;
        tempo = t.quarters_per_minute;
    }
    return seconds + static_cast<double>(tick - at) * 60.0 / (tempo * TICKS_PER_QUARTER);
}

PartReading read_part(std::string_view text, std::size_t part, NoteSink& notes) {
    PartReader reader(text, part, notes);
    reader.read();
    return reader.finish();
}

namespace {

// tempo_changes needs these sorted by tick, then by part, then in the order the part sets them.
struct PartTempo {
    std::int64_t tick;
    std::size_t part;
    int tempo;
};

// Each tick at which the parts set a tempo, with the one each part sets last there.
void tempo_changes(const std::vector<PartTempo>& all, Performance& into) {
    std::vector<TempoChange>& tempos = into.tempos;
    tempos.assign(1, TempoChange{0, DEFAULT_TEMPO});
    into.tempo_conflicts.clear();
    into.tempo_conflict_count = 0;
    for (std::size_t i = 0; i < all.size();) {
        const std::int64_t tick = all[i].tick;
        std::size_t end = i;
        while (end < all.size() && all[end].tick == tick) {
            ++end;
        }
        // The last setting at the tick plays; parts disagree when one's last setting there is
        // another tempo.
        const int plays = all[end - 1].tempo;
        bool differ = false;
        // Only a part's last setting at the tick is compared. If part 1 sets t100 then t132 and
        // part 2 sets t132, nothing differs.
        for (std::size_t k = i; k + 1 < end && !differ; ++k) {
            const bool last_of_part = all[k + 1].part != all[k].part;
            differ = last_of_part && all[k].tempo != plays;
        }
        if (differ) {
            if (into.tempo_conflicts.size() < TEMPO_CONFLICTS_KEPT) {
                TempoConflict here{tick, {}, plays};
                for (std::size_t k = i; k < end; ++k) {
                    if (k + 1 == end || all[k + 1].part != all[k].part) {
                        here.settings.emplace_back(all[k].part, all[k].tempo);
                    }
                }
                into.tempo_conflicts.push_back(std::move(here));
            }
            ++into.tempo_conflict_count;
        }
        i = end;
        // True only for settings at tick 0, which replace the default entry instead of adding a
        // second one there.
        if (tick == tempos.back().tick) {
            tempos.back().quarters_per_minute = plays;
        } else {
            tempos.push_back({tick, plays});
        }
        // A tempo equal to the one before changes nothing, so its entry goes; the size test keeps
        // the entry at tick 0.
        if (tempos.size() > 1 &&
            tempos.back().quarters_per_minute == tempos[tempos.size() - 2].quarters_per_minute) {
            tempos.pop_back();
        }
    }
}

} // namespace

void join_readings(const std::array<PartReading, PART_COUNT>& readings, Performance& into) {
    std::vector<PartTempo> all;
    std::map<std::pair<std::string, std::string>, std::size_t> index;
    into.remarks.clear();
    into.end_tick = 0;
    for (std::size_t n = 0; n < PART_COUNT; ++n) {
        const PartReading& r = readings[n];
        // Each part's own are in time order already; a stable merge keeps part order at a tick.
        const auto middle = static_cast<std::ptrdiff_t>(all.size());
        // The seam is held as an offset, not an iterator, since push_back may reallocate.
        for (const TempoSetting& t : r.tempos) {
            all.push_back({t.tick, n + 1, t.quarters_per_minute});
        }
        std::inplace_merge(all.begin(), all.begin() + middle, all.end(),
                           [](const PartTempo& a, const PartTempo& b) { return a.tick < b.tick; });
        for (const Remark& m : r.remarks) {
            // Maps a command and its reason to their place in into.remarks. The same command with
            // another reason stays a separate remark, and the copy from the earliest part keeps
            // its first_part.
            const auto [it, added] =
                index.try_emplace(std::make_pair(m.what, m.reason), into.remarks.size());
            if (added) {
                into.remarks.push_back(m);
            } else {
                into.remarks[it->second].count += m.count;
            }
        }
        into.end_tick = std::max(into.end_tick, r.end_tick);
    }
    tempo_changes(all, into);
}

std::string clock_text(double seconds) {
    // Rounded before it is split, so 59.6 seconds gives "1:00" and not "0:60"; negative times
    // count as 0.
    const auto s = static_cast<long long>(std::llround(std::max(0.0, seconds)));
    char buf[48];
    if (s >= 3600) {
        std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
    } else {
        std::snprintf(buf, sizeof buf, "%lld:%02lld", s / 60, s % 60);
    }
    return buf;
}

std::string tempo_conflict_text(const Performance& p, const TempoConflict& c) {
    std::string s;
    for (const auto& [part, tempo] : c.settings) {
        if (s.empty()) {
            s = "part " + std::to_string(part) + " sets t" + std::to_string(tempo) + " at " +
                clock_text(p.seconds_at(c.tick));
        } else {
            s += ", part " + std::to_string(part) + " t" + std::to_string(tempo);
        }
    }
    return s + ": t" + std::to_string(c.plays) + " plays";
}

std::vector<std::string> tempo_conflict_lines(const Performance& p) {
    std::vector<std::string> lines;
    for (const TempoConflict& c : p.tempo_conflicts) {
        lines.push_back(tempo_conflict_text(p, c));
    }
    // With 11 conflicts and 8 kept, the last line counts 3 more. The test also keeps the unsigned
    // subtraction from wrapping.
    if (p.tempo_conflict_count > p.tempo_conflicts.size()) {
        const std::size_t more = p.tempo_conflict_count - p.tempo_conflicts.size();
        lines.push_back("parts set different tempi at " + std::to_string(more) + " more " +
                        (more == 1 ? "time" : "times"));
    }
    return lines;
}

namespace {

// Keeps finished notes only; starts fall to the base class's empty started. The vector is borrowed
// and must outlive the sink.
class VectorNotes final : public NoteSink {
public:
    explicit VectorNotes(std::vector<NoteEvent>& notes) : notes_(notes) {}
    void note(const NoteEvent& event) override { notes_.push_back(event); }

private:
    std::vector<NoteEvent>& notes_;
};

} // namespace

Performance perform(const std::array<std::string_view, PART_COUNT>& parts) {
    Performance p;
    VectorNotes notes(p.notes);
    std::array<PartReading, PART_COUNT> readings;
    for (std::size_t n = 0; n < PART_COUNT; ++n) {
        readings[n] = read_part(parts[n], n + 1, notes);
    }
    join_readings(readings, p);
    return p;
}

} // namespace ogt::mml
