/*
 * Implements the "run" command. Under the data folder lock it goes through the job queue, picks
 * the jobs that wait, splits download jobs from all others and runs them through one runner.
 * Download jobs are reported through DownloadRun. Every other job gets one status line from an
 * onJobEnded callback that wraps the callback already installed. The exit code is 0 only when
 * DownloadRun reports success and every other job finished.
 */
#include <ostream>
#include <vector>

#include "cli/CliDownload.h"
#include "cli/CliRun.h"
#include "common/StrTools.h"
#include "download/Job_DownloadArticles.h"

namespace qor::cli {
namespace {

int runQueue(Context& ctx) {
    Args args(ctx.args, {}, {"--retry", "--no-postprocess"});
    args.expectPositional(0, 0);
    const THomePath home = ctx.home();
    DataFolderLock lock(home);
    CliRunner runner(ctx, true);

    // Everything that waits runs: jobs added, stopped by Ctrl-C, or left
    // behind by a program that ended while they ran. Jobs that ended in an
    // error wait for --retry.
    std::vector<TJob_DownloadArticles*> downloads;
    std::vector<TBaseJob*> others;
    TJobQueue& queue = runner.jobQueue();
    for (size_t i = 0; i < queue.count(); ++i) {
        TBaseJob& job = queue.item(i);
        const TJobState s = job.state();
        // Deactivated, Activated and Canceled jobs run; an Error job runs only with --retry, and
        // every other state is left alone.
        const bool runs = s == TJobState::Deactivated || s == TJobState::Activated || s == TJobState::Canceled ||
                          (s == TJobState::Error && args.has("--retry"));
        if (!runs) continue;
        // dynamic_cast separates download jobs, which DownloadRun reports, from all other jobs.
        if (auto* d = dynamic_cast<TJob_DownloadArticles*>(&job))
            downloads.push_back(d);
        else
            others.push_back(&job);
    }
    // When no job waits, the command ends with exit 0 and a hint about --retry if it was not
    // given.
    if (downloads.empty() && others.empty()) {
        ctx.err << "No job waits in " << home.jobsFile() << (args.has("--retry") ? "" : " (--retry restarts failed ones)")
                << '\n';
        return kExitOk;
    }
    bool othersOk = true;
    DownloadRun run(ctx, runner);
    // Each download is watched with post-processing unless --no-postprocess is given.
    for (TJob_DownloadArticles* d : downloads) run.watch(d, !args.has("--no-postprocess"));
    // Whatever callback the runner held at this point is captured by value and called first, so
    // download reporting keeps working; download jobs then return early, and only other jobs are
    // printed and counted in othersOk.
    runner.onJobEnded = [&, downloadEnded = runner.onJobEnded](TBaseJob& job) {
        if (downloadEnded) downloadEnded(job);
        if (dynamic_cast<TJob_DownloadArticles*>(&job)) return;
        // info3 is shown, or info2 when info3 is empty.
        ctx.err << shownText(job.title()) << " " << shownText(job.info3.empty() ? job.info2 : job.info3) << ": "
                << jobStateText(job.state()) << '\n';
        for (const std::string& e : job.errors) ctx.err << "  error: " << shownText(e) << '\n';
        othersOk = othersOk && job.state() == TJobState::Finished;
    };
    for (TBaseJob* j : others) runner.watch(*j);
    for (TJob_DownloadArticles* d : downloads) runner.watch(*d);
    // finish runs the watched jobs and gives the download result; a failed non-download job turns
    // it into exit 1.
    const int code = run.finish();
    return code == kExitOk && othersOk ? kExitOk : kExitFailure;
}

QOR_CLI_COMMAND("run", "run the job queue until it is empty",
                "Usage: qor-cli run [--retry] [--no-postprocess]\n"
                "\n"
                "Runs every job that waits in the job queue (\"jobs.dat\"): jobs added\n"
                "with \"nzb add\", jobs stopped by Ctrl-C and jobs that were running when\n"
                "a program ended; with --retry also jobs that ended in an error. Up to\n"
                "MaxRunningArticleJobs download jobs run at once, each with at most\n"
                "MaxConnectionsPerArticleJob connections.\n"
                "\n"
                "While they run, stderr shows files done/total, bytes, MB/s and the time\n"
                "left. Ctrl-C stops the jobs cleanly; the next \"qor-cli run\" goes on where\n"
                "they stopped, without fetching stored articles again. At the end every\n"
                "file written is printed on stdout as: STATE SIZE PATH (complete,\n"
                "incomplete, damaged), every file that wrote nothing as: STATE 0 - NAME\n"
                "(WHY) (incomplete, damaged, skipped), and each job's missing parts and\n"
                "errors on stderr. NZB downloads are post-processed as \"download\" says,\n"
                "unless --no-postprocess.\n"
                "\n"
                "Exit codes: 0 every file of every job is complete, 1 otherwise, 2 usage error.\n",
                runQueue);

}  // namespace
}  // namespace qor::cli
