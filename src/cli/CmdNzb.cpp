/*
 * Implements the "nzb" command and its three actions. runNzb sorts out the options and rejects any
 * that belong to another action before it dispatches. addNzb takes the data folder lock and
 * imports the NZB through the header manager. It then builds one download job and either runs it
 * at once through DownloadRun or stores it in the job queue and flushes the queue. listNzb only
 * reads the NZB list, while removeNzbCmd rewrites it under the lock.
 */
#include <memory>
#include <ostream>

#include "cli/CliDownload.h"
#include "cli/CliRun.h"
#include "common/Dispatcher.h"
#include "common/Errors.h"
#include "common/StrTools.h"
#include "config/Settings.h"
#include "download/Job_DownloadArticles.h"
#include "headers/MessageHeaderManager.h"
#include "jobs/JobQueue.h"
#include "jobs/JobRegistry.h"
#include "jobs/JobReleaser.h"
#include "servers/ServerDefs.h"
#include "shell/JobKinds.h"

namespace qor::cli {
namespace {

int addNzb(Context& ctx, const Args& args) {
    // Exactly two positionals: the action word "add" and the path of the NZB file.
    args.expectPositional(2, 2);
    const THomePath home = ctx.home();
    // The lock lives until the function returns, so no other qor-cli can change the job queue or
    // the NZB list while this one imports and writes.
    DataFolderLock lock(home);
    const bool now = args.has("--now");
    CliRunner runner(ctx, true);
    // Queueing writes the job queue back to disk, so entries that could not be read would be lost;
    // the command refuses before anything is imported. Only the path without --now depends on this
    // check here.
    if (!now && !runner.queuesWhole())
        throw EQorError("The job queue could not be read whole; no job was added (the file is kept as it is)");
    const std::string server =
        downloadServer(args.value("--server").value_or(""), runner.settings(), runner.serverDefs());
    TMessageHeaderManager& manager = runner.headerManager();
    ImportedNzb imported = importForDownload(ctx, home, manager, args.positional()[1], args.has("--force"));
    // A null list ends the command with success and adds no job; the usage text says this happens
    // for a file imported before.
    if (!imported.list) return kExitOk;
    auto job = TJob_DownloadArticles::create(*imported.list, runner.settings(), home, &runner.pool(), &manager,
                                             &runner.extractQueue(), server, TSourceKind::Nzb, imported.result.name,
                                             runner.includeMasks(), runner.excludeMasks());
    // create gives back null when the list holds nothing to download, which counts as a failure.
    if (!job) throw EQorError("The NZB file lists nothing to download");
    job->setPassword(imported.password);
    // The raw pointer and the copied texts are taken now because ownership of the job moves into
    // the runner or the queue below, after which job is empty.
    TJob_DownloadArticles* raw = job.get();
    const std::string text = raw->info4, dest = raw->extraction.destFolder;
    if (now) {
        ctx.out << "Download job: " << shownText(text) << " -> " << shownText(dest) << '\n';
        // The job is watched before it is handed to the runner, and from then on raw is the only
        // way to reach it.
        DownloadRun run(ctx, runner);
        run.watch(raw);
        if (!runner.add(std::move(job))) throw EQorError("The job queue refused the download job");
        // The exit code from DownloadRun becomes the exit code of the command.
        return run.finish();
    }
    // Into "jobs.dat", activated: the next "qor-cli run" starts it.
    std::unique_ptr<TBaseJob> base = std::move(job);
    if (!runner.jobQueue().addJob(base, true, false)) {
        // A refused job is still owned by base, so beforeRemove runs on it before the throw
        // destroys it.
        base->beforeRemove();
        throw EQorError("The job queue refused the download job");
    }
    // The queue is written out before success is reported, so "qor-cli run" finds the job.
    runner.jobQueue().flush();
    ctx.out << "Download job added for server " << shownText(server) << ": " << shownText(text) << " -> "
            << shownText(dest) << "\nStart it with \"qor-cli run\".\n";
    return kExitOk;
}

int listNzb(Context& ctx, const Args& args) {
    // Only the action word is allowed; the list is read without the data folder lock.
    args.expectPositional(1, 1);
    const THomePath home = ctx.home();
    TNZBList list;
    // A damaged list only gives a warning, and the entries that could be read are still printed.
    warnIfDamaged(ctx, list.loadFromFile(home.nzbListFile()));
    for (size_t i = 0; i < list.count(); ++i) {
        const TNZBDef& d = list.item(i);
        ctx.out << shownText(d.name) << '\t' << d.size << '\t' << shownText(d.file) << '\n';
    }
    // The count goes to stderr, so stdout holds only the tab-separated entries.
    ctx.err << list.count() << " NZB-files\n";
    return kExitOk;
}

int removeNzbCmd(Context& ctx, const Args& args) {
    args.expectPositional(2, 2);
    const THomePath home = ctx.home();
    DataFolderLock lock(home);
    // The settings supply attDestPath, the root under which an NZB's download folder is deleted.
    TSettings settings;
    settings.loadFromHome(home);
    TNZBList list;
    // A damaged list stops the command unless --force is given, in which case the entries that
    // could be read are rewritten.
    refuseRewriteIfDamaged(ctx, list.loadFromFile(home.nzbListFile()), home.nzbListFile(), args.has("--force"));
    const std::string& name = args.positional()[1];
    const bool deleteFolder = args.has("--delete-folder");
    const TNZBRemoveResult done = removeNZB(home, list, name, deleteFolder, settings.attDestPath);
    if (!done.found) throw EQorError("No NZB file \"" + shownText(name) + "\" in " + home.nzbListFile());
    ctx.out << "Removed NZB file \"" << shownText(name) << "\"";
    if (deleteFolder)
        ctx.out << (done.downloadFolderDeleted ? " and its download folder" : " (it had no download folder)");
    ctx.out << '\n';
    return kExitOk;
}

int runNzb(Context& ctx) {
    // --server takes a value; --now, --delete-folder and --force are flags. --force is accepted by
    // every action, but list never reads it.
    Args args(ctx.args, {"--server"}, {"--now", "--delete-folder", "--force"});
    const auto& pos = args.positional();
    if (pos.empty()) throw UsageError("Missing action: add, list or remove");
    if (pos[0] == "add") {
        if (args.has("--delete-folder")) throw UsageError("--delete-folder belongs to \"nzb remove\"");
        return addNzb(ctx, args);
    }
    // This check is reached only by actions other than add, so list and remove refuse --server and
    // --now.
    if (args.has("--now") || args.value("--server")) throw UsageError("--server and --now belong to \"nzb add\"");
    if (pos[0] == "list") return listNzb(ctx, args);
    if (pos[0] == "remove") return removeNzbCmd(ctx, args);
    throw UsageError("Unknown action: " + shownText(pos[0]));
}

// Registers the command under the name "nzb" with a one-line summary, the help text and the
// handler.
QOR_CLI_COMMAND("nzb", "import NZB files, list and remove them",
                "Usage: qor-cli nzb add FILE [--server S] [--now] [--force]\n"
                "       qor-cli nzb list\n"
                "       qor-cli nzb remove NAME [--delete-folder] [--force]\n"
                "\n"
                "add     imports the NZB file: its files go into a header database of\n"
                "        their own, the file into the list of NZB files (\"nzb.dat\") under a\n"
                "        short unique name; prints the number of files, parts, the volume and\n"
                "        the files with parts missing; then adds a download job for all its\n"
                "        files to the job queue (AttDestPath/NAME is its folder). The server\n"
                "        is S, else the last one chosen, else the only one defined. With\n"
                "        --now the job runs at once (as \"qor-cli download\" does); otherwise\n"
                "        \"qor-cli run\" starts it. A file imported before (same path and size)\n"
                "        is not read again and gets no new job.\n"
                "list    NAME, size and path of every imported NZB file.\n"
                "remove  removes the NZB file from the list and deletes its database; with\n"
                "        --delete-folder also its download folder (AttDestPath/NAME). Nothing\n"
                "        outside those folders is deleted and no link is followed.\n"
                "\n"
                "A damaged nzb.dat is kept as nzb.dat.bad; add and remove then leave it\n"
                "alone and exit with 1, unless --force tells them to rewrite it from the\n"
                "entries that could be read. list warns and lists those.\n"
                "\n"
                "Exit codes: 0 done, 1 failure (with --now: a file did not come through\n"
                "whole), 2 usage error.\n",
                runNzb);

}  // namespace
}  // namespace qor::cli
