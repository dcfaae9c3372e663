/*
 * Runs engine jobs from the command line on one event-loop thread and reports their progress on
 * stderr. CliRunner builds and starts the engine, hooks its job and worker callbacks into a shared
 * Progress record, and installs SIGINT and SIGTERM handlers that only set a flag. add and watch
 * record jobs in waitingFor_, and status drops each one as it reaches an end state. run posts tick
 * every 100 ms; tick reads the transfer rate, acts on the interrupt flag, redraws the progress
 * line and quits the loop once idle() finds no waited job, worker or extraction left.
 */
#include "cli/CliRun.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <unistd.h>

#include "cli/CliNet.h"
#include "common/Errors.h"
#include "common/StrTools.h"
#include "jobs/JobRegistry.h"
#include "shell/JobKinds.h"
#include "transport/NNTPParsers.h"

namespace qor::cli {

namespace {

constexpr Millis kTick(100);
// 10 ticks of 100 ms make the one second.
constexpr int kRateTicks = 10;  // the rate is measured once a second
constexpr size_t kMaxLineWidth = 110;
// 30 ticks of 100 ms make the 3 s.
constexpr int kStatusTicks = 30;  // a status line every 3 s when not on a terminal

// Set only by the signal handler and read in tick; a volatile sig_atomic_t is what a handler may
// write.
volatile std::sig_atomic_t gInterrupted = 0;

// Only sets the flag; tick does the cancelling on the event-loop thread.
void onInterrupt(int) { gInterrupted = 1; }

// Bytes per second in binary megabytes, e.g. 5242880 gives "5.0 MB/s".
std::string rateText(double bytesPerSecond) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f MB/s", bytesPerSecond / (1024.0 * 1024.0));
    return buf;
}

}  // namespace

std::string shownText(const std::string& s) { return replaceControlChars(s, ' '); }

// Blanks around the id and at most one '<' and one '>' are stripped: "  <a@b>  " gives "a@b".
// Inner blanks, tabs, brackets, line breaks or NUL make it a usage error, so "<<a@b>" is refused.
std::string messageIdArg(const std::string& text) {
    std::string_view id = trimView(text);
    if (!id.empty() && id.front() == '<') id.remove_prefix(1);
    if (!id.empty() && id.back() == '>') id.remove_suffix(1);
    if (id.empty() || hasLineBreakOrNul(id) || id.find_first_of(" \t<>") != std::string_view::npos)
        throw UsageError("Not a message-id: " + shownText(text));
    return std::string(id);
}

// Each file is printed even after an incomplete one; the result only gathers whether all were
// Complete.
bool printDecodedFiles(Context& ctx, const std::vector<TExtractedFile>& files, const std::vector<std::string>& notes) {
    bool allComplete = true;
    for (const TExtractedFile& f : files) {
        ctx.out << extractStatusText(f.status) << ' ' << f.size << ' ' << f.path << '\n';
        for (const std::string& p : f.problems) ctx.err << "  " << f.path << ": " << p << '\n';
        allComplete = allComplete && f.status == TExtractStatus::Complete;
    }
    for (const std::string& n : notes) ctx.err << shownText(n) << '\n';
    return allComplete;
}

// Error lines are printed only for a job that did not finish.
bool reportJobEnd(Context& ctx, const std::string& what, TJobState state, const std::vector<std::string>& errors) {
    if (state == TJobState::Finished) return true;
    ctx.err << shownText(what) << ": " << jobStateText(state) << '\n';
    for (const std::string& e : errors) ctx.err << "  " << shownText(e) << '\n';
    return false;
}

// Copies what the job left so it can still be printed after the job leaves the queue.
void ExtractionOutcome::take(const TJob_ExtractManual& job) {
    ended = true;
    state = job.state();
    files = job.results;
    notes = job.notes;
    errors = job.errors;
}

// Files and notes are printed first, so they show even when the job failed. A finished job that
// decoded nothing still answers false.
bool ExtractionOutcome::report(Context& ctx) const {
    bool ok = printDecodedFiles(ctx, files, notes);
    if (!reportJobEnd(ctx, "Extraction", state, errors)) return false;
    if (files.empty()) {
        ctx.err << "No attachment was decoded\n";
        return false;
    }
    return ok;
}

// What the progress display knows.
struct CliRunner::Progress {
    // Chooses between the rewritten line and one line per step.
    bool terminal = false;
    // True while an unended progress line stands on stderr; clearLine must erase it before other
    // output.
    bool lineShown = false;
    std::string job;       // title of the job last heard of
    std::string text;      // its progress text (or the worker's)
    int percent = -1;      // -1: none
    double rate = 0;       // bytes per second over the last second
    int ticks = 0;
    std::string lastStep;  // one-line mode: the last line printed
    std::string retry;     // "server: retry N of M: reason" while a worker is about to retry
    std::string retryServer;
    // -1 while no worker is retrying.
    int retryWorker = -1;
    int statusTicks = 0;
    // The handlers in place before the constructor; the destructor puts both back, and the first
    // interrupt puts back SIGINT's.
    struct sigaction oldInt {};
    struct sigaction oldTerm {};
};

// dispatcher_ is declared before engine_, so it is already built when the engine is given it.
CliRunner::CliRunner(Context& ctx, bool keepQueues)
    : ctx_(ctx), engine_(ctx.home(), dispatcher_, TEngineOptions{keepQueues, false}), progress_(std::make_unique<Progress>()) {
    // The same QOR_RETRY_PAUSE_MS setting the direct connections get.
    engine_.adjustServerDef = applyTestEnvironment;
    engine_.loadFiles();
    // Unreadable settings are reported, but the run goes on.
    if (engine_.settingsLoad().status == LoadStatus::Unreadable) ctx.err << engine_.settingsLoad().message << '\n';
    warnIfDamaged(ctx, engine_.serversLoad());

    // The callbacks are set before engine_.start below, so events during the start are handled
    // too.
    engine_.onJobStatusChanged = [this](TBaseJob& job) { status(job); };
    engine_.onJobProgressChanged = [this](TBaseJob& job) {
        // Ignored for jobs not waited for, and whenever statusLine replaces the job display.
        if (!waitingFor_.count(&job) || statusLine) return;
        progress_->job = job.title();
        progress_->text = job.progressText();
        progress_->percent = job.progressValue();
        // Off a terminal each new progress text becomes its own line.
        if (!progress_->terminal && !job.progressText().empty()) step(job.title() + ": " + job.progressText());
    };
    engine_.onQueueFailure = [this](const std::string& file, const std::string& message) {
        clearLine();
        ctx_.err << extractFileName(file) << ": " << message << '\n';
    };
    // A worker's status text "retry N of M: reason" stays on the progress
    // line until that worker reports anything else.
    engine_.onWorkerStatus = [this](const std::string& server, int worker, const std::string& text) {
        // rfind at position 0 tests whether the text starts with "retry ".
        if (text.rfind("retry ", 0) == 0) {
            progress_->retry = server + ": " + text;
            progress_->retryServer = server;
            progress_->retryWorker = worker;
            if (!progress_->terminal) step(progress_->retry);
        } else if (progress_->retryServer == server && progress_->retryWorker == worker) {
            progress_->retry.clear();
            progress_->retryWorker = -1;
        }
    };
    engine_.onWorkerWarning = [this](const std::string&, int, const std::string& text) {
        clearLine();
        ctx_.err << "warning: " << shownText(text) << '\n';
    };
    engine_.onWorkerAction = [this](const std::string& server, int, const std::string& a, const std::string& b) {
        if (!progress_->terminal && !statusLine) step(server + ": " + a + (b.empty() ? "" : ": " + displaySubject(b)));
    };
    engine_.onWorkerProgress = [this](const std::string&, int, const std::string& text, int percent) {
        progress_->text = text;
        // A text with percent 0, such as "connecting", gives -1 so no "0%" is shown; an empty text
        // keeps the percent as reported.
        progress_->percent = text.empty() || percent > 0 ? percent : -1;
    };
    engine_.onWorkerEnded = [this](const std::string& server, int, bool failed, const std::string& error) {
        if (progress_->retryServer == server) {  // the workers after it moved down one place
            progress_->retry.clear();
            progress_->retryWorker = -1;
        }
        if (!failed) return;
        clearLine();
        ctx_.err << server << ": " << shownText(error) << '\n';
    };
    engine_.onExtractError = [this](const std::string& error) {
        clearLine();
        ctx_.err << "Error in Extract-Queue: " << shownText(error) << '\n';
    };

    const TEngineStartReport started = engine_.start(false);
    for (const std::string& m : started.messages) ctx_.err << shownText(m) << '\n';
    if (started.removedJobs > 0)
        ctx_.err << started.removedJobs << " queued job(s) of servers no longer defined were removed\n";
    queuesWhole_ = started.queuesWhole;

    // Only the real stderr on a terminal gets the rewritten line; a redirected or replaced stream
    // gets one line per step.
    progress_->terminal = &ctx.err == &std::cerr && ::isatty(STDERR_FILENO);
    // Cleared so an interrupt seen by an earlier runner does not cancel this one.
    gInterrupted = 0;
    struct sigaction sa {};
    sa.sa_handler = onInterrupt;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGINT, &sa, &progress_->oldInt);
    ::sigaction(SIGTERM, &sa, &progress_->oldTerm);
}

// The progress line is erased first so messages start at column 0; runPending runs what shutdown
// posted, and the signal handlers are restored last.
CliRunner::~CliRunner() {
    clearLine();
    engine_.shutdown();
    for (const std::string& e : engine_.shutdownErrors()) ctx_.err << shownText(e) << '\n';
    dispatcher_.runPending();
    ::sigaction(SIGINT, &progress_->oldInt, nullptr);
    ::sigaction(SIGTERM, &progress_->oldTerm, nullptr);
}

std::string CliRunner::checkServer(const std::string& name) const {
    const TServerDefs& defs = engine_.serverDefs();
    // Answers the name as servers.dat spells it, not as given.
    if (const TServerDef* d = defs.find(name)) return d->name;
    std::string known;
    for (const std::string& n : defs.getNames()) known += (known.empty() ? "" : ", ") + n;
    throw EQorError("Server " + shownText(name) + " does not exist in " + home().serversFile() +
                    (known.empty() ? " (it names no server)" : " (known: " + known + ")"));
}

bool CliRunner::add(std::unique_ptr<TBaseJob> job) {
    // The pointer is kept because addJob takes the unique_ptr by reference and may take it over.
    const TBaseJob* raw = job.get();
    // Recorded before addJob so a status change inside addJob is seen; removed again if the queue
    // refuses the job.
    waitingFor_.insert(raw);
    // The queue is switched on first: a job may end inside addJob already.
    engine_.jobQueue().setActive(true);
    if (!engine_.jobQueue().addJob(job, true, true)) {
        waitingFor_.erase(raw);
        return false;
    }
    return true;
}

// Not put in waitingFor_, so run() does not wait for it.
bool CliRunner::addDeactivated(std::unique_ptr<TBaseJob> job) {
    return engine_.jobQueue().addJob(job, false, false);
}

void CliRunner::watch(TBaseJob& job) {
    TJobQueue& queue = engine_.jobQueue();
    // A job that is not in the current queue is ignored.
    if (!queue.contains(job)) return;
    waitingFor_.insert(&job);
    queue.activateJob(queue.indexOf(job));
}

void CliRunner::status(const TBaseJob& job) {
    if (!waitingFor_.count(&job)) return;
    if (!progress_->terminal) step(job.title() + ": " + jobStateText(job.state()));
    progress_->job = job.title();
    if (!isEndState(job.state())) return;
    waitingFor_.erase(&job);
    progress_->text.clear();
    progress_->percent = -1;
    // onJobEnded takes a mutable job, hence the const_cast.
    if (onJobEnded) onJobEnded(const_cast<TBaseJob&>(job));
}

void CliRunner::step(const std::string& line) {
    const std::string shown = shownText(line);
    // Consecutive identical lines are printed once.
    if (shown == progress_->lastStep) return;
    progress_->lastStep = shown;
    ctx_.err << shown << '\n';
}

// "\r\033[K" moves to column 0 and erases the line; the check on progress_ lets this run before
// progress_ exists.
void CliRunner::clearLine() {
    if (!progress_ || !progress_->lineShown) return;
    ctx_.err << "\r\033[K" << std::flush;
    progress_->lineShown = false;
}

void CliRunner::drawLine() {
    if (statusLine && !progress_->terminal) {
        // One line a few seconds at most when nobody watches a terminal.
        if (++progress_->statusTicks < kStatusTicks) return;
        progress_->statusTicks = 0;
        step(statusLine());
        return;
    }
    if (!progress_->terminal) return;
    std::string line = statusLine ? statusLine() : std::string();
    if (statusLine) {
        if (!progress_->retry.empty()) line += "  " + progress_->retry;
        line = shownText(line);
        // Cut to 110 bytes without splitting a UTF-8 sequence.
        if (line.size() > kMaxLineWidth) line = std::string(utf8Prefix(line, kMaxLineWidth));
        ctx_.err << "\r\033[K" << line << std::flush;
        progress_->lineShown = true;
        return;
    }
    // E.g. job "Download", text "part 3", 40 % and 2621440 bytes/s give "Download: part 3 40%  2.5
    // MB/s".
    line = progress_->job.empty() ? std::string("Working") : progress_->job;
    if (!progress_->text.empty()) line += ": " + progress_->text;
    if (progress_->percent >= 0) line += " " + std::to_string(progress_->percent) + "%";
    line += "  " + rateText(progress_->rate);
    if (!progress_->retry.empty()) line += "  " + progress_->retry;
    line = shownText(line);
    if (line.size() > kMaxLineWidth) line = std::string(utf8Prefix(line, kMaxLineWidth));
    ctx_.err << "\r\033[K" << line << std::flush;
    progress_->lineShown = true;
}

// Idle needs all at once: no waited job, no pending release, no busy or waiting server, no worker
// on any server, and no extraction thread or waiting extraction.
bool CliRunner::idle() {
    TUsenetServers& pool = engine_.pool();
    if (!waitingFor_.empty() || engine_.releaser().pendingCount() > 0) return false;
    if (pool.busyCount() > 0 || pool.waitingCount() > 0) return false;
    for (size_t i = 0; i < pool.serverCount(); ++i)
        if (pool.server(i).workerCount() > 0) return false;
    return !engine_.extractQueue().threadRunning() && engine_.extractQueue().waitingCount() == 0;
}

void CliRunner::tick() {
    // Acted on once; later ticks skip this block.
    if (gInterrupted && !interrupted_) {
        interrupted_ = true;
        clearLine();
        ctx_.err << "Interrupted: cancelling the running jobs\n";
        // A second Ctrl-C ends the program at once.
        ::sigaction(SIGINT, &progress_->oldInt, nullptr);
        // Only asks for cancelling; the loop keeps ticking until the jobs and workers have ended.
        engine_.jobQueue().cancelAllRunning();
        engine_.cancelGroupListJobs();
    }
    if (++progress_->ticks >= kRateTicks) {
        progress_->ticks = 0;
        progress_->rate = engine_.pollStatus().speed;
    }
    // Quits before drawing so no progress line is left behind.
    if (idle()) {
        dispatcher_.quit();
        return;
    }
    drawLine();
    // Each tick posts the next one; the chain ends only with quit.
    dispatcher_.postDelayed(kTick, [this] { tick(); });
}

bool CliRunner::run() {
    engine_.resumeAll();
    engine_.pollStatus();
    // When already idle, for example after every job was refused, the loop is not entered.
    if (!idle()) {
        dispatcher_.postDelayed(kTick, [this] { tick(); });
        // The end is seen as the last worker's notice arrives, not up to a tick later.
        dispatcher_.setAfterCalls([this] {
            if (idle()) dispatcher_.quit();
        });
        dispatcher_.run();
        // Cleared so the callback capturing this is not called by a later run of the dispatcher.
        dispatcher_.setAfterCalls(nullptr);
    }
    clearLine();
    // False after Ctrl-C even when every job ended by itself.
    return !interrupted_;
}

}  // namespace qor::cli
