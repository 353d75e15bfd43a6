#pragma once
// Which format a command reads an input as: the one --format names, or else the most
// plausible of the formats the command takes, as detection judges it.
#include "ogt/archive.hpp"
#include "ogt/context.hpp"

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>

namespace ogt::cli {

// Throws UsageError for a --format value the command does not take.
std::optional<Format> parse_format_option(const std::string& value,
                                          std::initializer_list<Format> allowed);

// The format to read `bytes` as, or nullopt after a failure line that says why none fits.
std::optional<Format> choose_format(Context& ctx, const std::string& where, const Sample& bytes,
                                    std::optional<Format> forced,
                                    std::initializer_list<Format> allowed);

} // namespace ogt::cli
