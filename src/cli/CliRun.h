#pragma once
// Running jobs the way the program does, without a window: the server
// pool (the servers of "servers.dat"), the current and finished job queues
// and the extraction queue, driven by an event loop on this thread. While
// jobs run, progress goes to stderr: on a terminal one line that is
// rewritten (the running job's percent and the transfer rate in MB/s),
// otherwise one line per step. Ctrl-C cancels the running jobs (a second
// one ends the program at once).

#include <functional>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "articles/EmlExtractor.h"
#include "cli/Cli.h"
#include "common/Dispatcher.h"
#include "config/HomePath.h"
#include "config/Settings.h"
#include "extract/ExtractQueue.h"
#include "jobs/JobQueue.h"
#include "jobs/JobRegistry.h"
#include "jobs/JobReleaser.h"
#include "jobs/Job_ExtractManual.h"
#include "servers/ServerDefs.h"
#include "servers/UsenetServer.h"
#include "shell/Engine.h"

namespace qor {
class TMessageHeaderManager;
}

namespace qor::cli {

class CliRunner {
public:
    // The engine of the data folder, its files loaded and started with the
    // queues off. With keepQueues the queues read and write "jobs.dat" and
    // "finished.dat"; without, the jobs of this run live in memory only.
    explicit CliRunner(Context& ctx, bool keepQueues = false);
    ~CliRunner();
    CliRunner(const CliRunner&) = delete;
    CliRunner& operator=(const CliRunner&) = delete;

    TEngine& engine() { return engine_; }
    const THomePath& home() const { return engine_.home(); }
    const TSettings& settings() const { return engine_.settings(); }
    const TServerDefs& serverDefs() const { return engine_.serverDefs(); }
    // The attachment filters of the data folder (as every extraction uses them).
    const std::vector<std::string>& includeMasks() { return engine_.includeList().items(); }
    const std::vector<std::string>& excludeMasks() { return engine_.excludeList().items(); }

    EventLoopDispatcher& dispatcher() { return dispatcher_; }
    TUsenetServers& pool() { return engine_.pool(); }
    TExtractQueue& extractQueue() { return engine_.extractQueue(); }
    TJobQueue& jobQueue() { return engine_.jobQueue(); }
    TFinishedJobQueue& finishedQueue() { return engine_.finishedQueue(); }
    TMessageHeaderManager& headerManager() { return engine_.headerManager(); }

    // The server's name as "servers.dat" spells it; EQorError naming the
    // known servers when there is none of that name.
    std::string checkServer(const std::string& name) const;

    // Whether both queue files were read whole (problems went to stderr).
    bool queuesWhole() const { return queuesWhole_; }
    // What jobs read from a queue file are given.
    TJobContext jobContext() { return engine_.jobContext(); }

    // Adds the job to the current queue, activated and started; run() waits
    // for it to end. Answers false when the queue refused it (a twin of a
    // job already there).
    bool add(std::unique_ptr<TBaseJob> job);
    // Adds the job deactivated: it waits in the queue (and in its file).
    bool addDeactivated(std::unique_ptr<TBaseJob> job);
    // Activates a job already in the current queue and waits for it in
    // run() as for one added; the queue starts it within the running limits.
    void watch(TBaseJob& job);
    // Waits in run() for a job the engine runs outside the queue.
    void watchOutside(TBaseJob& job) { waitingFor_.insert(&job); }
    // When set, the progress display shows this line instead of the jobs'
    // and workers' steps: rewritten on a terminal, otherwise printed when it
    // changes, at most every few seconds.
    std::function<std::string()> statusLine;
    // Runs until every job added has ended and the pool and the extraction
    // queue are idle (their threads gone). False when Ctrl-C cancelled it.
    bool run();

    // A job added here has ended (Canceled, Error or Finished), before it leaves the queue.
    std::function<void(TBaseJob&)> onJobEnded;

private:
    struct Progress;
    bool idle();
    void tick();
    void status(const TBaseJob& job);
    void step(const std::string& line);
    void drawLine();
    void clearLine();

    Context& ctx_;
    EventLoopDispatcher dispatcher_;
    TEngine engine_;
    std::set<const TBaseJob*> waitingFor_;
    std::unique_ptr<Progress> progress_;
    bool interrupted_ = false;
    bool queuesWhole_ = true;
};

// Prints decoded files as "decode" does: one line per file (status, size,
// path) on stdout, problems and passed-over attachments on stderr.
// Answers whether every file is complete.
bool printDecodedFiles(Context& ctx, const std::vector<TExtractedFile>& files, const std::vector<std::string>& notes);

// A job that did not finish: "WHAT: STATE" and its error lines on stderr.
// Answers whether it finished.
bool reportJobEnd(Context& ctx, const std::string& what, TJobState state, const std::vector<std::string>& errors);

// What a manual extraction job left, kept for printing after the run.
struct ExtractionOutcome {
    bool ended = false;
    TJobState state = TJobState::Deactivated;
    std::vector<TExtractedFile> files;
    std::vector<std::string> notes;
    std::vector<std::string> errors;

    void take(const TJob_ExtractManual& job);
    // Prints the files as decode does and what went wrong; true when the job
    // finished, wrote something, and every file is complete.
    bool report(Context& ctx) const;
};

// A message-id as given on the command line, without angle brackets; a
// usage error for one that cannot be sent.
std::string messageIdArg(const std::string& text);

// Text from servers and files on the terminal: control characters become blanks.
std::string shownText(const std::string& s);

}  // namespace qor::cli
