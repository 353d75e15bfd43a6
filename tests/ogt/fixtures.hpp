#pragma once
// Archives and scores for the ogt tests, made by the sample generator, and a few damaged ones
// that show one fault each.
#include "lzss/lzss_encoder.hpp"
#include "samples/sample_data.hpp"
#include "score/mlo.hpp"
#include "score/score_text.hpp"
#include "slot/slot.hpp"
#include "tests/support/test_support.hpp"

namespace ogt::test {

inline Bytes march_score() {
    return samples::mlo_score(samples::first_tune());
}
// The score text that PELTRANS writes for a score.
inline Bytes score_text_of(const Bytes& score) {
    Bytes text;
    VectorSink sink(text);
    score::write_score_text(score::parse_mlo(score), sink);
    return text;
}
inline Bytes march_text() {
    return score_text_of(march_score());
}
inline Bytes packed_march() {
    return lzss::lzss_encode(march_score());
}

// `body` behind a length table that gives all of it to part 1: the shape of an MLO score,
// which replace asks of what goes where an MLO score was.
inline Bytes as_mlo(const Bytes& body) {
    samples::ScoreParts parts;
    parts[0].assign(body.begin(), body.end());
    return samples::mlo_score(parts);
}

inline Bytes sample28() {
    return samples::slot_archive(slot::LAYOUT_28.slot_size, samples::slot_members(packed_march()));
}
inline Bytes sample26() {
    return samples::slot_archive(slot::LAYOUT_26.slot_size, samples::slot_members(packed_march()));
}
inline Bytes sample_dol() {
    return samples::trailing_archive(samples::trailing_members());
}

// Slot 1 "A.DAT" is whole; slot 3 "B.DAT" loses its last 100 bytes to the end of the file.
inline Bytes cut_short28() {
    Bytes a = samples::slot_archive(slot::LAYOUT_28.slot_size,
                                    {{"A.DAT", Bytes(10, 'a')}, {"B.DAT", Bytes(300, 'b')}});
    a.resize(a.size() - 100);
    return a;
}

// "テスト.DAT" in code page 932.
inline const std::string SJIS_NAME = "\x83\x65\x83\x58\x83\x67.DAT";

inline Bytes names28() {
    return samples::slot_archive(
        slot::LAYOUT_28.slot_size,
        {{"..", Bytes(4, 'x')}, {"SUB/EVIL.DAT", Bytes(4, 'y')}, {SJIS_NAME, Bytes(5, 'z')}});
}

} // namespace ogt::test
