/*
 * Runs an asynchronous HTTP server on the loopback addresses and passes requests to a single
 * handler. Each acceptor hands a new socket to a Session, which loops through read, handler and
 * write until an error, a timeout or its request bound closes it. Sessions keep themselves alive
 * through the shared pointer in their pending callback, and share the handler, the limits and the
 * count of open connections with the Impl. Listening has to succeed before running, since running
 * starts accepting on the acceptors that listening made.
 */
#include "ogt/serve/http_server.hpp"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <csignal>
#include <optional>
#include <thread>
#include <vector>

namespace ogt::serve {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// A response the server makes itself, for a request the handler never sees.
Response refusal(int status, const std::string& what) {
    return {status, "text/plain; charset=utf-8", what + "\n", {}};
}

// One connection. The count in open_ was already raised by accept before construction, so the
// destructor only gives it back; raising it here too would count the connection twice.
class Session : public std::enable_shared_from_this<Session> {
public:
    Session(tcp::socket socket, const Handler& handler, const ServerLimits& limits,
            std::atomic<std::size_t>& open)
        : stream_(std::move(socket)), handler_(handler), limits_(limits), open_(open) {}
    ~Session() { --open_; }

    void start() {
        // The accept callback does not run on the socket's strand, so the first read is moved
        // there; from then on the session's steps run one at a time and its fields need no lock.
        asio::dispatch(stream_.get_executor(),
                       beast::bind_front_handler(&Session::read, shared_from_this()));
    }

private:
    void read() {
        // A Beast parser serves for one message only, so each request gets a new one. buffer_
        // stays, as it may already hold the start of the next request.
        parser_.emplace();
        parser_->header_limit(static_cast<std::uint32_t>(limits_.header_bytes));
        parser_->body_limit(limits_.body_bytes);
        // The timer covers the whole read: a request must arrive complete within the idle time,
        // not merely keep sending.
        stream_.expires_after(limits_.idle);
        http::async_read(stream_, buffer_, *parser_,
                         beast::bind_front_handler(&Session::on_read, shared_from_this()));
    }

    void on_read(beast::error_code ec, std::size_t) {
        // The peer has finished, fell silent or the operation was cancelled: there is no request
        // to answer, so the connection just closes.
        if (ec == http::error::end_of_stream || ec == beast::error::timeout ||
            ec == asio::error::operation_aborted) {
            return close();
        }
        if (ec == http::error::body_limit) {
            // The unread rest of the body would be taken for the next request, so the connection
            // is not kept. The version is given as 11 (HTTP/1.1) because the parse did not finish.
            return answer(refusal(413, "the request's body is larger than " +
                                           std::to_string(limits_.body_bytes) + " bytes"),
                          11, false);
        }
        if (ec == http::error::header_limit) {
            return answer(refusal(431, "the request's line and headers are longer than " +
                                           std::to_string(limits_.header_bytes) + " bytes"),
                          11, false);
        }
        if (ec) {
            return answer(refusal(400, "not a request this server reads"), 11, false);
        }
        const auto& req = parser_->get();
        Request r;
        r.method = std::string(req.method_string());
        r.target = std::string(req.target());
        r.body = req.body();
        // A header given twice is refused, so that no check reads one and the handler another.
        if (req.count(http::field::host) > 1 || req.count(http::field::origin) > 1) {
            return answer(refusal(400, "a Host or Origin header given twice"), req.version(),
                          false);
        }
        if (const auto host = req.find(http::field::host); host != req.end()) {
            r.host = std::string(host->value());
        }
        if (const auto origin = req.find(http::field::origin); origin != req.end()) {
            r.origin = std::string(origin->value());
        }
        ++requests_;
        // The request just counted is included: with a bound of 1000, the 999th answer keeps the
        // connection and the 1000th closes it.
        const bool keep = req.keep_alive() && requests_ < limits_.requests_per_connection;
        // The handler runs right here on a server thread. Sessions share one handler object, so
        // with several threads it must stand being called concurrently.
        answer(handler_(r), req.version(), keep);
    }

    void answer(Response r, unsigned version, bool keep_alive) {
        auto res = std::make_shared<http::response<http::string_body>>(
            static_cast<http::status>(r.status), version);
        res->set(http::field::server, "ogt");
        res->set(http::field::content_type, r.content_type);
        for (const auto& [name, value] : r.headers) {
            res->set(name, value);
        }
        res->body() = std::move(r.body);
        res->keep_alive(keep_alive);
        // Sets Content-Length from the body, so it has to come after the body is in place.
        res->prepare_payload();
        // async_write only refers to the message, so response_ keeps it alive until the callback
        // lets it go.
        response_ = res;
        stream_.expires_after(limits_.idle);
        http::async_write(
            stream_, *res,
            [self = shared_from_this(), keep_alive](beast::error_code ec, std::size_t) {
                self->response_.reset();
                if (ec || !keep_alive) {
                    return self->close();
                }
                // The next read starts only after the write is done, so answers to requests sent
                // back to back go out in order.
                self->read();
            });
    }

    void close() {
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        stream_.socket().close(ignored);
    }

    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    std::shared_ptr<void> response_;
    const Handler& handler_;
    const ServerLimits& limits_;
    std::atomic<std::size_t>& open_;
    std::size_t requests_ = 0;
};

} // namespace

class HttpServer::Impl {
public:
    Impl(Handler handler, ServerLimits limits)
        : handler_(std::move(handler)), limits_(limits), signals_(ioc_) {}

    bool listen(unsigned port, std::string& why) {
        beast::error_code ec;
        const auto v4 = bind(
            tcp::endpoint(asio::ip::address_v4::loopback(), static_cast<unsigned short>(port)), ec);
        if (!v4) {
            why = ec.message();
            return false;
        }
        // Read back from the socket, because port 0 lets the system choose; the IPv6 acceptor then
        // asks for that same number.
        port_ = v4->local_endpoint().port();
        acceptors_.push_back(v4);
        // The IPv6 loopback on the same port, where the system has one; without it the page
        // is still there on 127.0.0.1.
        if (const auto v6 = bind(tcp::endpoint(asio::ip::address_v6::loopback(), port_), ec)) {
            acceptors_.push_back(v6);
        }
        return true;
    }

    void run(unsigned threads, bool stop_on_signals) {
        // The accepts are queued before any thread enters ioc_.run(), which returns at once when
        // it has no work.
        for (const auto& a : acceptors_) {
            accept(a);
        }
        if (stop_on_signals) {
            signals_.add(SIGINT);
            signals_.add(SIGTERM);
            signals_.async_wait([this](beast::error_code ec, int) {
                if (!ec) {
                    stop();
                }
            });
        }
        std::vector<std::thread> pool;
        // The calling thread serves too, so the count starts at 1: for 4 threads, 3 are started
        // here. A count of 0 or 1 serves on the caller alone.
        for (unsigned i = 1; i < threads; ++i) {
            pool.emplace_back([this] { ioc_.run(); });
        }
        ioc_.run();
        for (std::thread& t : pool) {
            t.join();
        }
    }

    // Callbacks not yet run are left waiting, so answers under way may be cut off. The context
    // stays stopped, and a later run() would return at once.
    void stop() { ioc_.stop(); }

    unsigned short port_ = 0;

private:
    std::shared_ptr<tcp::acceptor> bind(const tcp::endpoint& at, beast::error_code& ec) {
        auto a = std::make_shared<tcp::acceptor>(ioc_);
        // Each step runs only if the one before it succeeded, so ec holds the first failure.
        if (a->open(at.protocol(), ec) || a->bind(at, ec) ||
            a->listen(asio::socket_base::max_listen_connections, ec)) {
            return nullptr;
        }
        return a;
    }

    void accept(const std::shared_ptr<tcp::acceptor>& a) {
        // Each connection gets its own strand: different sessions run in parallel, while the
        // callbacks of one never overlap.
        a->async_accept(asio::make_strand(ioc_), [this, a](beast::error_code ec, tcp::socket s) {
            if (ec == asio::error::operation_aborted) {
                return;
            }
            if (!ec) {
                // Past the bound, a connection is closed unanswered.
                if (open_.fetch_add(1) < limits_.connections) {
                    std::make_shared<Session>(std::move(s), handler_, limits_, open_)->start();
                } else {
                    --open_;
                    beast::error_code ignored;
                    s.close(ignored);
                }
            }
            // An acceptor has one accept pending at a time, so it is renewed here, after a
            // connection turned away as well.
            accept(a);
        });
    }

    asio::io_context ioc_;
    Handler handler_;
    ServerLimits limits_;
    asio::signal_set signals_;
    std::vector<std::shared_ptr<tcp::acceptor>> acceptors_;
    std::atomic<std::size_t> open_{0};
};

HttpServer::HttpServer(Handler handler, ServerLimits limits)
    : impl_(std::make_unique<Impl>(std::move(handler), limits)) {}

// Defined here because unique_ptr needs the complete Impl to delete it, and the header only
// declares it.
HttpServer::~HttpServer() = default;

bool HttpServer::listen(unsigned port, std::string& why) {
    return impl_->listen(port, why);
}

// 0 until listen has succeeded.
unsigned HttpServer::port() const {
    return impl_->port_;
}

void HttpServer::run(unsigned threads, bool stop_on_signals) {
    impl_->run(threads, stop_on_signals);
}

void HttpServer::stop() {
    impl_->stop();
}

} // namespace ogt::serve
