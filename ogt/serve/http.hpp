#pragma once
// A request and a response as the page's site handles them, apart from any HTTP library: the
// server (http_server.hpp) parses requests into these and writes these back, and tests hand
// them to the site directly.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ogt::serve {

struct Request {
    std::string method; // "GET", "POST", ...
    std::string target; // "/api/list?token=...&path=..."
    std::optional<std::string> host;
    std::optional<std::string> origin;
    std::string body;
    // The most bytes an answer may have now: what the server's budget for the answers it
    // holds has room for (http_server.hpp).
    std::size_t answer_room = SIZE_MAX;
};

struct Response {
    int status = 200;
    std::string content_type = "application/json";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers; // besides the content type
};

} // namespace ogt::serve
