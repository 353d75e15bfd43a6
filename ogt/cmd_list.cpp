// ogt list: the members of slot and trailing archives, or the part lengths of MLO scores,
// without writing anything.
#include "ogt/choose.hpp"
#include "ogt/commands.hpp"
#include "ogt/files.hpp"
#include "ogt/names.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <cinttypes>
#include <cstdio>
#include <memory>

namespace ogt::cli {

namespace {

struct ListOptions {
    std::vector<std::string> files;
    std::string format;
    bool json = false;
};

constexpr auto LIST_FORMATS = {Format::slot28, Format::slot26, Format::trailing, Format::mlo};

nlohmann::json name_json(const std::string& name) {
    bool valid = false;
    const std::string text = decoded_name(name, valid);
    return {{"name", valid ? nlohmann::json(text) : nlohmann::json(nullptr)},
            {"name_bytes", hex_bytes(name)}};
}

void list_archive(Context& ctx, const std::string& path, Format format, const Sample& bytes,
                  nlohmann::json* json) {
    const ArchiveListing listing = read_archive(format, bytes);
    const bool slots = format != Format::trailing;
    if (json != nullptr) {
        nlohmann::json members = nlohmann::json::array();
        for (const ArchiveMember& m : listing.members) {
            nlohmann::json j{{slots ? "slot" : "entry", m.index}};
            j.update(name_json(m.name));
            j["offset"] = m.offset;
            j["length"] = m.length;
            j["stored_size"] = m.stored_size;
            if (m.problem != MemberProblem::none) {
                j["problem"] = describe_problem(m, bytes.size());
            }
            members.push_back(std::move(j));
        }
        json->push_back({{"file", path_text(path)},
                         {"format", format_key(format)},
                         {"size", bytes.size()},
                         {"members", std::move(members)}});
    } else {
        ctx.out << ctx.shown(path) << ": " << format_title(format) << ", " << listing.members.size()
                << (listing.members.size() == 1 ? " member\n" : " members\n");
        std::array<char, 96> buf{};
        std::snprintf(buf.data(), buf.size(), "%6s  %-10s  %10s  %s\n", slots ? "slot" : "entry",
                      "offset", "length", "name");
        ctx.out << buf.data();
        for (const ArchiveMember& m : listing.members) {
            std::snprintf(buf.data(), buf.size(), "%6zu  0x%08" PRIX64 "  %10" PRIu64 "  ", m.index,
                          m.offset, m.length);
            ctx.out << buf.data() << ctx.shown_name(m.name) << '\n';
        }
    }
    for (const ArchiveMember& m : listing.members) {
        if (m.problem != MemberProblem::none) {
            ctx.warn(path + ": " + member_place(format, m), describe_problem(m, bytes.size()));
        }
    }
    if (!listing.error.empty()) {
        ctx.fail(path, listing.error);
    }
}

void list_score(Context& ctx, const std::string& path, const Sample& bytes, nlohmann::json* json) {
    const std::optional<PartTable> table = read_part_table(bytes.head());
    if (!table) {
        ctx.fail(path, "shorter than the 32-byte length table of an MLO score (" +
                           std::to_string(bytes.size()) + " bytes)");
        return;
    }
    if (json != nullptr) {
        json->push_back({{"file", path_text(path)},
                         {"format", "mlo"},
                         {"size", bytes.size()},
                         {"part_lengths", table->lengths},
                         {"score_length", table->score_length}});
    } else {
        ctx.out << ctx.shown(path) << ": " << format_title(Format::mlo) << ", "
                << table->score_length << " bytes with the length table\n";
        ctx.out << "part      length\n";
        for (std::size_t n = 0; n < 8; ++n) {
            std::array<char, 48> buf{};
            std::snprintf(buf.data(), buf.size(), "%4zu  %10" PRIu32 "\n", n + 1,
                          table->lengths[n]);
            ctx.out << buf.data();
        }
    }
    if (table->score_length > bytes.size()) {
        ctx.fail(path, "the length table announces " + std::to_string(table->score_length) +
                           " bytes, the file holds " + std::to_string(bytes.size()));
    }
}

int run_list(const ListOptions& o, Context& ctx) {
    const std::optional<Format> forced = parse_format_option(o.format, LIST_FORMATS);
    nlohmann::json all = nlohmann::json::array();
    for (const std::string& path : o.files) {
        // The directory or the length table and the file's size are all a listing needs.
        within_memory(ctx, path, [&] {
            const std::optional<SampledInput> sampled = read_sample(ctx, path);
            if (!sampled) {
                return;
            }
            const Sample bytes = sampled->sample();
            const std::optional<Format> format =
                choose_format(ctx, path, bytes, forced, LIST_FORMATS);
            if (!format) {
                return;
            }
            if (*format == Format::mlo) {
                list_score(ctx, path, bytes, o.json ? &all : nullptr);
            } else {
                list_archive(ctx, path, *format, bytes, o.json ? &all : nullptr);
            }
        });
    }
    if (o.json) {
        ctx.out << all.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
    }
    return ctx.status();
}

} // namespace

CommandRun declare_list(CLI::App& sub) {
    auto o = std::make_shared<ListOptions>();
    sub.add_option("ARCHIVE", o->files, "archives or MLO scores (- for standard input)")
        ->required();
    add_format_option(sub, o->format, "slot26, slot28, trailing, mlo");
    sub.add_flag("--json", o->json,
                 "print one JSON array with an object per file; names as decoded text and as "
                 "hex bytes");
    return [o](Context& ctx) { return run_list(*o, ctx); };
}

} // namespace ogt::cli
