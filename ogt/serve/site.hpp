#pragma once
// The page of `ogt serve` and its JSON endpoints, over one folder. Every request must carry
// the session's token and a Host header that names the loopback address and port; a request
// that changes anything must also carry an Origin of that address. The data come from the
// same functions as the commands' output (info, list, score, midi, roll, replace), so each
// endpoint's JSON is what the command's --json prints. The endpoints are listed in
// docs/serve.md.
#include "ogt/serve/folder.hpp"
#include "ogt/serve/http.hpp"
#include "ogt/serve/http_server.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

namespace ogt::serve {

struct SiteSettings {
    std::string token;          // what every request must carry, as ?token=
    bool write = false;         // whether a score may be put back into its archive
    bool backup = true;         // an archive's old bytes kept as NAME.bak before its first change
    std::size_t entries = 5000; // of a directory, listed at most
    std::uint64_t score_bytes = 16 << 20;             // a score or member read whole, at most
    std::size_t events = 200'000;                     // notes a page's player is handed, at most
    std::size_t output_bytes = std::size_t{64} << 20; // a roll or MIDI file made, at most
};

class Site final : public Service {
public:
    Site(Folder folder, SiteSettings settings);

    // The port the server listens on, which the Host and Origin of requests must name.
    void set_port(unsigned port) { port_ = port; }
    const SiteSettings& settings() const { return settings_; }
    const Folder& folder() const { return folder_; }

    // The Host, the token, the method and a POST's Origin, all before a body is read.
    std::optional<Response> admit(const Request& head) const override;
    // Never throws: a request that fails inside is an error response.
    Response handle(const Request& request) const override;
    // {"error": why}, with the headers of every answer.
    Response refuse(int status, const std::string& why) const override;

private:
    Folder folder_;
    SiteSettings settings_;
    unsigned port_ = 0;
};

// A token of 32 hex digits from the system's random source.
std::string new_token();

} // namespace ogt::serve
