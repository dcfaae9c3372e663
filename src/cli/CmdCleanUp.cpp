/*
 * Implements the cleanup command: it starts an engine over the data folder with its queues
 * read-only, lets the engine work out leftover files, folders and cache articles, and prints what
 * was or would be removed. The data folder lock is held for the whole run. A dry run calls cleanUp
 * with false and prints the same report with "would" wording.
 */
#include <ostream>

#include "cli/Cli.h"
#include "cli/CliDownload.h"
#include "cli/CliRun.h"
#include "common/StrTools.h"
#include "shell/Engine.h"

namespace qor::cli {
namespace {

int runCleanUp(Context& ctx) {
    Args args(ctx.args, {}, {"--dry-run"});
    args.expectPositional(0, 0);
    const bool dryRun = args.has("--dry-run");
    const THomePath home = ctx.home();
    // The lock lives until the function returns, covering every step of the engine below.
    DataFolderLock lock(home);
    ManualDispatcher dispatcher;
    TEngineOptions options;
    options.readOnly = true;  // the queues are read, not changed
    TEngine engine(home, dispatcher, options);
    engine.loadFiles();
    warnIfDamaged(ctx, engine.serversLoad());
    // Messages from starting are shown but do not stop the cleanup.
    const TEngineStartReport started = engine.start(false);
    for (const std::string& m : started.messages) ctx.err << shownText(m) << '\n';
    // cleanUp(true) removes; cleanUp(false), for --dry-run, only reports.
    const TCleanUpReport r = engine.cleanUp(!dryRun);
    // When the engine refuses, the command fails and prints no file list at all.
    if (!r.allowed) {
        ctx.err << "A file of the data folder could not be read whole: nothing is cleaned up\n";
        return kExitFailure;
    }
    const char* verb = dryRun ? "would remove " : "removed ";
    for (const std::string& f : r.files) ctx.out << verb << shownText(f) << '\n';
    for (const std::string& f : r.folders) ctx.out << verb << shownText(f) << "/\n";
    // A real run reports how many cache files went; a dry run has no such count and only describes
    // what would be cleaned.
    if (r.cache) {
        if (dryRun)
            ctx.out << "would clean " << shownText(home.cacheFolder()) << "/ of what no unfinished download needs\n";
        else
            ctx.out << "cleaned " << shownText(home.cacheFolder()) << "/: " << r.cacheFilesRemoved << " files\n";
    }
    for (const std::string& f : r.failed) ctx.err << "could not remove " << shownText(f) << '\n';
    // The exit is a failure when any single removal failed, even if all the others succeeded.
    return r.failed.empty() ? kExitOk : kExitFailure;
}

QOR_CLI_COMMAND("cleanup", "remove what the data folder gathered that nothing needs",
                "Usage: qor-cli [--data DIR] cleanup [--dry-run]\n"
                "\n"
                "Removes, as the program does when it exits:\n"
                "  working files in the jobs folder that no download job names;\n"
                "  from the article cache, half-written articles and articles no\n"
                "  unfinished download job needs (those stay for the job to resume);\n"
                "  folders of servers that are no longer defined;\n"
                "  databases of NZB files no longer in nzb.dat, and empty ones.\n"
                "Nothing outside the data folder is touched, no link is followed, the\n"
                "download folder is never removed, and nothing at all happens when a file\n"
                "of the data folder (servers.dat, jobs.dat, ...) could not be read whole.\n"
                "--dry-run prints what would go. Do not run it while Qor runs.\n",
                runCleanUp);

}  // namespace
}  // namespace qor::cli
