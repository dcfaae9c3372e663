/*
 * Implements the download command: it imports one NZB file, then either resumes an unfinished
 * download job already queued for it or creates a new one, runs it through a CliRunner and reports
 * through DownloadRun. The data folder lock and the runner live for the whole command. queuedJob
 * is consulted only when the import yields no list, and the list is then read back from the header
 * manager if no queued job matches.
 */
#include <ostream>

#include "cli/CliDownload.h"
#include "cli/CliRun.h"
#include "common/Errors.h"
#include "common/StrTools.h"
#include "download/Job_DownloadArticles.h"
#include "headers/MessageHeaderManager.h"

namespace qor::cli {
namespace {

// An unfinished download job of the NZB file already in the queue.
TJob_DownloadArticles* queuedJob(TJobQueue& queue, const std::string& name, const std::string& dest) {
    // The first entry qualifies when it is a download job from an NZB source whose name matches
    // without regard to case, whose folder equals dest when dest is given, and which is not
    // finished.
    for (size_t i = 0; i < queue.count(); ++i) {
        auto* d = dynamic_cast<TJob_DownloadArticles*>(&queue.item(i));
        if (d && d->sourceKind == TSourceKind::Nzb && iequals(d->sourceName, name) &&
            (dest.empty() || d->extraction.destFolder == dest) && d->state() != TJobState::Finished)
            return d;
    }
    return nullptr;
}

int runDownload(Context& ctx) {
    Args args(ctx.args, {"--server", "-o", "--output"}, {"--force", "--no-postprocess"});
    const bool post = !args.has("--no-postprocess");
    args.expectPositional(1, 1);
    // -o is preferred over --output; with neither, dest is empty and the job keeps its default
    // folder.
    const std::string dest = args.value("-o").value_or(args.value("--output").value_or(""));
    // Tells a given but empty folder apart from no folder at all.
    if ((args.value("-o") || args.value("--output")) && dest.empty()) throw UsageError("-o needs a folder");
    const THomePath home = ctx.home();
    DataFolderLock lock(home);
    CliRunner runner(ctx, true);
    TMessageHeaderManager& manager = runner.headerManager();
    // An empty name is passed when --server is missing, leaving the choice to downloadServer with
    // the settings and server definitions.
    const std::string server =
        downloadServer(args.value("--server").value_or(""), runner.settings(), runner.serverDefs());

    ImportedNzb imported = importForDownload(ctx, home, manager, args.positional()[0], args.has("--force"));
    const std::string name = imported.result.name;
    if (!imported.list) {
        // An unfinished job for the same NZB is resumed instead of adding a second one.
        if (TJob_DownloadArticles* queued = queuedJob(runner.jobQueue(), name, dest)) {
            ctx.out << "Resuming its download job: " << shownText(queued->info4) << " -> "
                    << shownText(queued->extraction.destFolder) << '\n';
            DownloadRun run(ctx, runner);
            run.watch(queued, post);
            runner.watch(*queued);
            return run.finish();
        }
        imported.list = importedNzbList(manager, name);
    }
    auto job = TJob_DownloadArticles::create(*imported.list, runner.settings(), home, &runner.pool(), &manager,
                                             &runner.extractQueue(), server, TSourceKind::Nzb, name,
                                             runner.includeMasks(), runner.excludeMasks());
    if (!job) throw EQorError("The NZB file lists nothing to download");
    // The job's default folder is overridden only when a folder was given.
    if (!dest.empty()) job->extraction.destFolder = dest;
    job->setPassword(imported.password);
    // raw is taken before ownership moves into the runner, so the job can still be printed and
    // watched afterwards.
    TJob_DownloadArticles* raw = job.get();
    ctx.out << "Download job for server " << shownText(server) << ": " << shownText(raw->info4) << " -> "
            << shownText(raw->extraction.destFolder) << '\n';
    DownloadRun run(ctx, runner);
    // Watching starts before the job is added, so it is in place when the runner takes the job.
    run.watch(raw, post);
    if (!runner.add(std::move(job))) throw EQorError("The job queue refused the download job");
    return run.finish();
}

QOR_CLI_COMMAND("download", "import an NZB file and download its files",
                "Usage: qor-cli download NZBFILE [--server S] [-o DIR] [--force] [--no-postprocess]\n"
                "\n"
                "\"nzb add\" and \"run\" in one step for one NZB file: imports it, adds a\n"
                "download job for all its files and runs it at once. Files go to DIR, or\n"
                "to AttDestPath/NAME. Parts the server S lacks are looked for by\n"
                "message-id on the other servers marked for searching. The job stays in\n"
                "the job queue: after Ctrl-C (or a crash) \"qor-cli run\", or this command\n"
                "again, goes on where it stopped. A damaged nzb.dat is left alone (exit\n"
                "1) unless --force lets the import rewrite it from what could be read.\n"
                "\n"
                "Progress (files done/total, MB/s, ETA) goes to stderr; at the end every\n"
                "file written is printed on stdout as: STATE SIZE PATH, and every file\n"
                "that wrote nothing as: STATE 0 - NAME (WHY).\n"
                "\n"
                "Then, when the setting PostProcess is on (the default) and not\n"
                "--no-postprocess: the files are checked against their PAR 2.0 set,\n"
                "recovery volumes are fetched only as far as a repair needs them, the\n"
                "par2 program repairs, RAR sets are unpacked into the folder (password\n"
                "from the NZB file's <meta type=\"password\">, else {{password}} in the\n"
                "name), and with PostProcessRemoveFiles the par2 and RAR files go on full\n"
                "success. One line says what came of it: \"Post-processing NAME: verified\"\n"
                "(or repaired (N blocks), unpacked, failed: REASON).\n"
                "\n"
                "Exit codes: 0 every file is complete (or the set's check passed after\n"
                "post-processing), 1 otherwise, 2 usage error.\n",
                runDownload);

}  // namespace
}  // namespace qor::cli
