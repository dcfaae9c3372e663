/*
 * Downloads a newsgroup's overview lines into its header database through a group-headers job. The
 * mode, optional range and --more limit are parsed first, then the data folder is locked, and the
 * job gets the settings before it is added. While the job runs, statusLine reads live counters
 * from it through raw. onJobEnded copies the final counters into c and clears raw, so the status
 * line returns nothing once the job has ended. A summary goes to stdout, and the exit code comes
 * from reportJobEnd.
 */
#include <chrono>
#include <cmath>
#include <ostream>

#include "cli/CliDownload.h"
#include "cli/CliRun.h"
#include "common/Errors.h"
#include "common/SizeText.h"
#include "common/StrTools.h"
#include "jobs/Job_GetGroupHeaders.h"

namespace qor::cli {
namespace {

// Maps the --mode word to a mode; any other word, including letter-case variants, is a usage
// error.
TGroupHeadersMode parseMode(const std::string& text) {
    if (text == "new") return TGroupHeadersMode::New;
    if (text == "more") return TGroupHeadersMode::More;
    if (text == "all") return TGroupHeadersMode::AllRemaining;
    if (text == "reset") return TGroupHeadersMode::Reset;
    if (text == "range") return TGroupHeadersMode::Range;
    throw UsageError("--mode takes new, more, all, reset or range FIRST-LAST");
}

int runHeaders(Context& ctx) {
    Args args(ctx.args, {"--mode", "--more"}, {});
    args.expectPositional(2, 3);
    const TGroupHeadersMode mode = parseMode(args.value("--mode").value_or("new"));
    int64_t rangeFirst = 0, rangeLast = 0;
    // Only range mode takes a third positional; the other modes tighten the count back to exactly
    // two.
    if (mode == TGroupHeadersMode::Range) {
        const std::string& range = args.need(2, "the range FIRST-LAST");
        // Splits at the first dash, so 100-200 gives 100 and 200. Both must be at least 1, but
        // their order is checked only later, against the server's range.
        const size_t dash = range.find('-');
        if (dash == std::string::npos) throw UsageError("The range is FIRST-LAST");
        rangeFirst = parseNumberArg(range.substr(0, dash), "The first article number", 1, INT64_MAX);
        rangeLast = parseNumberArg(range.substr(dash + 1), "The last article number", 1, INT64_MAX);
    } else {
        args.expectPositional(2, 2);
    }
    const THomePath home = ctx.home();
    DataFolderLock lock(home);
    CliRunner runner(ctx, false);
    const std::string server = runner.checkServer(args.positional()[0]);
    const std::string& group = args.positional()[1];

    auto job = std::make_unique<TJob_GetGroupHeaders>(runner.pool(), runner.headerManager(), runner.home(),
                                                      runner.dispatcher(), server, group);
    job->mode = mode;
    job->applySettings(runner.settings());
    if (const auto more = args.value("--more")) job->moreLimit = parseNumberArg(*more, "--more", 1, INT64_MAX);
    bool rangeRefused = false;
    if (mode == TGroupHeadersMode::Range)
        job->onRange = [&](TJob_GetGroupHeaders&, TGroupHeadersRange& q) {
            q.rangeLow = rangeFirst;
            q.rangeHigh = rangeLast;
            // The requested range is always handed to the job. rangeRefused only records that the
            // range is reversed or reaches past the server's first or last number, for the message
            // printed after the run.
            rangeRefused = rangeFirst > rangeLast || rangeFirst < q.serverFirst || rangeLast > q.serverLast;
        };
    TJob_GetGroupHeaders* raw = job.get();

    const auto started = std::chrono::steady_clock::now();
    runner.statusLine = [&]() -> std::string {
        if (!raw) return {};
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        // Lines per second since start, rounded; zero when no time has passed yet. For 4500 lines
        // in 1.5 s the rate is 3000.
        const auto rate = static_cast<int64_t>(seconds > 0 ? std::llround(raw->linesReceived() / seconds) : 0);
        // Until the job knows how much to fetch, its own progress text is shown instead.
        if (raw->toFetch() == 0) return raw->progressText();
        return formatCount(raw->covered()) + " / " + formatCount(raw->toFetch()) + " fetched, " + formatCount(rate) +
               " lines/s, " + formatCount(raw->unfiled()) + " to file";
    };
    TJobState endState = TJobState::Canceled;
    std::vector<std::string> errors;
    struct Counts {
        int64_t count = 0, first = 0, last = 0, toFetch = 0, covered = 0, filed = 0, refused = 0, removed = 0;
    } c;
    runner.onJobEnded = [&](TBaseJob& j) {
        // Other jobs ending through the runner are ignored.
        if (&j != raw) return;
        endState = j.state();
        errors = j.errors;
        c = {raw->articleCount(), raw->serverFirst(), raw->serverLast(), raw->toFetch(), raw->covered(),
             raw->linesFiled(),   raw->linesRefused(), raw->filesRemoved()};
        // Cleared so statusLine stops reading the job after its end.
        raw = nullptr;
    };
    // A refused add throws instead of running.
    if (!runner.add(std::move(job))) throw EQorError("Header donwload already running on this newsgroup");
    runner.run();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    ctx.out << "Group " << shownText(group) << " on " << shownText(server) << ": " << formatCount(c.count)
            << " articles, " << formatCount(c.first) << "-" << formatCount(c.last) << '\n';
    ctx.out << "Fetched " << formatCount(c.covered) << " of " << formatCount(c.toFetch) << " article numbers, "
            << formatCount(c.filed) << " headers filed";
    if (c.removed > 0) ctx.out << ", " << formatCount(c.removed) << " old files removed";
    if (c.refused > 0) ctx.out << ", " << formatCount(c.refused) << " lines outside the range asked for";
    ctx.out << " in " << formatNumber(seconds, 1) << " s\n";
    if (rangeRefused) ctx.err << "qor-cli headers: the range lies outside the server's; nothing was fetched\n";
    return reportJobEnd(ctx, "qor-cli headers", endState, errors) ? kExitOk : kExitFailure;
}

QOR_CLI_COMMAND("headers", "download a newsgroup's headers into its database",
                "Usage: qor-cli [--data DIR] headers SERVER GROUP [--mode new|more|all|reset|range FIRST-LAST] [--more N]\n"
                "\n"
                "Runs a group-headers job: asks the server for the group's range, removes\n"
                "the files of articles the server no longer has, fetches the overview\n"
                "lines in packages over up to MaxConnectionsPerHeadersJob connections and\n"
                "files them into the group's database. Modes: new (above the newest held,\n"
                "the default), more (N headers, 3000 unless --more: the newest not held,\n"
                "then older ones), all (everything the database lacks), reset (empty the\n"
                "database, then everything), range FIRST-LAST. \"qor-cli db files --server\n"
                "S --group G\" lists what was filed.\n",
                runHeaders);

}  // namespace
}  // namespace qor::cli
