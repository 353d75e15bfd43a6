#pragma once
// The HTTP server under `ogt serve`: Boost.Beast on the loopback addresses alone, each request
// bounded in size, connections bounded in number, time and requests, and every request handed
// to one handler. The parsing of HTTP is the library's; nothing here reads a request's bytes.
#include "ogt/serve/http.hpp"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace ogt::serve {

struct ServerLimits {
    std::size_t header_bytes = 8 * 1024;       // the request line and headers
    std::size_t body_bytes = 16 * 1024 * 1024; // a score text put back
    std::size_t connections = 32;              // open at once; more are closed unanswered
    std::size_t requests_per_connection = 1000;
    std::chrono::seconds idle{30}; // a connection that sends nothing for this long is closed
};

using Handler = std::function<Response(const Request&)>;

class HttpServer {
public:
    HttpServer(Handler handler, ServerLimits limits = {});
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Listens on 127.0.0.1 and, where the system has it, on ::1, both on `port` (0: a port the
    // system picks, the same for both); false with the reason when 127.0.0.1 cannot be had.
    bool listen(unsigned port, std::string& why);
    unsigned port() const;
    // Serves on `threads` threads until stop(), or until Ctrl-C (SIGINT) or SIGTERM when
    // `stop_on_signals`. Returns once every thread is done.
    void run(unsigned threads, bool stop_on_signals);
    // From any thread: the server stops accepting and run() returns.
    void stop();

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace ogt::serve
