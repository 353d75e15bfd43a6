#pragma once
// The HTTP server under `ogt serve`: Boost.Beast on the loopback addresses alone. A request's
// line and headers are read first, in a bounded time and size, and handed to the service's
// checks; only a request they accept has its body read and is answered by the service. The
// connections that have not yet sent an accepted request are the ones let go when too many
// are open, so that they cannot keep out a client that holds the token; the answers held for
// all connections together are bounded. The parsing of HTTP is the library's; nothing here
// reads a request's bytes.
#include "common/worker_pool.hpp"
#include "ogt/serve/http.hpp"

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

namespace ogt::serve {

struct ServerLimits {
    std::size_t header_bytes = 8 * 1024;       // the request line and headers
    std::size_t body_bytes = 16 * 1024 * 1024; // a score text put back
    // Open at once. Past it, the oldest connection that has sent no accepted request is
    // closed to let the new one in; when every one has, the new one is closed unanswered.
    std::size_t connections = 256;
    std::size_t requests_per_connection = 1000;
    // From its opening until its first request's line and headers are whole, a connection has
    // this long, however slowly the bytes come; a refused request ends its connection.
    std::chrono::milliseconds head_deadline{5000};
    // A connection whose request was accepted may then be silent this long before its next
    // request, and a body or an answer may stall this long.
    std::chrono::seconds idle{30};
    // The answers held at once for all connections, built and not yet taken by their clients.
    // An answer that would pass it is dropped and refused as busy (503), unless it is small.
    std::size_t answer_bytes = std::size_t{128} << 20;
    std::size_t small_answer = 64 * 1024;
};

// What the server serves.
class Service {
public:
    virtual ~Service() = default;
    // The checks of a request's line and headers (`body` still empty): a refusal, or nullopt
    // when the body may be read and the request handled.
    virtual std::optional<Response> admit(const Request& head) const = 0;
    // The answer to a whole request; never throws.
    virtual Response handle(const Request& request) const = 0;
    // A refusal of the server's own (a request it cannot read, a bound passed), in the words
    // and with the headers of the service's refusals.
    virtual Response refuse(int status, const std::string& why) const = 0;
};

class HttpServer {
public:
    explicit HttpServer(const Service& service, ServerLimits limits = {});
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Listens on 127.0.0.1 and, where the system has an IPv6 loopback, on ::1, both on `port`
    // (0: a port the system picks that is free on both). False with the reason ("[::1] port
    // 8765: ...") when either address cannot be had.
    bool listen(unsigned port, std::string& why);
    unsigned port() const;
    // Serves on this thread and on the others of `pool` until stop(), or until Ctrl-C (SIGINT)
    // or SIGTERM when `stop_on_signals`. Returns once every thread is done.
    void run(WorkerPool& pool, bool stop_on_signals);
    // From any thread: the server stops accepting and run() returns.
    void stop();

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace ogt::serve
