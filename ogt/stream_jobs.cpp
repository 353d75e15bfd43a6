#include "ogt/stream_jobs.hpp"

#include "ogt/names.hpp"

#include "platform/native_path.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <thread>

namespace ogt::cli {

using platform::native_path;
using platform::path_bytes;

void add_stream_options(CLI::App& sub, StreamOptions& o, const char* default_output_text) {
    sub.add_option("FILE", o.files, "input files (- for standard input)")->required();
    auto* out = sub.add_option("-o,--output", o.output, "the output file (one input only)");
    auto* to_stdout = sub.add_flag("-c,--stdout", o.to_stdout, "write to standard output");
    auto* in_place = sub.add_flag("--in-place", o.in_place,
                                  "replace each input by its result (whole or not at all)");
    out->excludes(to_stdout)->excludes(in_place);
    to_stdout->excludes(in_place);
    sub.add_flag("-f,--force", o.force, "overwrite existing output files");
    sub.add_option("-j,--jobs", o.jobs, "inputs worked on at once (default: one per core)")
        ->check(CLI::Range(1U, 1024U));
    sub.footer(std::string("Without -o, -c or --in-place, ") + default_output_text +
               "; input from standard input goes to standard output.");
}

namespace {

// Counts what reaches the real sink, which the replacement procedure hands over only when it
// writes.
struct CountingSink final : public ByteSink {
    bool write(const std::uint8_t* src, std::size_t n) override {
        ok = ok && inner->write(src, n);
        count += n;
        return ok;
    }
    ByteSink* inner = nullptr;
    std::uint64_t count = 0;
    bool ok = true;
};

struct Job {
    std::string input;
    std::string output; // "-" for standard output
    std::ostringstream out;
    std::ostringstream err;
    unsigned failures = 0;
    Bytes stdout_bytes;
    bool done = false;
};

void run_job(const StreamOptions& o, Context& parent, Job& job, const StreamTransform& transform,
             Progress& progress) {
    std::istringstream no_input;
    Context ctx{job.input == "-" ? parent.in : no_input, job.out, job.err};
    ctx.names = parent.names;
    ctx.quiet = parent.quiet;
    if (job.output != "-") {
        const bool may_replace = o.in_place || o.force;
        if (const std::string why = output_refusal(job.output, may_replace); !why.empty()) {
            ctx.fail(job.output, why);
            job.failures = ctx.failures;
            return;
        }
    }
    const std::optional<Bytes> input = read_input(ctx, job.input);
    if (input) {
        CountingSink counted;
        bool transformed = false;
        const auto contents = [&](ByteSink& sink) {
            counted.inner = &sink;
            transformed = transform(ctx, job.input, *input, counted, progress);
            return transformed && counted.ok;
        };
        if (job.output == "-") {
            VectorSink held(job.stdout_bytes);
            if (!contents(held)) {
                job.stdout_bytes.clear();
            }
        } else if (const std::string failed = write_output(ctx, job.output, contents);
                   !failed.empty()) {
            // A transform that failed has said why; the file was not touched either way.
            if (transformed) {
                ctx.fail(job.output, failed);
            }
        } else if (!ctx.quiet) {
            ctx.out << display_name(job.input, ctx.names) << " -> "
                    << display_name(job.output, ctx.names) << ": " << input->size() << " -> "
                    << counted.count << " bytes\n";
        }
    }
    job.failures = ctx.failures;
}

} // namespace

int run_stream_jobs(const StreamOptions& o, Context& ctx, const StreamTransform& transform,
                    const std::function<std::string(const std::string&)>& default_output) {
    if (!o.output.empty() && o.files.size() > 1) {
        throw UsageError{"-o names one output file; give one input, or use the default names"};
    }
    const auto stdin_inputs = std::count(o.files.begin(), o.files.end(), "-");
    if (stdin_inputs > 1) {
        throw UsageError{"standard input can be read only once"};
    }
    if (o.in_place && stdin_inputs > 0) {
        throw UsageError{"--in-place needs named files, not standard input"};
    }
    std::vector<std::unique_ptr<Job>> jobs;
    std::uint64_t total = 0;
    for (const std::string& f : o.files) {
        auto job = std::make_unique<Job>();
        job->input = f;
        if (o.to_stdout || (f == "-" && o.output.empty())) {
            job->output = "-";
        } else if (!o.output.empty()) {
            job->output = o.output;
        } else if (o.in_place) {
            job->output = f;
        } else {
            job->output = default_output(f);
        }
        std::error_code ec;
        if (f != "-") {
            total += std::filesystem::file_size(native_path(f), ec);
        }
        jobs.push_back(std::move(job));
    }
    const unsigned cores = std::max(1U, std::thread::hardware_concurrency());
    const unsigned workers =
        static_cast<unsigned>(std::min<std::size_t>(o.jobs != 0 ? o.jobs : cores, jobs.size()));
    Progress progress(ctx.err, ctx.err_is_terminal, total,
                      jobs.size() == 1 ? jobs.front()->input : std::string("inputs"));

    std::mutex mutex;
    std::condition_variable finished;
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (std::size_t i = next++; i < jobs.size(); i = next++) {
            run_job(o, ctx, *jobs[i], transform, progress);
            const std::lock_guard<std::mutex> lock(mutex);
            jobs[i]->done = true;
            finished.notify_all();
        }
    };
    std::vector<std::thread> threads;
    if (workers > 1) {
        for (unsigned t = 0; t < workers; ++t) {
            threads.emplace_back(work);
        }
    } else {
        work();
    }
    // Messages and standard output in input order, each as soon as its job is done.
    for (auto& job : jobs) {
        {
            std::unique_lock<std::mutex> lock(mutex);
            finished.wait(lock, [&job] { return job->done; });
        }
        progress.finish();
        ctx.out << job->out.str();
        ctx.err << job->err.str();
        if (!job->stdout_bytes.empty()) {
            ctx.out.write(reinterpret_cast<const char*>(job->stdout_bytes.data()),
                          static_cast<std::streamsize>(job->stdout_bytes.size()));
            Bytes().swap(job->stdout_bytes);
        }
        ctx.failures += job->failures;
    }
    for (std::thread& t : threads) {
        t.join();
    }
    ctx.out.flush();
    if (!ctx.out) {
        ctx.fail("-", "cannot write standard output");
    }
    return ctx.status();
}

} // namespace ogt::cli
