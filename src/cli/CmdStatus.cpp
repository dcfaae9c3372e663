/*
 * Implements the "status" command: it builds a read-only engine on the data folder, loads its
 * files, starts it once and prints the counters the status bar shows. The job and finished counts
 * come from the queues themselves, and the other counters from a single pollStatus snapshot. The
 * exit code reports whether the queue files were read whole.
 */
#include <ostream>

#include "cli/Cli.h"
#include "cli/CliRun.h"
#include "common/SizeText.h"
#include "common/StrTools.h"
#include "shell/Engine.h"

namespace qor::cli {
namespace {

int runStatus(Context& ctx) {
    Args args(ctx.args, {}, {});
    args.expectPositional(0, 0);
    ManualDispatcher dispatcher;
    TEngineOptions options;
    // With readOnly set, loading and starting leave the data folder unchanged, as the help text
    // states.
    options.readOnly = true;
    TEngine engine(ctx.home(), dispatcher, options);
    engine.loadFiles();
    warnIfDamaged(ctx, engine.serversLoad());
    const TEngineStartReport started = engine.start(false);
    // Start messages go to stderr through shownText, keeping stdout for the counters.
    for (const std::string& m : started.messages) ctx.err << shownText(m) << '\n';
    const TEngineStatus s = engine.pollStatus();
    ctx.out << "Running jobs: " << formatCount(s.runningJobs) << '\n'
            << "Pending jobs: " << formatCount(s.pendingJobs) << '\n'
            << "Queued jobs: " << formatCount(static_cast<int64_t>(engine.jobQueue().count())) << '\n'
            << "Finished jobs: " << formatCount(static_cast<int64_t>(engine.finishedQueue().count())) << '\n'
            << "Requests: " << s.activeRequests << " (pending: " << s.pendingRequests << ")\n"
            << "Speed: " << speedText(s.speed, engine.settings().speedView == 1) << '\n'
            << "Extract-Queue: " << formatCount(s.extractRequests) << '\n';
    // The counters are printed even when a queue file was only partly read; only the exit code
    // reports it.
    return started.queuesWhole ? kExitOk : kExitFailure;
}

QOR_CLI_COMMAND("status", "the counters of the status bar",
                "Usage: qor-cli [--data DIR] status\n"
                "\n"
                "Reads the job queues of the data folder, changing nothing, and prints the\n"
                "counters the program's status bar shows: running and pending jobs, jobs\n"
                "in the queue and finished, server requests, speed and the extraction\n"
                "queue (requests and speed are those of this command: none). Exit 1 when\n"
                "a queue file could not be read whole.\n",
                runStatus);

}  // namespace
}  // namespace qor::cli
