/*
 * Lists a group's files from its header database through a snapshot filter, optionally sorted and
 * limited. The options fill a TSnapshotFilter and a sort code, and the blacklist is added unless
 * --no-blacklist is given; then the database is opened. A snapshot thread builds the list while
 * the command pumps a manual dispatcher until the thread's onEnd callback sets ended. The rows go
 * to stdout, and the counts and timings go to stderr.
 */
#include <chrono>
#include <climits>
#include <cstdio>
#include <ostream>

#include "cli/Cli.h"
#include "cli/CliList.h"
#include "common/Dispatcher.h"
#include "common/Errors.h"
#include "common/StrTools.h"
#include "config/Settings.h"
#include "headers/Snapshot.h"

namespace qor::cli {
namespace {

int runList(Context& ctx) {
    Args args(ctx.args,
              {"--server", "--group", "--filter", "--min-size", "--max-size", "--since", "--until", "--category",
               "--sort", "--limit"},
              {"--desc", "--hidden", "--no-blacklist"});
    args.expectPositional(0, 0);
    const GroupTarget t = groupTarget(args);

    TSnapshotFilter filter;
    filter.text = args.value("--filter").value_or("");
    filter.includeHidden = args.has("--hidden");
    if (const auto v = args.value("--min-size")) filter.sizeMin = parseNumberArg(*v, "--min-size", 0, INT64_MAX);
    if (const auto v = args.value("--max-size")) filter.sizeMax = parseNumberArg(*v, "--max-size", 0, INT64_MAX);
    if (const auto v = args.value("--since")) filter.dateFrom = parseDateArg(*v, "--since");
    if (const auto v = args.value("--until")) filter.dateTo = parseDateArg(*v, "--until");
    if (const auto v = args.value("--category")) filter.categories = parseCategoriesArg(*v, "--category");
    int code = kSortNone;
    if (const auto v = args.value("--sort")) code = parseSortArg(*v, args.has("--desc"));
    else if (args.has("--desc")) throw UsageError("--desc needs --sort");
    // With no --limit the bound is INT64_MAX, so every file of the snapshot is printed.
    int64_t limit = INT64_MAX;
    if (const auto v = args.value("--limit")) limit = parseNumberArg(*v, "--limit", 0, INT64_MAX);
    if (!args.has("--no-blacklist")) {
        TBlacklist blacklist;
        warnIfDamaged(ctx, blacklist.loadFromFile(ctx.home().blacklistFile()));
        // The items are copied into the filter before the filter is moved into the thread.
        filter.blacklist = blacklist.items();
    }

    OpenGroupDb db(ctx.home(), t.server, t.group, true);
    // Total before filtering, for the "X of Y" line on stderr.
    const int64_t files = db->fileCount();
    // Through the thread the list view uses, so the command shows what the view would.
    ManualDispatcher dispatcher;
    TCreateSnapshotThread thread(*db, dispatcher, std::move(filter), code);
    bool ended = false;
    thread.onEnd = [&](TCreateSnapshotThread&) { ended = true; };
    const auto t0 = std::chrono::steady_clock::now();
    thread.start();
    while (!ended) dispatcher.waitAndRun(Millis(100));
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    // Errors of the thread are thrown only after it has ended, so no partial list is printed.
    if (thread.failed()) throw EQorError(thread.errorText());

    printSnapshot(ctx.out, *db, thread.snapshot(), limit);
    // The timing line is formatted into a fixed 160-byte buffer; snprintf cuts a longer line short
    // rather than writing past the buffer.
    char took[160];
    std::snprintf(took, sizeof took, "%s of %s files in %.0f ms (filter %.0f ms, sort %.0f ms)\n",
                  formatCount(thread.snapshot().count()).c_str(), formatCount(files).c_str(), ms, thread.walkMs(),
                  thread.sortMs());
    ctx.err << took;
    return kExitOk;
}

QOR_CLI_COMMAND("list", "list a group's files through a filter, sorted",
                "Usage: qor-cli [--data DIR] list --server S --group G [--filter TEXT] [--min-size N]\n"
                "         [--max-size N] [--since DATE] [--until DATE] [--category c,c]\n"
                "         [--sort subject|name|date|size|sender|parts|category] [--desc] [--limit N]\n"
                "         [--hidden] [--no-blacklist]\n"
                "\n"
                "Lists the files of group G's header database on server S (filled by\n"
                "\"headers\" or \"db import-over\") that pass every given bound:\n"
                "  --filter TEXT     the subject contains TEXT (any letter case); with * or ?\n"
                "                    in it, TEXT is a pattern the subject must match\n"
                "  --min-size N, --max-size N   the size in bytes (0: no bound)\n"
                "  --since DATE, --until DATE   the newest post date; --until includes its\n"
                "                    whole day. DATE: 2024-03-02 or 2024-03-02T18:30:00Z (UTC)\n"
                "  --category c,c    0 unprocessed, 1 with duplicates, 2 with missing parts,\n"
                "                    3 gone from the server, 4 processed without files,\n"
                "                    5 processed with files\n"
                "  --hidden          hidden files too\n"
                "Senders matching a line of blacklist.dat are left out unless --no-blacklist.\n"
                "--sort orders the list (--desc: descending); equal files follow by subject,\n"
                "sender, then newest first. --limit prints at most N files.\n"
                "Prints FID, subject, sender, parts, size, date and category per file; the\n"
                "count and the time taken go to standard error.\n",
                runList);

}  // namespace
}  // namespace qor::cli
