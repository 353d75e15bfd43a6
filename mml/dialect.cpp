/*
 * Looks up drum strokes by scanning STROKES, and renders the DIALECT rows as a Markdown table,
 * filling the placeholders in each meaning from the row's range and the strokes.
 */
#include "mml/dialect.hpp"

namespace ogt::mml {

namespace {

void replace_all(std::string& s, std::string_view from, const std::string& to) {
    for (std::size_t at = s.find(from); at != std::string::npos;
         at = s.find(from, at + to.size())) {
        s.replace(at, from.size(), to);
    }
}

std::string strokes_text() {
    std::string s;
    for (const Stroke& k : STROKES) {
        s += s.empty() ? "" : ", ";
        s += '`';
        s += k.letter;
        s += "` ";
        s += k.name;
        s += " (key " + std::to_string(k.key) + ")";
    }
    return s;
}

} // namespace

// Matches the exact byte: `k` finds key 36, while `K` finds nothing, although command_of() accepts
// either case.
std::optional<Stroke> stroke_of_letter(char letter) {
    for (const Stroke& k : STROKES) {
        if (k.letter == letter) {
            return k;
        }
    }
    return std::nullopt;
}

std::optional<Stroke> stroke_of_key(int key) {
    for (const Stroke& k : STROKES) {
        if (k.key == key) {
            return k;
        }
    }
    return std::nullopt;
}

std::string dialect_table_markdown() {
    std::string table = "| Text | Meaning |\n|---|---|\n";
    for (const DialectRow& row : DIALECT) {
        if (row.text.empty()) {
            continue; // shown within another row
        }
        // A copy, since the row only views constant text. The tempo row's "{low} to {high}"
        // becomes "4 to 1000" here.
        std::string meaning(row.meaning);
        replace_all(meaning, "{low}", std::to_string(row.range.low));
        replace_all(meaning, "{high}", std::to_string(row.range.high));
        replace_all(meaning, "{initial}", std::to_string(row.range.initial));
        replace_all(meaning, "{strokes}", strokes_text());
        table += "| ";
        table += row.text;
        table += " | ";
        table += meaning;
        table += " |\n";
    }
    return table;
}

} // namespace ogt::mml
