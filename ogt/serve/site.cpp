/*
 * Answers the page's requests: its own assets, and the API calls that the route table maps to
 * endpoint functions. admit checks the Host, the query, the token and, for a POST, the Origin,
 * from the line and headers alone, so it can run before a body is read. handle runs admit again,
 * then tries the assets, then the routes, and turns standard exceptions into error responses.
 * Every response made here leaves through with_policy, which adds the same protective headers to
 * pages, data and refusals alike.
 */
#include "ogt/serve/site.hpp"

#include "ogt/serve/assets.hpp"
#include "ogt/serve/endpoints.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <new>
#include <random>

namespace ogt::serve {

namespace {

// Only the page's own files: no inline script or style, nothing from elsewhere, no frames.
constexpr const char* CONTENT_SECURITY_POLICY =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' blob:; "
    "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// The value of one hexadecimal digit in either case, or -1 for another character, which decoded()
// takes as a bad escape.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// A query's %XX and "+" undone; nullopt for a "%" without two hex digits.
std::optional<std::string> decoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] != '%') {
            out += text[i];
        } else if (i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 &&
                   hex_digit(text[i + 2]) >= 0) {
            // "%2F" gives 2 * 16 + 15 = 47, which is "/". The index moves past the two digits here
            // and past the "%" in the loop's own step, so decoded text is not decoded again:
            // "%2541" becomes "%41" and stays so.
            out += static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2]));
            i += 2;
        } else {
            return std::nullopt;
        }
    }
    return out;
}

// When `valid` is false the query holds just the parameters before the bad one, so it must be
// checked before the query is used.
struct Target {
    std::string path;
    std::map<std::string, std::string> query;
    bool valid = true;
};

// "/api/list?token=T&path=a%2Fb" into its path and its parameters, each given once.
Target split_target(std::string_view target) {
    Target t;
    const std::size_t q = target.find('?');
    // The path is kept as sent, without decoding: an escaped spelling of an asset's or a route's
    // path does not match it.
    t.path = std::string(target.substr(0, q));
    if (q == std::string_view::npos) {
        return t;
    }
    std::string_view rest = target.substr(q + 1);
    while (!rest.empty()) {
        const std::size_t amp = rest.find('&');
        const std::string_view pair = rest.substr(0, amp);
        rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
        // Empty pairs, as in "a=1&&b=2", are passed over.
        if (pair.empty()) {
            continue;
        }
        const std::size_t eq = pair.find('=');
        const auto name = decoded(pair.substr(0, eq));
        // A name without "=" has an empty value. Further "=" signs belong to the value: "a=b=c"
        // gives "a" the value "b=c".
        const auto value =
            decoded(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
        // Names are compared after decoding, so "a=1&%61=2" counts as "a" given twice. Refusing it
        // leaves no question of which value was checked and which is used.
        if (!name || !value || !t.query.emplace(*name, *value).second) {
            t.valid = false;
            return t;
        }
    }
    return t;
}

// Compared in a time that does not tell how much of it matched.
bool same_secret(std::string_view a, std::string_view b) {
    // Returning early here tells only that the lengths differ, not which characters do.
    if (a.size() != b.size()) {
        return false;
    }
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Differences are gathered over the whole length; leaving at the first one would make the
        // time depend on how much matched.
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    }
    return diff == 0;
}

// The names under which the browser reaches this server: the loopback addresses and
// "localhost", with its port.
std::array<std::string, 3> authorities(unsigned port) {
    std::array<std::string, 3> names{"127.0.0.1", "[::1]", "localhost"};
    for (std::string& n : names) {
        n.append(":").append(std::to_string(port));
    }
    return names;
}

// Adds the headers that go with every answer; they are appended, so a response must pass through
// once, or it would carry them twice.
Response with_policy(Response r) {
    r.headers.emplace_back("Content-Security-Policy", CONTENT_SECURITY_POLICY);
    r.headers.emplace_back("X-Content-Type-Options", "nosniff");
    r.headers.emplace_back("Referrer-Policy", "no-referrer");
    r.headers.emplace_back("X-Frame-Options", "DENY");
    r.headers.emplace_back("Cross-Origin-Resource-Policy", "same-origin");
    r.headers.emplace_back("Cache-Control", "no-store");
    return r;
}

// Matches the whole path exactly, so a request can reach nothing but the listed assets; null when
// there is none.
const Asset* find_asset(std::string_view path) {
    for (const Asset& a : web_assets()) {
        if (a.path == path) {
            return &a;
        }
    }
    return nullptr;
}

using Endpoint = Response (*)(const Call&);

struct Route {
    std::string_view method;
    std::string_view path;
    Endpoint run;
};

// handle takes the first route whose path and method both match, so a path that serves two methods
// has a line for each.
constexpr std::array ROUTES{
    Route{"GET", "/api/session", session_endpoint},
    Route{"GET", "/api/files", files_endpoint},
    Route{"GET", "/api/info", info_endpoint},
    Route{"GET", "/api/list", list_endpoint},
    Route{"GET", "/api/member", member_endpoint},
    Route{"GET", "/api/score", score_endpoint},
    Route{"GET", "/api/roll", roll_endpoint},
    Route{"GET", "/api/events", events_endpoint},
    // The same for the score text sent, as the page has it while it is edited.
    Route{"POST", "/api/roll", roll_endpoint},
    Route{"POST", "/api/events", events_endpoint},
    Route{"POST", "/api/import", import_endpoint},
    Route{"POST", "/api/restore", restore_endpoint},
    Route{"GET", "/api/midi", midi_endpoint},
    // Reads the text it is sent and changes nothing, but is sent as a POST like a change.
    Route{"POST", "/api/check", check_endpoint},
    Route{"POST", "/api/replace", replace_endpoint},
};

} // namespace

std::string new_token() {
    std::random_device random;
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string token;
    for (int i = 0; i < 4; ++i) {
        // Four words of 32 bits give 128 random bits; each word is written as eight digits,
        // highest four bits first, so the token is 32 characters long and needs no escaping in a
        // query.
        const std::uint32_t word = random();
        for (int shift = 28; shift >= 0; shift -= 4) {
            token += DIGITS[(word >> shift) & 0xF];
        }
    }
    return token;
}

Site::Site(Folder folder, SiteSettings settings)
    : folder_(std::move(folder)), settings_(std::move(settings)) {}

std::optional<Response> Site::admit(const Request& request) const {
    // port_ must already be the port listened on, since the Host and Origin values are compared
    // with names that contain it.
    const auto names = authorities(port_);
    // A browser led to this port by another name (DNS rebinding) sends that name.
    if (!request.host || std::find(names.begin(), names.end(), *request.host) == names.end()) {
        return refuse(403, "the Host header does not name this server (" + names[0] + ")");
    }
    const Target target = split_target(request.target);
    if (!target.valid) {
        return refuse(400, "a query parameter given twice or badly encoded");
    }
    const auto token = target.query.find("token");
    if (token == target.query.end() || !same_secret(token->second, settings_.token)) {
        return refuse(403, "no token, or not this session's: open the address that ogt serve "
                           "printed");
    }
    if (request.method == "POST") {
        const bool ours =
            request.origin && std::any_of(names.begin(), names.end(), [&](const std::string& n) {
                return *request.origin == "http://" + n;
            });
        if (!ours) {
            return refuse(403, "a request that sends data must come from this server's own page");
        }
    } else if (request.method != "GET") {
        // Built here and not by refuse(), because a 405 also has to name the permitted methods in
        // an Allow header.
        Response r = error_response(405, "only GET and POST are served");
        r.headers.emplace_back("Allow", "GET, POST");
        return with_policy(std::move(r));
    }
    return std::nullopt;
}

Response Site::refuse(int status, const std::string& why) const {
    return with_policy(error_response(status, why));
}

Response Site::handle(const Request& request) const {
    // Checked again although the server has already called admit, so a caller that hands a request
    // straight to handle meets the same checks.
    if (std::optional<Response> refused = admit(request)) {
        return std::move(*refused);
    }
    const Target target = split_target(request.target);
    try {
        if (request.method == "GET") {
            // Assets come before routes and answer GET alone; a POST to "/" falls through to the
            // 404 below.
            const Asset* asset = find_asset(target.path == "/" ? "/index.html" : target.path);
            if (asset != nullptr) {
                std::string body(asset->bytes);
                // The page's own links carry the token; it is hex, nothing to escape.
                for (std::size_t at = body.find("{{TOKEN}}"); at != std::string::npos;
                     at = body.find("{{TOKEN}}", at)) {
                    // 9 is the length of the marker. The search goes on from the same place, which
                    // ends because the hex put there cannot form another marker.
                    body.replace(at, 9, settings_.token);
                }
                return with_policy({200, std::string(asset->content_type), std::move(body), {}});
            }
        }
        std::string allowed; // the methods the path takes
        for (const Route& route : ROUTES) {
            if (route.path != target.path) {
                continue;
            }
            if (route.method == request.method) {
                return with_policy(route.run({folder_, settings_, target.query, request}));
            }
            // Reached when the path fits but the method does not: a POST to "/api/list" collects
            // "GET" and gets a 405, while an unknown path collects nothing and gets a 404.
            allowed += (allowed.empty() ? "" : ", ") + std::string(route.method);
        }
        if (!allowed.empty()) {
            Response r = error_response(405, target.path + " takes " + allowed);
            r.headers.emplace_back("Allow", allowed);
            return with_policy(std::move(r));
        }
        return with_policy(error_response(404, "no such page: " + target.path));
    } catch (const std::bad_alloc&) {
        // Caught ahead of std::exception, its base class, which would otherwise report a passing
        // shortage as a 500.
        return with_policy(error_response(503, "not enough memory"));
    } catch (const std::exception& e) {
        return with_policy(error_response(500, e.what()));
    }
}

} // namespace ogt::serve
