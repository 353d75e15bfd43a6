#pragma once
// What `ogt info` and `ogt list` tell of one input, as lines on standard output or as the
// object their --json array holds for it; `ogt serve` gives the same objects. Failures and
// warnings go to standard error as the commands print them.
#include "ogt/archive.hpp"
#include "ogt/command_files.hpp"
#include "ogt/context.hpp"

#include <nlohmann/json.hpp>

#include <initializer_list>
#include <optional>
#include <string>

namespace ogt::cli {

// The formats `ogt list` reads.
inline constexpr std::initializer_list<Format> LIST_FORMATS = {Format::slot28, Format::slot26,
                                                               Format::trailing, Format::mlo};

// `ogt info` of the input `path`, sampled: its lines, or with `json` its object appended.
void report_info(Context& ctx, const std::string& path, const SampledInput& sampled,
                 nlohmann::json* json);

// `ogt list` of the input `path`, sampled, read as `forced` or as the format detected: its
// lines, or with `json` its object appended.
void report_listing(Context& ctx, const std::string& path, const SampledInput& sampled,
                    std::optional<Format> forced, nlohmann::json* json);

// {"name": the decoded text or null, "name_bytes": hex}: a member name in JSON.
nlohmann::json name_json(const std::string& name);

// Every JSON document the commands print: two-space indents, bytes that are no UTF-8 replaced,
// every character beyond ASCII as a \u escape, so that every build writes the same bytes in
// every console code page and any reader gets UTF-8, as JSON between programs must be.
std::string json_text(const nlohmann::json& j);

} // namespace ogt::cli
