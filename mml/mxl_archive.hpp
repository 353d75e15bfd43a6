#pragma once
// The score document inside a compressed MusicXML file (.mxl): a zip archive whose
// META-INF/container.xml names the root file. Read in memory, never more than a bound of
// uncompressed bytes, whatever the archive's directory claims.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace ogt::mml {

// True when `bytes` open like a zip archive ("PK\3\4").
bool looks_like_zip(std::span<const std::uint8_t> bytes);

// The bytes of the archive member called `name`, or an error text; `missing` tells an absent
// member from a damaged one.
struct ZipMember {
    std::vector<std::uint8_t> bytes;
};
struct ZipError {
    bool missing = false;
    std::string message;
};
std::variant<ZipMember, ZipError> read_zip_member(std::span<const std::uint8_t> archive,
                                                  const std::string& name, std::size_t limit);

// The names of the archive's members, in their order in its directory (at most `most`).
std::variant<std::vector<std::string>, ZipError>
zip_member_names(std::span<const std::uint8_t> archive, std::size_t most);

} // namespace ogt::mml
