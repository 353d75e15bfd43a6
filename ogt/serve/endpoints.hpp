#pragma once
// The page's data, one function per endpoint (docs/serve.md lists them). Each runs the
// commands' own code on a context of string streams: what a command prints on standard error
// comes back as the response's "messages".
#include "ogt/serve/folder.hpp"
#include "ogt/serve/http.hpp"
#include "ogt/serve/site.hpp"

#include <nlohmann/json.hpp>

#include <map>
#include <string>

namespace ogt::serve {

struct Call {
    const Folder& folder;
    const SiteSettings& settings;
    const std::map<std::string, std::string>& query; // decoded
    const Request& request;
};

Response json_response(int status, const nlohmann::json& body);
// {"error": what}, with what in the words of the commands' failure lines.
Response error_response(int status, const std::string& what);

Response session_endpoint(const Call& c);
Response files_endpoint(const Call& c);
Response info_endpoint(const Call& c);
Response list_endpoint(const Call& c);
Response member_endpoint(const Call& c);
Response score_endpoint(const Call& c);
Response roll_endpoint(const Call& c);
Response events_endpoint(const Call& c);
Response midi_endpoint(const Call& c);
Response check_endpoint(const Call& c);
Response replace_endpoint(const Call& c);
Response import_endpoint(const Call& c);
Response restore_endpoint(const Call& c);

} // namespace ogt::serve
