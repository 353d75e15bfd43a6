// The real `ogt serve` on a folder of the samples and of a long tune, asked over the loopback
// by a client on one connection: the median time of each endpoint's answer (request sent to
// last byte read), its size, and the server's peak memory once every endpoint has been asked.
// The long tune is an MLO score of eight parts of music macro text, 24 KiB each (some 40 000 notes
// over 20 minutes). Then the server under hostile use, its peak memory for each (the peak
// reset between them): idle connections past the bound while the token's client asks, large
// bodies sent without the token, clients that ask for a large MIDI file and never read it; and
// how long it takes to stop on SIGINT.
#include "bench/support/bench_support.hpp"
#include "samples/sample_data.hpp"
#include "score/mlo.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <memory>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Runs a child server and times it as a client would. The sample archive and the long score are
// written into a folder first, then start() spawns the server there and blocks until its first
// output line gives the address. The port and token cut from that line shape the connection and
// each request. One lambda sends a GET, times the answer and keeps its body, which the table loop
// reads again for the note counts. Peak memory has to be read while the server still lives, so the
// signal and the wait come last.
extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::ip::tcp;

// The stream is a temporary, so it is flushed and closed when the statement ends, before the
// server is started on the folder.
void write_file(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

// The part's number is the seed of its text, so each run asks for the same eight parts.
std::vector<std::uint8_t> long_tune() {
    static const char* const phrases[] = {"t120 o4 l8 ", "cdefgab>c<", "r4 ",     "c4&c8 ",
                                          "e16f16g8.",   "a2 b4 ",     "v12 q6 ", "d8e8f+8 ",
                                          "g4.a8 ",      "<b>c ",      "r8 r16 ", "[ceg]4 "};
    std::array<std::string, 8> parts;
    for (std::size_t n = 0; n < parts.size(); ++n) {
        parts[n] = ogt::bench::phrase_text(24 * 1024, static_cast<unsigned>(n), phrases);
    }
    return ogt::score::write_mlo(parts);
}

// A score of 12 MiB (the page reads up to 16 MiB) of short notes: a MIDI file of some 40 MB.
std::vector<std::uint8_t> huge_tune() {
    std::array<std::string, 8> parts;
    for (std::string& part : parts) {
        part = "t120 o4 ";
        while (part.size() < (std::size_t{3} << 19)) {
            part += "c32d32e32f32g32a32b32";
        }
    }
    return ogt::score::write_mlo(parts);
}

struct Server {
    pid_t pid = 0;
    std::string address; // http://127.0.0.1:PORT/?token=T
    unsigned port = 0;
    std::string token;
};

// Returns once the child has written a full line or closed its output. The caller owns the process
// and has to signal it and wait for it.
Server start(const std::string& ogt, const fs::path& dir) {
    int out[2];
    if (::pipe(out) != 0) {
        throw std::runtime_error("pipe");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // File actions run in the child in the order they are added: the pipe's write end becomes its
    // standard output, then the read end is closed.
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> args{ogt, "serve", "--port", "0", dir.string()};
    // These pointers refer into the strings of args, so args must stay alive and unchanged until
    // the spawn.
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    Server s;
    if (::posix_spawn(&s.pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        throw std::runtime_error("cannot start " + ogt);
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // Read a byte at a time up to the line end, which also waits for the server to come up. As the
    // parent has closed its write end, a child that exits early ends the loop instead of blocking
    // it.
    char c = 0;
    while (::read(out[0], &c, 1) == 1 && c != '\n') {
        s.address += c;
    }
    ::close(out[0]);
    const std::size_t colon = s.address.rfind(':');
    s.port = static_cast<unsigned>(std::stoul(s.address.substr(colon + 1)));
    s.token = s.address.substr(s.address.find("token=") + 6);
    return s;
}

// A figure of the server's memory from /proc (Linux): "VmHWM:" its peak resident memory since
// it started or since reset_peak, "VmRSS:" what it holds now.
long memory_kib(pid_t pid, const std::string& field = "VmHWM:") {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with(field)) {
            return std::stol(line.substr(field.size()));
        }
    }
    return -1;
}

double mib(long kib) {
    return static_cast<double>(kib) / 1024.0;
}

// The peak starts again from what the server holds now.
void reset_peak(pid_t pid) {
    std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5";
}

std::unique_ptr<tcp::socket> connect_to(asio::io_context& io, unsigned port,
                                        int receive_buffer = 0) {
    auto s = std::make_unique<tcp::socket>(io);
    s->open(tcp::v4());
    if (receive_buffer > 0) {
        s->set_option(asio::socket_base::receive_buffer_size(receive_buffer));
    }
    s->connect({asio::ip::address_v4::loopback(), static_cast<unsigned short>(port)});
    return s;
}

std::size_t last_size = 0; // of the answer ask_once read last

// One request on a connection of its own, its answer read whole: the status, and the time.
int ask_once(unsigned port, const std::string& target, const Server& server, double& seconds) {
    asio::io_context io;
    auto s = connect_to(io, port);
    http::request<http::string_body> req{http::verb::get, target + "&token=" + server.token, 11};
    req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    const auto start = ogt::bench::Clock::now();
    boost::system::error_code ec;
    http::write(*s, req, ec);
    boost::beast::flat_buffer buffer;
    http::response_parser<http::string_body> res;
    res.body_limit(256 << 20);
    http::read(*s, buffer, res, ec);
    seconds = ogt::bench::seconds_since(start);
    last_size = res.get().body().size();
    return ec ? 0 : res.get().result_int();
}

void hostile_use(const Server& server) {
    const unsigned port = server.port;
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    double seconds = 0;

    // 300 connections that send nothing, more than the server keeps open at once.
    reset_peak(server.pid);
    {
        asio::io_context io;
        std::vector<std::unique_ptr<tcp::socket>> idle;
        for (int i = 0; i < 300; ++i) {
            idle.push_back(connect_to(io, port));
        }
        const int status = ask_once(port, "/api/session?", server, seconds);
        std::printf("%-44s status %d in %.1f ms, peak %.1f MiB\n",
                    "300 idle connections, then the token's", status, seconds * 1000,
                    mib(memory_kib(server.pid)));
    }

    // 32 connections that announce and send a body of 16 MiB without the token.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    reset_peak(server.pid);
    {
        const std::string head =
            "POST /api/check HTTP/1.1\r\n" + host + "Content-Length: 16777216\r\n\r\n";
        const std::string body(std::size_t{16} << 20, 'x');
        std::vector<std::thread> senders;
        const auto start = ogt::bench::Clock::now();
        for (int i = 0; i < 32; ++i) {
            senders.emplace_back([&] {
                asio::io_context io;
                auto s = connect_to(io, port);
                boost::system::error_code ec;
                asio::write(*s, asio::buffer(head), ec);
                asio::write(*s, asio::buffer(body), ec);
            });
        }
        for (std::thread& t : senders) {
            t.join();
        }
        std::printf("%-44s refused in %.2f s, peak %.1f MiB\n",
                    "32 bodies of 16 MiB without the token", ogt::bench::seconds_since(start),
                    mib(memory_kib(server.pid)));
    }

    // 32 clients that ask for the MIDI file of a 16 MiB score and never read it.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    int one = ask_once(port, "/api/midi?path=HUGE.MLO", server, seconds);
    std::printf("%-44s status %d in %.2f s, %zu bytes\n", "the huge tune's MIDI file, read", one,
                seconds, last_size);
    reset_peak(server.pid);
    {
        asio::io_context io;
        std::vector<std::unique_ptr<tcp::socket>> unread;
        const std::string ask =
            "GET /api/midi?path=HUGE.MLO&token=" + server.token + " HTTP/1.1\r\n" + host + "\r\n";
        for (int i = 0; i < 32; ++i) {
            unread.push_back(connect_to(io, port, 4096));
            boost::system::error_code ec;
            asio::write(*unread.back(), asio::buffer(ask), ec);
        }
        // Every one of them built (or refused) before the figure is taken.
        std::this_thread::sleep_for(std::chrono::seconds(6));
        std::printf("%-44s peak %.1f MiB, holding %.1f MiB\n", "32 clients of it that never read",
                    mib(memory_kib(server.pid)), mib(memory_kib(server.pid, "VmRSS:")));
        const int status = ask_once(port, "/api/session?", server, seconds);
        std::printf("%-44s status %d in %.1f ms\n", "meanwhile the token's client", status,
                    seconds * 1000);
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    one = ask_once(port, "/api/midi?path=HUGE.MLO", server, seconds);
    std::printf("%-44s holding %.1f MiB; the MIDI file again: status %d\n", "once they are gone",
                mib(memory_kib(server.pid, "VmRSS:")), one);
}

} // namespace

int main() {
    ogt::bench::ScratchDir dir("ogt-serve-bench");
    const fs::path game = dir / "game";
    fs::create_directory(game);
    write_file(game / "sample.dol",
               ogt::samples::trailing_archive(ogt::samples::trailing_members()));
    write_file(game / "LONG.MLO", long_tune());
    write_file(game / "HUGE.MLO", huge_tune());
    const Server server = start(OGT_EXE, game);

    asio::io_context io;
    tcp::socket socket(io);
    socket.connect({asio::ip::address_v4::loopback(), static_cast<unsigned short>(server.port)});
    boost::beast::flat_buffer buffer;
    const std::string host = "127.0.0.1:" + std::to_string(server.port);
    std::string last;
    const auto ask = [&](const std::string& target, std::size_t& size) {
        http::request<http::string_body> req{http::verb::get, target + "&token=" + server.token,
                                             11};
        req.set(http::field::host, host);
        const auto start = ogt::bench::Clock::now();
        http::write(socket, req);
        http::response_parser<http::string_body> res;
        res.body_limit(256 << 20);
        http::read(socket, buffer, res);
        const double s = ogt::bench::seconds_since(start);
        size = res.get().body().size();
        last = res.get().body();
        return res.get().result_int() == 200 ? s : -1.0;
    };
    struct Case {
        const char* what;
        std::string target;
        int rounds;
    };
    const std::vector<Case> cases{
        {"folder listing", "/api/files?", 50},
        {"info of the archive", "/api/info?path=sample.dol", 50},
        {"list of the archive", "/api/list?path=sample.dol", 50},
        {"march: score text", "/api/score?path=sample.dol&member=1", 50},
        {"march: roll", "/api/roll?path=sample.dol&member=1", 50},
        {"march: notes", "/api/events?path=sample.dol&member=1", 50},
        {"march: MIDI file", "/api/midi?path=sample.dol&member=1", 50},
        {"long tune: info", "/api/info?path=LONG.MLO", 10},
        {"long tune: score text", "/api/score?path=LONG.MLO", 10},
        {"long tune: roll", "/api/roll?path=LONG.MLO", 5},
        {"long tune: notes", "/api/events?path=LONG.MLO", 5},
        {"long tune: MIDI file", "/api/midi?path=LONG.MLO", 5},
    };
    std::printf("%-24s %12s %14s\n", "request", "median ms", "bytes");
    for (const Case& c : cases) {
        std::vector<double> times;
        std::size_t size = 0;
        for (int i = 0; i < c.rounds; ++i) {
            times.push_back(ask(c.target, size));
        }
        std::printf("%-24s %12.2f %14zu\n", c.what, ogt::bench::median(times) * 1000, size);
        if (c.target.starts_with("/api/events")) {
            const nlohmann::json events = nlohmann::json::parse(last);
            std::printf("%-24s %12zu notes, %.0f seconds\n", "", events["notes"].size(),
                        events["seconds"].get<double>());
        }
    }
    std::printf("server peak memory: %.1f MiB\n", mib(memory_kib(server.pid)));
    socket.close();
    hostile_use(server);
    // A second server, with no connection: Ctrl-C's time to the end of the process.
    const Server fresh = start(OGT_EXE, game);
    for (const Server* s : {&server, &fresh}) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const auto start = ogt::bench::Clock::now();
        ::kill(s->pid, SIGINT);
        int status = 0;
        ::waitpid(s->pid, &status, 0);
        std::printf("stopped on SIGINT %s: exit status %d in %.1f ms\n",
                    s == &server ? "after all of it" : "with no connection",
                    WIFEXITED(status) ? WEXITSTATUS(status) : -1,
                    ogt::bench::seconds_since(start) * 1000);
    }
    return 0;
}
