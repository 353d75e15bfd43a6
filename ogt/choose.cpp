#include "ogt/choose.hpp"

#include "ogt/detect.hpp"

#include <algorithm>

namespace ogt::cli {

std::optional<Format> parse_format_option(const std::string& value,
                                          std::initializer_list<Format> allowed) {
    if (value.empty()) {
        return std::nullopt;
    }
    const std::optional<Format> f = format_from_key(value);
    if (!f || std::find(allowed.begin(), allowed.end(), *f) == allowed.end()) {
        std::string keys;
        for (const Format a : allowed) {
            keys += keys.empty() ? "" : ", ";
            keys += format_key(a);
        }
        throw UsageError{"--format " + value + ": not one of " + keys};
    }
    return f;
}

namespace {

// The format --format names, unless the file plainly is another one: it cannot be read as the
// named format and is recognised as another, or it reads as the named one only by chance while
// another is certain (high). A guess (medium) never overrules the name, and a file that none of
// the checks takes for anything (a damaged archive, say) is read as named, which is what
// --format is for.
std::optional<Format> read_as_named(Context& ctx, const std::string& where, const Sample& bytes,
                                    Format named) {
    const std::optional<Candidate> own = check_format(named, bytes);
    if (own && own->confidence != Confidence::low) {
        return named;
    }
    const std::vector<Candidate> found = detect(bytes);
    if (!recognised(found) || found.front().format == named ||
        (own && found.front().confidence != Confidence::high)) {
        return named;
    }
    ctx.fail_line(ctx.shown(where) + " is " + format_with_article(found.front().format) + ", not " +
                  format_with_article(named));
    return std::nullopt;
}

} // namespace

std::optional<Format> choose_format(Context& ctx, const std::string& where, const Sample& bytes,
                                    std::optional<Format> forced,
                                    std::initializer_list<Format> allowed) {
    if (forced) {
        return read_as_named(ctx, where, bytes, *forced);
    }
    // Only the formats the command takes are weighed; the rest only to say what it is instead.
    std::optional<Candidate> best;
    for (const Format f : allowed) {
        const std::optional<Candidate> c = check_format(f, bytes);
        if (c && c->confidence != Confidence::low && (!best || c->confidence > best->confidence)) {
            best = c;
        }
    }
    if (best) {
        return best->format;
    }
    const std::vector<Candidate> found = detect(bytes);
    std::string what = "not recognised as ";
    std::size_t i = 0;
    for (const Format a : allowed) {
        what += i == 0 ? "" : (i + 1 == allowed.size() ? " or " : ", ");
        what += format_title(a);
        ++i;
    }
    if (recognised(found)) {
        what += " (it reads as ";
        what += format_title(found.front().format);
        what += found.front().format == Format::lzss   ? "; unpack it first)"
                : found.front().format == Format::midi ? "; ogt import turns it into a score)"
                                                       : ")";
    } else {
        what += "; give --format to read it anyway";
    }
    ctx.fail(where, what);
    return std::nullopt;
}

} // namespace ogt::cli
