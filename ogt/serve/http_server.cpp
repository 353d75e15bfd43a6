#include "ogt/serve/http_server.hpp"

#include "platform/socket.hpp"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <csignal>
#include <list>
#include <mutex>
#include <optional>
#include <vector>

namespace ogt::serve {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// What a refused connection still sends is read and dropped this long, so that its client
// reads the refusal rather than a reset; nothing of it is kept.
constexpr std::chrono::milliseconds LINGER{1000};
// A connection's buffer: the request line and headers, and a block of a body at a time.
constexpr std::size_t BUFFER_BYTES = 64 * 1024;

class Session;

// What every connection shares: the bounds, the count of open connections, those that have
// sent no accepted request yet (oldest first), and the answers held.
struct Shared {
    Shared(const Service& service, const ServerLimits& limits) : service(service), limits(limits) {}

    const Service& service;
    const ServerLimits limits;
    std::atomic<std::size_t> open{0};
    std::atomic<std::size_t> held{0};
    std::mutex mutex; // guards `waiting` and each session's place in it
    std::list<std::weak_ptr<Session>> waiting;

    // Counts `bytes` of an answer held; false, counting nothing, when the budget has no room.
    bool take(std::size_t bytes) {
        std::size_t now = held.load();
        do {
            if (bytes > limits.answer_bytes - std::min(now, limits.answer_bytes)) {
                return false;
            }
        } while (!held.compare_exchange_weak(now, now + bytes));
        return true;
    }
    void give(std::size_t bytes) { held -= bytes; }

    std::shared_ptr<Session> oldest_waiting();
};

class Session : public std::enable_shared_from_this<Session> {
public:
    Session(tcp::socket socket, Shared& shared)
        : stream_(std::move(socket)), buffer_(BUFFER_BYTES), shared_(shared) {}
    ~Session() {
        shared_.give(held_);
        leave_waiting();
        --shared_.open;
    }

    // Counted among the connections that have sent no accepted request, and served.
    void start() {
        {
            const std::lock_guard<std::mutex> lock(shared_.mutex);
            shared_.waiting.push_back(weak_from_this());
            place_ = std::prev(shared_.waiting.end());
            listed_ = true;
        }
        asio::dispatch(stream_.get_executor(),
                       beast::bind_front_handler(&Session::read_head, shared_from_this()));
    }

    // From any thread: closes the connection to make room for a new one.
    void evict() {
        asio::post(stream_.get_executor(), [self = shared_from_this()] { self->close(); });
    }

    // Taken off the list of waiting connections by the one who holds its lock.
    void unlisted() { listed_ = false; }

private:
    const ServerLimits& limits() const { return shared_.limits; }

    void leave_waiting() {
        const std::lock_guard<std::mutex> lock(shared_.mutex);
        if (listed_) {
            shared_.waiting.erase(place_);
            listed_ = false;
        }
    }

    void read_head() {
        parser_.emplace();
        parser_->header_limit(static_cast<std::uint32_t>(limits().header_bytes));
        parser_->body_limit(limits().body_bytes);
        // Not renewed as bytes come: a head sent a byte at a time has the same time.
        stream_.expires_after(admitted_ ? std::chrono::milliseconds(limits().idle)
                                        : limits().head_deadline);
        http::async_read_header(stream_, buffer_, *parser_,
                                beast::bind_front_handler(&Session::on_head, shared_from_this()));
    }

    // True when `ec` ended the connection's reading without a request to answer.
    static bool ended(beast::error_code ec) {
        return ec == http::error::end_of_stream || ec == beast::error::timeout ||
               ec == asio::error::operation_aborted || ec == asio::error::connection_reset ||
               ec == asio::error::eof;
    }

    // The refusal of a request that could not be read whole.
    void refuse_unread(beast::error_code ec) {
        if (ec == http::error::body_limit) {
            return refuse(413, "the request's body is larger than " +
                                   std::to_string(limits().body_bytes) + " bytes");
        }
        if (ec == http::error::header_limit) {
            return refuse(431, "the request's line and headers are longer than " +
                                   std::to_string(limits().header_bytes) + " bytes");
        }
        refuse(400, "not a request this server reads");
    }

    void on_head(beast::error_code ec, std::size_t) {
        if (ended(ec)) {
            return close();
        }
        if (ec) {
            return refuse_unread(ec);
        }
        const auto& req = parser_->get();
        version_ = req.version();
        // A header given twice is refused, so that no check reads one and the handler another.
        if (req.count(http::field::host) > 1 || req.count(http::field::origin) > 1) {
            return refuse(400, "a Host or Origin header given twice");
        }
        request_ = Request{};
        request_.method = std::string(req.method_string());
        request_.target = std::string(req.target());
        if (const auto host = req.find(http::field::host); host != req.end()) {
            request_.host = std::string(host->value());
        }
        if (const auto origin = req.find(http::field::origin); origin != req.end()) {
            request_.origin = std::string(origin->value());
        }
        if (std::optional<Response> refused = shared_.service.admit(request_)) {
            return answer(std::move(*refused), false, true);
        }
        if (!admitted_) {
            admitted_ = true;
            leave_waiting();
        }
        if (parser_->is_done()) {
            return on_body({}, 0);
        }
        if (beast::iequals(req[http::field::expect], "100-continue")) {
            auto go_on = std::make_shared<http::response<http::empty_body>>(http::status::continue_,
                                                                            version_);
            http::async_write(stream_, *go_on,
                              [self = shared_from_this(), go_on](beast::error_code e, std::size_t) {
                                  if (e) {
                                      return self->close();
                                  }
                                  self->read_body();
                              });
            return;
        }
        read_body();
    }

    void read_body() {
        stream_.expires_after(limits().idle);
        http::async_read(stream_, buffer_, *parser_,
                         beast::bind_front_handler(&Session::on_body, shared_from_this()));
    }

    void on_body(beast::error_code ec, std::size_t) {
        if (ended(ec)) {
            return close();
        }
        if (ec) {
            return refuse_unread(ec);
        }
        auto& req = parser_->get();
        request_.body = std::move(req.body());
        request_.answer_room =
            limits().answer_bytes - std::min(shared_.held.load(), limits().answer_bytes);
        ++requests_;
        const bool keep = req.keep_alive() && requests_ < limits().requests_per_connection;
        Response r = shared_.service.handle(request_);
        request_ = Request{};
        // Every large answer is counted until its last byte is sent: the answers that clients
        // do not take cannot hold more than the budget between them.
        const std::size_t size = r.body.size();
        if (size > limits().small_answer) {
            if (shared_.take(size)) {
                held_ = size;
            } else {
                r = shared_.service.refuse(
                    503, "busy: the answers not yet taken by their clients fill the " +
                             std::to_string(limits().answer_bytes >> 20) +
                             " MiB this server holds; try again");
                r.headers.emplace_back("Retry-After", "1");
            }
        }
        answer(std::move(r), keep, false);
    }

    void refuse(int status, const std::string& why) {
        answer(shared_.service.refuse(status, why), false, true);
    }

    // Writes `r`; then reads the next request, or closes (after a moment of lingering when the
    // request was refused unread).
    void answer(Response r, bool keep_alive, bool linger_after) {
        auto res = std::make_shared<http::response<http::string_body>>(
            static_cast<http::status>(r.status), version_);
        res->set(http::field::server, "ogt");
        res->set(http::field::content_type, r.content_type);
        for (const auto& [name, value] : r.headers) {
            res->set(name, value);
        }
        res->body() = std::move(r.body);
        res->keep_alive(keep_alive);
        res->prepare_payload();
        stream_.expires_after(limits().idle);
        http::async_write(stream_, *res,
                          [self = shared_from_this(), res, keep_alive,
                           linger_after](beast::error_code ec, std::size_t) {
                              self->shared_.give(self->held_);
                              self->held_ = 0;
                              if (ec) {
                                  return self->close();
                              }
                              if (linger_after) {
                                  return self->linger();
                              }
                              if (!keep_alive) {
                                  return self->close();
                              }
                              self->read_head();
                          });
    }

    void linger() {
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        stream_.expires_after(LINGER);
        drop_input();
    }

    void drop_input() {
        buffer_.clear();
        stream_.async_read_some(buffer_.prepare(BUFFER_BYTES),
                                [self = shared_from_this()](beast::error_code ec, std::size_t) {
                                    if (ec) {
                                        return self->close();
                                    }
                                    self->drop_input();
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
    Shared& shared_;
    Request request_;
    unsigned version_ = 11;
    std::size_t requests_ = 0;
    std::size_t held_ = 0; // of the budget, for the answer being sent
    bool admitted_ = false;
    std::list<std::weak_ptr<Session>>::iterator place_; // in `waiting`, while listed
    bool listed_ = false;
};

std::shared_ptr<Session> Shared::oldest_waiting() {
    const std::lock_guard<std::mutex> lock(mutex);
    for (auto it = waiting.begin(); it != waiting.end(); ++it) {
        // One that cannot be locked is going already, and takes itself off the list.
        if (std::shared_ptr<Session> s = it->lock()) {
            s->unlisted();
            waiting.erase(it);
            return s;
        }
    }
    return nullptr;
}

} // namespace

class HttpServer::Impl {
public:
    Impl(const Service& service, const ServerLimits& limits)
        : shared_(service, limits), signals_(ioc_) {}
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    bool listen(unsigned port, std::string& why) {
        if (port != 0) {
            return listen_on(static_cast<unsigned short>(port), why);
        }
        // The port the system picks for 127.0.0.1 may be another program's on ::1.
        for (int attempt = 0; attempt < 20; ++attempt) {
            bool taken = false;
            if (listen_on(0, why, &taken) || !taken) {
                return !acceptors_.empty();
            }
        }
        return false;
    }

    void run(WorkerPool& pool, bool stop_on_signals) {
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
        Crew crew(&pool);
        crew.start(pool.threads() - 1, [this] { ioc_.run(); });
        ioc_.run();
        crew.wait();
    }

    // Callbacks not yet run are left waiting, so answers under way may be cut off. The context
    // stays stopped, and a later run() would return at once.
    void stop() { ioc_.stop(); }

    unsigned short port_ = 0;

private:
    // Both loopback addresses on `port`; `taken` tells that ::1 refused a port that
    // 127.0.0.1 gave.
    bool listen_on(unsigned short port, std::string& why, bool* taken = nullptr) {
        acceptors_.clear();
        beast::error_code ec;
        const auto v4 = bind(tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
        if (!v4) {
            why = "127.0.0.1 port " + std::to_string(port) + ": " + ec.message();
            return false;
        }
        port_ = v4->local_endpoint().port();
        acceptors_.push_back(v4);
        const auto v6 = bind(tcp::endpoint(asio::ip::address_v6::loopback(), port_), ec);
        if (v6) {
            acceptors_.push_back(v6);
            return true;
        }
        // A system without an IPv6 loopback has the page on 127.0.0.1 alone; a port that
        // another program holds there would take the browsers that ask ::1 for "localhost".
        if (ec != asio::error::address_in_use && ec != asio::error::access_denied) {
            return true;
        }
        why = "[::1] port " + std::to_string(port_) + ": " + ec.message();
        if (taken != nullptr) {
            *taken = true;
        }
        acceptors_.clear();
        return false;
    }

    std::shared_ptr<tcp::acceptor> bind(const tcp::endpoint& at, beast::error_code& ec) {
        auto a = std::make_shared<tcp::acceptor>(ioc_);
        if (a->open(at.protocol(), ec)) {
            return nullptr;
        }
        // A restart finds its port again past the old connections' TIME-WAIT, and on Windows
        // no other program may bind it beside this one.
        platform::prepare_listening_socket(static_cast<std::uintptr_t>(a->native_handle()));
        if (a->bind(at, ec) || a->listen(asio::socket_base::max_listen_connections, ec)) {
            return nullptr;
        }
        return a;
    }

    void accept(const std::shared_ptr<tcp::acceptor>& a) {
        a->async_accept(asio::make_strand(ioc_), [this, a](beast::error_code ec, tcp::socket s) {
            if (ec == asio::error::operation_aborted) {
                return;
            }
            if (ec) {
                // Out of descriptors, say: accepting again at once would only spin.
                auto pause = std::make_shared<asio::steady_timer>(ioc_);
                pause->expires_after(std::chrono::milliseconds(50));
                pause->async_wait([this, a, pause](beast::error_code e) {
                    if (!e) {
                        accept(a);
                    }
                });
                return;
            }
            take(std::move(s));
            accept(a);
        });
    }

    // Past the bound, the oldest connection that has sent no accepted request makes room;
    // when there is none, the new one is closed unanswered.
    void take(tcp::socket s) {
        if (shared_.open.load() >= shared_.limits.connections) {
            if (const std::shared_ptr<Session> oldest = shared_.oldest_waiting()) {
                oldest->evict();
            } else {
                beast::error_code ignored;
                s.close(ignored);
                return;
            }
        }
        ++shared_.open;
        std::make_shared<Session>(std::move(s), shared_)->start();
    }

    // Outlives the context, whose end ends the sessions still queued in it.
    Shared shared_;
    asio::io_context ioc_;
    asio::signal_set signals_;
    std::vector<std::shared_ptr<tcp::acceptor>> acceptors_;
};

HttpServer::HttpServer(const Service& service, ServerLimits limits)
    : impl_(std::make_unique<Impl>(service, limits)) {}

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

void HttpServer::run(WorkerPool& pool, bool stop_on_signals) {
    impl_->run(pool, stop_on_signals);
}

void HttpServer::stop() {
    impl_->stop();
}

} // namespace ogt::serve
