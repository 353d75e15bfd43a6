// The real `ogt serve` on a folder of the samples and of a long tune, asked over the loopback
// by a client on one connection: the median time of each endpoint's answer (request sent to
// last byte read), its size, and the server's peak memory once every endpoint has been asked.
// The long tune is an MLO score of eight parts of music macro text, 24 KiB each (some 40 000 notes
// over 20 minutes).
#include "bench/support/bench_support.hpp"
#include "samples/sample_data.hpp"
#include "score/mlo.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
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

// The server's peak resident memory so far, from /proc (Linux).
long peak_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmHWM:")) {
            // The rest of the line looks like "   12345 kB"; stol skips the leading blanks and
            // stops at the unit, so the result is in KiB.
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

} // namespace

int main() {
    ogt::bench::ScratchDir dir("ogt-serve-bench");
    const fs::path game = dir / "game";
    fs::create_directory(game);
    write_file(game / "sample.dol",
               ogt::samples::trailing_archive(ogt::samples::trailing_members()));
    write_file(game / "LONG.MLO", long_tune());
    const Server server = start(OGT_EXE, game);

    asio::io_context io;
    tcp::socket socket(io);
    socket.connect({asio::ip::address_v4::loopback(), static_cast<unsigned short>(server.port)});
    // Shared by all reads on the connection, since a read may take in bytes beyond the message it
    // parses.
    boost::beast::flat_buffer buffer;
    const std::string host = "127.0.0.1:" + std::to_string(server.port);
    std::string last;
    const auto ask = [&](const std::string& target, std::size_t& size) {
        // The token is appended with "&", so a target must already hold its "?", even one without
        // parameters such as "/api/files?". Version 11 is HTTP/1.1, which keeps the connection
        // open between requests.
        http::request<http::string_body> req{http::verb::get, target + "&token=" + server.token,
                                             11};
        req.set(http::field::host, host);
        const auto start = ogt::bench::Clock::now();
        http::write(socket, req);
        http::response_parser<http::string_body> res;
        // Raises the parser's limit to 256 MiB; an answer above the limit makes the read throw.
        res.body_limit(256 << 20);
        http::read(socket, buffer, res);
        const double s = ogt::bench::seconds_since(start);
        size = res.get().body().size();
        // Copied after the clock has stopped, so the copy is not part of the time.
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
        // The body kept from the last round is parsed here, outside the timed span.
        if (c.target.starts_with("/api/events")) {
            const nlohmann::json events = nlohmann::json::parse(last);
            std::printf("%-24s %12zu notes, %.0f seconds\n", "", events["notes"].size(),
                        events["seconds"].get<double>());
        }
    }
    // Asked before the signal, because the VmHWM line is gone once the process has exited.
    std::printf("server peak memory: %.1f MiB\n",
                static_cast<double>(peak_kib(server.pid)) / 1024.0);
    ::kill(server.pid, SIGINT);
    int status = 0;
    ::waitpid(server.pid, &status, 0);
    // Prints -1 when a signal ended the server rather than its own exit.
    std::printf("stopped on SIGINT: exit status %d\n",
                WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    return 0;
}
