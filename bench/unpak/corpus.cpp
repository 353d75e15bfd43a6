/*
 * Generates two kinds of compressible text from fixed seeds, so repeated calls in one program give
 * the same bytes. Both generators append whole pieces until at least n bytes are there and then
 * cut, so the last word or tune may end midway. Each draw advances the shared sequence: adding or
 * dropping one changes all the text after it.
 */
#include "bench/unpak/corpus.hpp"

#include <string>

namespace ogt::bench {

namespace {

using Bytes = std::vector<std::uint8_t>;

class Xorshift {
public:
    // The seed must not be zero, since shifts and xors keep zero at zero. A non-zero state never
    // reaches zero, because each step is reversible.
    explicit Xorshift(std::uint32_t seed) : x_(seed) {}
    std::uint32_t operator()() {
        x_ ^= x_ << 13;
        x_ ^= x_ >> 17;
        x_ ^= x_ << 5;
        return x_;
    }

private:
    std::uint32_t x_;
};

} // namespace

Bytes make_text(std::size_t n) {
    static const char* const syllables[] = {"ka", "ri", "mo",  "ten", "sa", "lu", "ver", "on",
                                            "di", "pa", "gre", "sto", "el", "an", "qu",  "by"};
    std::vector<std::string> vocabulary;
    Xorshift next(12345);
    for (int i = 0; i < 3000; ++i) {
        std::string w;
        const int parts = 1 + static_cast<int>(next() % 4);
        for (int p = 0; p < parts; ++p) {
            w += syllables[next() % 16];
        }
        vocabulary.push_back(w);
    }
    Bytes out;
    // The slack covers the overshoot: the last word adds at most 12 letters, a full stop and a
    // separator.
    out.reserve(n + 64);
    std::size_t line = 0;
    bool capital = true;
    while (out.size() < n) {
        // Skewed word choice, as in real text: a few words are very common.
        const std::uint32_t r = next();
        // The products shrink the index towards 0. Draws of 1500 and 2000 give 1000, and a last
        // factor of 2 makes it 666; a factor of 0, one case in four, picks word 0. The largest
        // index is 2998.
        std::string w = vocabulary[(r % 3000) * ((r >> 12) % 3000) / 3000 * ((r >> 24) % 4) / 3];
        if (capital) {
            w[0] = static_cast<char>(w[0] - 'a' + 'A');
            capital = false;
        }
        out.insert(out.end(), w.begin(), w.end());
        line += w.size() + 1;
        if (next() % 12 == 0) {
            out.push_back('.');
            capital = true;
        }
        if (line > 70) {
            out.push_back('\n');
            line = 0;
        } else {
            out.push_back(' ');
        }
    }
    out.resize(n);
    return out;
}

Bytes make_mml(std::size_t n) {
    static const char* const notes[] = {"c",  "c+", "d",  "d+", "e",  "f",
                                        "f+", "g",  "g+", "a",  "a+", "b"};
    static const char* const lengths[] = {"", "", "", "4", "8", "16", "2", "4.", "8.", "32"};
    Xorshift next(4242);
    // A phrase: notes on a scale degree walk, with lengths, rests, ties and octave steps.
    auto phrase = [&next](int transpose, bool vary) {
        std::string s;
        int degree = static_cast<int>(next() % 12);
        const int count = 4 + static_cast<int>(next() % 9);
        for (int i = 0; i < count; ++i) {
            // Moves by -2 to +2 around the twelve notes: from 11, a draw of 4 gives 25 % 12 = 1.
            degree = (degree + static_cast<int>(next() % 5) + 10) % 12;
            const std::uint32_t r = next();
            if (r % 11 == 0) {
                s += "r";
            } else {
                s += notes[(degree + transpose + 12) % 12];
            }
            // With `vary` the length takes a draw of its own, which shifts the later ones too: a
            // varied phrase keeps its note count and first note, then drifts from the original.
            s += lengths[(vary ? next() : r >> 8) % 10];
            if (r % 13 == 0) {
                s += "&";
            } else if (r % 17 == 0) {
                s += ">";
            } else if (r % 19 == 0) {
                s += "<";
            }
        }
        return s;
    };
    Bytes out;
    out.reserve(n + 512);
    while (out.size() < n) {
        // One tune: a small set of phrases that its parts keep coming back to.
        Xorshift tune_seed(next());
        std::vector<std::uint32_t> phrase_seeds;
        for (int i = 0; i < 6; ++i) {
            // Setting the low bit rules out a zero seed.
            phrase_seeds.push_back(tune_seed() | 1U);
        }
        std::string tune = "#TITLE tune " + std::to_string(next() % 1000) + "\n";
        // Stops adding sections once the tune would reach n. The title line is appended
        // regardless, so the outer loop always advances.
        for (int section = 0; section < 8 && out.size() + tune.size() < n; ++section) {
            for (char part = 'A'; part <= 'H'; ++part) {
                std::string line(1, part);
                line += " t" + std::to_string(100 + next() % 8 * 10) + " o" +
                        std::to_string(2 + next() % 4) + " l" + std::to_string(4 << (next() % 3)) +
                        " v" + std::to_string(8 + next() % 8) + " @" + std::to_string(next() % 40) +
                        " ";
                const int phrases = 2 + static_cast<int>(next() % 4);
                for (int p = 0; p < phrases; ++p) {
                    const std::uint32_t pick = next();
                    // Replaying a phrase's seed brings back the same notes, which gives the packer
                    // its long repeats. The main sequence is put back afterwards; otherwise the
                    // following picks would depend only on the phrase just played.
                    const Xorshift saved = next;
                    next = Xorshift(phrase_seeds[pick % phrase_seeds.size()]);
                    const int transpose = pick % 5 == 0 ? static_cast<int>(pick >> 8) % 12 : 0;
                    std::string body = phrase(transpose, pick % 7 == 0);
                    next = saved;
                    if (pick % 3 == 0) {
                        body = "[" + body + "]" + std::to_string(2 + pick % 3);
                    }
                    line += body + " ";
                }
                line += "\n";
                tune += line;
            }
        }
        out.insert(out.end(), tune.begin(), tune.end());
    }
    out.resize(n);
    return out;
}

} // namespace ogt::bench
