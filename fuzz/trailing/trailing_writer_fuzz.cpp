// Random template, random replacements: the trailing writer either refuses for a reason the input
// shows (no header, an index given twice, a short last entry) or makes an archive that reads back
// as exactly the replacements, with every other byte where the layout rule keeps it; planned
// again with the same replacements, that archive changes nothing. An archive the cutter gets
// through stays one and cuts the same entries.
//
// Input: byte 0 gives the number of replacements (0 to 7); each takes four bytes (entry index,
// kind, length low and high byte); the rest is the template.
#include "tests/trailing/trailing_edit_check.hpp"
#include "trailing/trailing_writer.hpp"

#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace ogt::trailing;

namespace {

// Names the failed check before the abort, so a finding says what went wrong.
void check_at(bool ok, int line, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "check failed at line %d: %s\n", line, what);
        std::abort();
    }
}
#define CHECK(cond) check_at((cond), __LINE__, #cond)

void run(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return;
    }
    const std::size_t wanted = data[0] % 8;
    if (size < 1 + 4 * wanted) {
        return;
    }
    const std::span<const std::uint8_t> archive(data + 1 + 4 * wanted, size - 1 - 4 * wanted);

    const TrailingListing listing = list_trailing_archive(archive);
    if (listing.fault != HeaderFault::none) {
        CHECK(std::holds_alternative<TrailingPlanError>(plan_trailing_archive(archive, {})));
        return;
    }
    const std::size_t count = listing.entries.size();

    std::vector<TrailingReplacement> edit;
    std::vector<bool> seen(count, false);
    bool refusable = false;
    for (std::size_t r = 0; r < wanted && count > 0; ++r) {
        const std::uint8_t* spec = data + 1 + 4 * r;
        const TrailingEntry& e = listing.entries[spec[0] % count];
        const std::size_t length = spec[2] | (spec[3] << 8);
        TrailingReplacement rep;
        rep.entry_index = e.index;
        const bool has_bytes = e.lies_in_archive;
        const auto old = has_bytes ? archive.subspan(*e.data_offset, *e.member_size)
                                   : std::span<const std::uint8_t>();
        switch (spec[1] % 4) {
        case 0: // its own bytes
            rep.bytes.assign(old.begin(), old.end());
            break;
        case 1: // a prefix of them
            rep.bytes.assign(old.begin(),
                             old.begin() + static_cast<long>(std::min(length, old.size())));
            break;
        case 2: // its own bytes and more
            rep.bytes.assign(old.begin(), old.end());
            rep.bytes.resize(old.size() + length % 512, spec[1]);
            break;
        default:
            rep.bytes.assign(length % 1024, static_cast<std::uint8_t>(spec[1] ^ spec[2]));
        }
        refusable = refusable || seen[e.index] || e.length < 27;
        seen[e.index] = true;
        edit.push_back(std::move(rep));
    }

    auto planned = plan_trailing_archive(archive, edit);
    if (std::holds_alternative<TrailingPlanError>(planned)) {
        CHECK(refusable);
        return;
    }
    CHECK(!refusable);
    const TrailingPlan& plan = std::get<TrailingPlan>(planned);
    const std::vector<std::uint8_t> out = plan.bytes(archive);
    const std::string failure = ogt::test::check_trailing_edit(archive, edit, plan, out);
    if (!failure.empty()) {
        std::fprintf(stderr, "read-back: %s\n", failure.c_str());
        std::abort();
    }

    // A member given its own bytes that overlaps the header changes with it when the directory
    // moves; every other replacement reads back as given.
    bool header_moved_under_one = false;
    for (const ogt::PlannedMember& m : plan.members()) {
        header_moved_under_one =
            header_moved_under_one || (m.action == ogt::MemberAction::same && m.old_length > 0 &&
                                       m.old_offset < 4 && plan.layout().directory_moves);
    }
    auto again = plan_trailing_archive(out, edit);
    CHECK(std::holds_alternative<TrailingPlan>(again));
    CHECK(header_moved_under_one || std::get<TrailingPlan>(again).changes_nothing());

    if (listing.walk_completes) {
        const TrailingListing after = list_trailing_archive(out);
        CHECK(after.walk_completes);
        for (std::size_t i = 0; i < count; ++i) {
            CHECK(after.entries[i].cut == listing.entries[i].cut);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    run(data, size);
    return 0;
}
