#pragma once
// A performance as a partwise MusicXML score that notation programs open as readable notation
// and play as the performance plays: one part for each part of the score that holds notes,
// the drum strokes of every part as one percussion part, bars of the meter given (4/4 unless
// told), the tempo marks in the first part, notes tied where they cross a bar line or a tempo
// change, tuplets where the lengths are thirds, fifths or sevenths, rests between the notes,
// each note's volume as its dynamics. A note that sounds for half or a quarter of its time
// (the gate) is written for its time with staccato or staccatissimo; one that sounds for
// nearly all of it is written for all of it.
#include "common/byte_stream.hpp"
#include "mml/macro_reader.hpp"

#include <string>

namespace ogt::mml {

struct MusicXmlOptions {
    int beats = 4;     // the meter: beats of
    int beat_type = 4; // a power of two, 1 to 64
    std::string title; // the work's title; none when empty
    // A pickup bar shorter than the meter's: a first measure this long, implicit and numbered
    // 0 as notation programs write one, then whole bars from 1; none when 0.
    std::int64_t pickup_ticks = 0;
};

// The score as text, to `sink`; false once the sink refuses a write.
bool write_musicxml(const Performance& performance, ByteSink& sink,
                    const MusicXmlOptions& options = {});
std::string write_musicxml(const Performance& performance, const MusicXmlOptions& options = {});

} // namespace ogt::mml
