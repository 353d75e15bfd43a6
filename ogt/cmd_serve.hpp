#pragma once
// The run of `ogt serve`, apart from its command line, so that tests start the server
// in-process on a port of their own and stop it.
#include "ogt/context.hpp"
#include "ogt/serve/http_server.hpp"

#include <functional>
#include <string>

namespace ogt::cli {

struct ServeRun {
    std::string dir;
    unsigned port = 0;
    bool port_given = true; // false: a free port when `port` is taken
    bool write = false;
    bool backup = true;
    std::string token;           // empty: a new random one
    bool stop_on_signals = true; // Ctrl-C and SIGTERM stop the server
    serve::ServerLimits limits;
    std::function<void(const std::string& address)> on_listening;
    std::function<void(serve::HttpServer& server)> on_started; // before it serves
};

// Serves `run.dir` until the server is stopped; the exit status.
int serve_folder(Context& ctx, const ServeRun& run);

} // namespace ogt::cli
