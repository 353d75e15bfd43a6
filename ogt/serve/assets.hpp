#pragma once
// The page's own files (ogt/web/), built into the executable: no file of the page is read at
// run time, and nothing is fetched from elsewhere.
#include <span>
#include <string_view>

namespace ogt::serve {

struct Asset {
    std::string_view path; // "/app.js"
    std::string_view content_type;
    std::string_view bytes;
};

std::span<const Asset> web_assets();

} // namespace ogt::serve
