// ogt serve: a folder's archives, scores and tunes on a page in the browser, served on the
// loopback addresses alone to whoever holds the printed address with its token.
#include "ogt/cmd_serve.hpp"

#include "ogt/commands.hpp"
#include "ogt/options.hpp"
#include "ogt/serve/http_server.hpp"
#include "ogt/serve/site.hpp"

#include "platform/browser.hpp"
#include "platform/platform.hpp"

#include <algorithm>
#include <memory>

namespace ogt::cli {

namespace {

// The help text of --port spells this number out, so the two must change together.
constexpr unsigned DEFAULT_PORT = 8765;

// Filled by the command line parser. `port_given` tells a typed port from the default, which the
// value alone cannot do when someone types the default.
struct ServeOptions {
    std::string dir;
    unsigned port = DEFAULT_PORT;
    bool port_given = false;
    bool open = false;
    bool write = false;
    bool no_backup = false;
};

int run_serve(const ServeOptions& o, Context& ctx) {
    // The page that leads the browser to the address stays until the server stops.
    platform::BrowserPage browser;
    ServeRun run;
    run.dir = o.dir;
    run.port = o.port;
    run.port_given = o.port_given;
    run.write = o.write;
    run.backup = !o.no_backup;
    // The callback captures `browser`, `o` and `ctx` by reference. That holds because serve_folder
    // calls it before returning, while this frame is still alive.
    run.on_listening = [&](const std::string& address) {
        ctx.out << address << '\n';
        ctx.out.flush();
        if (!ctx.quiet) {
            ctx.err << "ogt serve: " << ctx.shown(o.dir) << " on " << address << " ("
                    << (o.write ? o.no_backup ? "scores may be put back, no backups kept"
                                              : "scores may be put back, each archive's old "
                                                "bytes kept as NAME.bak"
                                : "read only")
                    << "); Ctrl-C stops it\n";
        }
        if (o.open && !browser.open(address)) {
            ctx.warn(o.dir, "the browser could not be started; open the address by hand");
        }
    };
    return serve_folder(ctx, run);
}

} // namespace

// The order matters: the folder is opened first, the port is bound next, and only then is the
// address built and announced. A failure in the first two steps returns before either callback
// runs.
int serve_folder(Context& ctx, const ServeRun& run) {
    // The memory of large answers goes back once they are sent.
    platform::return_large_blocks();
    std::string why;
    std::optional<serve::Folder> folder = serve::Folder::open(run.dir, why);
    if (!folder) {
        ctx.fail(run.dir, why);
        return ctx.status();
    }
    serve::SiteSettings settings;
    settings.token = run.token.empty() ? serve::new_token() : run.token;
    settings.write = run.write;
    settings.backup = run.backup;
    serve::Site site(std::move(*folder), settings);
    serve::HttpServer server(site, run.limits);
    bool listening = server.listen(run.port, why);
    // Falls back only for a port nobody asked for; a port the user typed that cannot be bound is
    // an error.
    if (!listening && !run.port_given) {
        // The usual port is taken (another page, say): any port free on both addresses does.
        listening = server.listen(0, why);
    }
    if (!listening) {
        ctx.fail(run.dir, "cannot listen on " + why);
        return ctx.status();
    }
    // Set after listening, since port 0 or the fallback leaves the real number unknown until then.
    // The printed address uses the same number.
    site.set_port(server.port());
    const std::string address =
        "http://127.0.0.1:" + std::to_string(server.port()) + "/?token=" + settings.token;
    if (run.on_listening) {
        run.on_listening(address);
    }
    if (run.on_started) {
        run.on_started(server);
    }
    // Between two and four workers: one usable core still gives 2, and sixteen give 4.
    WorkerPool pool(std::clamp(platform::usable_cores(), 2U, 4U));
    server.run(pool, run.stop_on_signals);
    if (!ctx.quiet && run.stop_on_signals) {
        ctx.err << "ogt serve: stopped\n";
    }
    return ctx.status();
}

CommandRun declare_serve(CLI::App& sub) {
    // Shared because the parser writes into these fields later and the returned lambda reads them
    // later still.
    auto o = std::make_shared<ServeOptions>();
    sub.add_option("DIR", o->dir, "the folder whose files the page shows")->required();
    // The `each` hook runs when the option appears, so typing --port 8765 also sets `port_given`
    // and turns the fallback off.
    sub.add_option("--port", o->port,
                   "the port on 127.0.0.1 and ::1 (default 8765, or a free one when it is taken; "
                   "0: a free one)")
        ->check(CLI::Range(0U, 65535U))
        ->each([o](const std::string&) { o->port_given = true; });
    sub.add_flag("--open", o->open, "start the system's browser on the page");
    sub.add_flag("--write", o->write,
                 "let the page put an edited score back into its archive (whole or not at all, "
                 "the archive locked)");
    sub.add_flag("--no-backup", o->no_backup,
                 "with --write: keep no NAME.bak of an archive before its first change");
    sub.footer("Prints the one address to open, with the session's token in it; every request "
               "without the token is refused. Only files below DIR are read; a link out of it "
               "is refused. Ctrl-C stops the server.");
    return [o](Context& ctx) {
        // Checked here, after parsing, so the mistake ends the run before the folder is opened.
        if (o->no_backup && !o->write) {
            throw UsageError{"serve: --no-backup goes with --write"};
        }
        return run_serve(*o, ctx);
    };
}

} // namespace ogt::cli
