#include "ogt/stream_jobs.hpp"

#include "ogt/conventions.hpp"
#include "platform/files.hpp"
#include "platform/platform.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <sstream>
#include <streambuf>
#include <utility>

namespace ogt::cli {

// An explicit "-o -" counts too, while "-o FILE" sends even standard input's result to that file.
bool writes_to_stdout(const StreamOptions& o, const std::string& input) {
    return o.to_stdout || o.output == "-" || (input == "-" && o.output.empty());
}

namespace {

// Counts what reaches the real sink, and remembers whether it ever refused bytes.
struct CountingSink final : public ByteSink {
    bool write(const std::uint8_t* src, std::size_t n) override {
        // After the first refusal the inner sink is not called again and ok stays false. count
        // still grows, so it means bytes written only while ok is true.
        ok = ok && inner->write(src, n);
        count += n;
        return ok;
    }
    ByteSink* inner = nullptr;
    std::uint64_t count = 0;
    bool ok = true;
};

// While a worker runs a job, these fields belong to that worker; the printing thread reads the
// streams and failures only after it has seen done.
struct Job {
    std::string input;
    std::string output; // "-" for standard output
    std::ostringstream out;
    std::ostringstream err;
    unsigned failures = 0;
    // Set and tested under the mutex of run_stream_jobs. It stays false for a standard output job,
    // which is not waited for.
    bool done = false;
};

// One input to one output; `ctx` carries the job's own streams, or for a job that writes to
// standard output the command's.
void run_job(const StreamOptions& o, Context& ctx, const Job& job, const StreamTransform& transform,
             Progress& progress) {
    if (job.output == "-" && o.binary != nullptr &&
        !may_write_binary(ctx, job.input, o.binary, o.force)) {
        return;
    }
    // Checked before the input is opened, so a refused name costs no reading.
    if (job.output != "-") {
        const bool may_replace = o.in_place || o.force;
        if (const std::string why = output_refusal(job.output, may_replace); !why.empty()) {
            ctx.fail(job.output, why);
            return;
        }
    }
    std::optional<Input> input = open_input(ctx, job.input);
    if (!input) {
        return;
    }
    // Compared after the write, this tells whether the transform has already added a failure line.
    const unsigned failures_before = ctx.failures;
    CountingSink counted;
    const auto contents = [&](ByteSink& sink) {
        counted.inner = &sink;
        bool transformed = false;
        // Caught here rather than further out, so that the input is still closed and the output
        // step gets an ordinary false.
        try {
            transformed = transform(ctx, *input, JobOutput{counted, job.output == "-"}, progress);
        } catch (const std::bad_alloc&) {
            ctx.fail(job.input, "not enough memory");
        }
        // Read to its end: closed before the new file takes a name, which may be its own.
        input->close();
        // A transform may return true although a write was refused, so the sink's own flag is
        // asked as well.
        return transformed && counted.ok;
    };
    std::string failed;
    if (job.output == "-") {
        // The lines printed so far go out before the data.
        ctx.out.flush();
        std::ostream& data = ctx.data_out();
        OstreamSink out(data);
        // The flush is part of the test, because bytes still in the stream's buffer may be refused
        // only now.
        if (!contents(out) || !data.flush()) {
            failed = "cannot write standard output";
        }
    } else {
        failed = write_output(ctx, job.output, contents);
    }
    if (!failed.empty()) {
        // A transform that failed on its own has said why; a refused write is said here.
        if (ctx.failures == failures_before) {
            // If the transform printed a line, the count went from, say, 0 to 1 and nothing is
            // added; if it is still 0, the output itself failed.
            ctx.fail(job.output, failed);
        }
        return;
    }
    if (!ctx.quiet && job.output != "-") {
        ctx.out << ctx.shown(job.input) << " -> " << ctx.shown(job.output) << ": "
                << input->position() << " -> " << counted.count << " bytes\n";
    }
}

// Writes through to `inner`, the progress bar's line cleared before each block, so that what
// is written starts on a line of its own (the bar is drawn again when due).
class PastTheBar final : public std::streambuf {
public:
    PastTheBar(std::streambuf* inner, Progress& progress) : inner_(inner), progress_(progress) {}

protected:
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) {
            return traits_type::not_eof(c);
        }
        progress_.finish();
        return inner_->sputc(traits_type::to_char_type(c));
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        progress_.finish();
        return inner_->sputn(s, n);
    }
    int sync() override { return inner_->pubsync(); }

private:
    std::streambuf* inner_;
    Progress& progress_;
};

// run_job with the job's own streams, and whatever it throws taken as its failure. A lone job
// (`through`) writes through to the command's streams, so that what it prints (a report that
// names millions of notes) is never held whole; the others keep theirs until their turn.
void run_buffered_job(const StreamOptions& o, Context& parent, Job& job,
                      const StreamTransform& transform, Progress& progress, bool through) {
    std::istringstream no_input;
    PastTheBar out_through(parent.out.rdbuf(), progress);
    PastTheBar err_through(parent.err.rdbuf(), progress);
    std::ostream direct_out(&out_through);
    std::ostream direct_err(&err_through);
    Context ctx{job.input == "-" ? parent.in : no_input, through ? direct_out : job.out,
                through ? direct_err : job.err};
    ctx.names = parent.names;
    ctx.quiet = parent.quiet;
    ctx.threads = parent.threads;
    try {
        run_job(o, ctx, job, transform, progress);
    } catch (const std::bad_alloc&) {
        ctx.fail(job.input, "not enough memory");
    } catch (const std::exception& e) {
        ctx.fail(job.input, e.what());
    }
    job.failures = ctx.failures;
    if (through) {
        // A stream that refused bytes is the command's to report, as if it had written them.
        for (auto [direct, command] :
             {std::pair<std::ostream*, std::ostream*>{&direct_out, &parent.out},
              {&direct_err, &parent.err}}) {
            if (!direct->flush()) {
                command->setstate(std::ios::badbit);
            }
        }
    }
}

// The command line's refusals: -o for several inputs, standard input twice or in place, two
// outputs to standard output.
void check_stream_options(const StreamOptions& o) {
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
    check_one_output_to_stdout(static_cast<std::size_t>(std::count_if(
                                   o.files.begin(), o.files.end(),
                                   [&o](const std::string& f) { return writes_to_stdout(o, f); })),
                               "-c");
}

// A job for each input, its output named; `total` gets the bytes of the named inputs.
std::vector<std::unique_ptr<Job>>
plan_jobs(const StreamOptions& o,
          const std::function<std::string(const std::string&)>& default_output,
          std::uint64_t& total) {
    std::vector<std::unique_ptr<Job>> jobs;
    for (const std::string& f : o.files) {
        auto job = std::make_unique<Job>();
        job->input = f;
        if (writes_to_stdout(o, f)) {
            // Assigned as a string: g++ 12 takes the assignment of the literal here for an
            // overlapping copy (-Wrestrict, a false alarm of its string inlining).
            job->output = std::string("-");
        } else if (!o.output.empty()) {
            job->output = o.output;
        } else if (o.in_place) {
            job->output = f;
        } else {
            job->output = default_output(f);
        }
        if (f != "-") {
            total += platform::file_size(f).value_or(0);
        }
        jobs.push_back(std::move(job));
    }
    return jobs;
}

// Messages and standard output in input order, each as soon as its job is done; a job for
// standard output runs here, in its turn, so that its bytes stream out between the messages of
// the jobs around it. The bar is drawn here, on this thread, between the messages: one writer
// for standard error. Returns whether a job's own line told that standard output refused bytes.
bool report_in_order(const StreamOptions& o, Context& ctx,
                     const std::vector<std::unique_ptr<Job>>& jobs,
                     const StreamTransform& transform, Progress& progress, std::mutex& mutex,
                     std::condition_variable& finished) {
    bool stdout_said = false;
    for (auto& job : jobs) {
        if (job->output == "-") {
            progress.finish();
            try {
                run_job(o, ctx, *job, transform, progress);
            } catch (const std::bad_alloc&) {
                ctx.fail(job->input, "not enough memory");
            }
            stdout_said = stdout_said || !ctx.data_out();
            continue;
        }
        {
            std::unique_lock<std::mutex> lock(mutex);
            while (!finished.wait_for(lock, Progress::REDRAW, [&job] { return job->done; })) {
                lock.unlock();
                progress.redraw();
                lock.lock();
            }
        }
        progress.finish();
        ctx.out << job->out.str();
        ctx.err << job->err.str();
        ctx.failures += job->failures;
    }
    return stdout_said;
}

} // namespace

int run_stream_jobs(const StreamOptions& o, Context& ctx, const StreamTransform& transform,
                    const std::function<std::string(const std::string&)>& default_output) {
    check_stream_options(o);
    std::uint64_t total = 0;
    const std::vector<std::unique_ptr<Job>> jobs = plan_jobs(o, default_output, total);
    // The processors this process may run on (its affinity mask, a container's CPU set), not
    // those of the machine: a job for each at the most, and the threads a job adds to its own
    // taken from what the jobs leave free.
    const unsigned cores = platform::usable_cores();
    const unsigned workers =
        static_cast<unsigned>(std::min<std::size_t>(o.jobs != 0 ? o.jobs : cores, jobs.size()));
    // Asked for more jobs at once than there are processors, it runs them all.
    WorkerPool pool(std::max(cores, workers));
    WorkerPool* const outer_threads = ctx.threads;
    ctx.threads = &pool;
    Progress progress(ctx.err, ctx.err_is_terminal, total,
                      jobs.size() == 1 ? jobs.front()->input : std::string("inputs"));

    // Jobs that write files run on the workers; one for standard output runs in
    // report_in_order.
    std::mutex mutex;
    std::condition_variable finished;
    std::atomic<std::size_t> next{0};
    // One job runs on this thread (below), the only writer to the command's streams.
    const bool through = jobs.size() == 1;
    const auto work = [&] {
        for (std::size_t i = next++; i < jobs.size(); i = next++) {
            if (jobs[i]->output == "-") {
                continue;
            }
            run_buffered_job(o, ctx, *jobs[i], transform, progress, through);
            const std::lock_guard<std::mutex> lock(mutex);
            jobs[i]->done = true;
            finished.notify_all();
        }
    };
    // The threads there are share the jobs; with none, this thread runs them first, in a
    // slot of its own.
    Crew crew(&pool);
    if (workers < 2 || crew.start(workers, work) == 0) {
        const unsigned own = pool.take(1);
        work();
        pool.give_back(own);
    }
    const bool stdout_said = report_in_order(o, ctx, jobs, transform, progress, mutex, finished);
    crew.wait();
    ctx.threads = outer_threads;
    ctx.out.flush();
    if ((!ctx.out || !ctx.data_out()) && !stdout_said) {
        ctx.fail("-", "cannot write standard output");
    }
    return ctx.status();
}

int run_stream_jobs(const StreamOptions& o, Context& ctx, const WholeTransform& transform,
                    const std::function<std::string(const std::string&)>& default_output,
                    const SizeLimit& limit) {
    const StreamTransform whole = [&transform, &limit](Context& job, Input& input, JobOutput output,
                                                       Progress& progress) {
        if (const std::optional<std::uint64_t> size = input.size(); size && *size > limit.bytes) {
            job.fail(input.path(), limit.refusal(*size));
            return false;
        }
        std::optional<Bytes> bytes = read_rest(job, input, limit);
        return bytes && transform(job, input.path(), *bytes, output.sink, progress);
    };
    return run_stream_jobs(o, ctx, whole, default_output);
}

} // namespace ogt::cli
