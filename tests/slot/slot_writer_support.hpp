#pragma once
// Helpers for the slot archive writer tests: slot entries placed at literal byte positions,
// a real split in-process, and the way back from a split directory to replacements.
#include "common/little_endian.hpp"
#include "slot/slot_writer.hpp"
#include "splitter/builds.hpp"
#include "splitter/splitter_command.hpp"
#include "tests/support/test_support.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>

namespace ogt::test {

// Field positions typed out here, so a field moved in the layout record fails the tests.
struct LiteralLayout {
    const char* label;
    const splitter::SplitterBuild* build;
    std::size_t slot_size;
    std::size_t size_at;
    std::size_t offset_at;
    const slot::SlotLayout& layout() const { return build->layout; }
};

inline const LiteralLayout SLOTS_26{"Slots26", &splitter::TLVSPLIT_BUILD, 26, 18, 22};
inline const LiteralLayout SLOTS_28{"Slots28", &splitter::ORMSPLIT_BUILD, 28, 20, 24};

inline void PrintTo(const LiteralLayout& l, std::ostream* os) {
    *os << l.label;
}

// Writes the name (zero-padded to 12 bytes), the size and the offset of slot `index`; the
// other bytes of the entry stay as they are.
inline void put_slot(Bytes& a, const LiteralLayout& l, std::size_t index, const std::string& name,
                     std::uint32_t member_size, std::uint32_t member_offset) {
    const std::size_t at = index * l.slot_size;
    if (a.size() < at + l.slot_size) {
        a.resize(at + l.slot_size, 0);
    }
    for (std::size_t k = 0; k < 12; ++k) {
        a[at + k] = k < name.size() ? static_cast<std::uint8_t>(name[k]) : 0;
    }
    write_le16(a, at + l.size_at, static_cast<std::uint16_t>(member_size));
    write_le16(a, at + l.offset_at, static_cast<std::uint16_t>(member_offset));
}

inline void put_bytes(Bytes& a, std::size_t at, const Bytes& data) {
    if (a.size() < at + data.size()) {
        a.resize(at + data.size(), 0);
    }
    std::copy(data.begin(), data.end(), a.begin() + static_cast<std::ptrdiff_t>(at));
}

struct SplitResult {
    int status = -1;
    std::string out;
    std::map<std::string, Bytes> files; // the member files, by name
};

// Runs the splitter on `archive` in-process; the member files land in a directory of their
// own, apart from the archive.
inline SplitResult split(const LiteralLayout& l, const Bytes& archive) {
    TempDir dir;
    write_file(dir / "ARC.DAT", archive);
    std::filesystem::create_directory(dir / "out");
    std::ostringstream out;
    SplitResult r;
    r.status = splitter::run_splitter(*l.build,
                                      {(dir / "ARC.DAT").string(), (dir / "out/").string()}, out);
    r.out = out.str();
    for (const std::string& name : list_dir(dir / "out")) {
        r.files[name] = read_file(dir / "out" / name);
    }
    return r;
}

// Every file of a split matched to the slot it came from, as `ogt replace --from` matches
// them; a file no slot claims is a test failure.
inline std::vector<slot::SlotReplacement>
replacements_from(const LiteralLayout& l, const Bytes& archive,
                  const std::map<std::string, Bytes>& files) {
    const slot::SlotListing listing = slot::list_slot_members(l.layout(), archive);
    std::vector<slot::SlotReplacement> out;
    for (const auto& [name, bytes] : files) {
        const auto slot = slot::slot_for_file(listing, name);
        EXPECT_TRUE(slot.has_value()) << name;
        if (slot) {
            out.push_back({*slot, bytes});
        }
    }
    return out;
}

// The plan, or a test failure with the refusal's message.
inline slot::SlotPlan plan_of(std::variant<slot::SlotPlan, slot::SlotPlanError> v) {
    if (const auto* e = std::get_if<slot::SlotPlanError>(&v)) {
        ADD_FAILURE() << "refused: " << e->message;
        return {};
    }
    return std::get<slot::SlotPlan>(std::move(v));
}

} // namespace ogt::test
