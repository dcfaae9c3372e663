/*
 * Prints a server's stored newsgroup list as NAME COUNT lines, optionally fetching it anew first.
 * With --refresh, a runner resolves the server and watches the engine's group-list job until it
 * ends. Its onJobEnded hook captures the state, errors, group count and saved flag. Without
 * --refresh, the name is only looked up in servers.dat. Either way the list file is then read from
 * the data folder. A failed refresh therefore still prints whatever list exists, but exits with 1.
 */
#include <ostream>

#include "catalogue/Job_GetGroupList.h"
#include "catalogue/Newsgroups.h"
#include "cli/CliRun.h"
#include "common/Errors.h"
#include "common/StrTools.h"
#include "servers/ServerDefs.h"

namespace qor::cli {
namespace {

// The server's name as "servers.dat" spells it.
std::string definedServer(const Context& ctx, const std::string& name) {
    TServerDefs defs;
    warnIfDamaged(ctx, defs.loadFromFile(ctx.home().serversFile()));
    // Returns the defined spelling rather than the argument, so the list file path below uses the
    // stored name. An unknown name throws.
    if (const TServerDef* d = defs.find(name)) return d->name;
    throw EQorError("Server " + shownText(name) + " does not exist in " + ctx.home().serversFile());
}

int runGroups(Context& ctx) {
    Args args(ctx.args, {"--match", "--limit"}, {"--refresh"});
    args.expectPositional(1, 1);
    // No --limit leaves -1, meaning unlimited; --limit 0 prints nothing.
    const int64_t limit = args.value("--limit") ? parseNumberArg(*args.value("--limit"), "--limit", 0, INT64_MAX) : -1;
    const std::string mask = args.value("--match").value_or("");
    std::string server;
    bool fetched = true;
    if (args.has("--refresh")) {
        CliRunner runner(ctx, false);
        server = runner.checkServer(args.positional()[0]);
        TJob_GetGroupList& job = runner.engine().downloadGroupList(server);
        TJobState endState = TJobState::Canceled;
        std::vector<std::string> errors;
        int64_t groups = 0;
        bool saved = false;
        runner.onJobEnded = [&](TBaseJob& j) {
            auto& list = static_cast<TJob_GetGroupList&>(j);
            endState = list.state();
            errors = list.errors;
            // Counts the loaded entries when there are any, otherwise uses the job's own group
            // count.
            groups = list.list().count() > 0 ? static_cast<int64_t>(list.list().count()) : list.groupCount();
            saved = list.saved();
        };
        runner.watchOutside(job);
        runner.run();
        ctx.err << "Newsgroup list of " << shownText(server) << ": " << formatCount(groups) << " groups"
                << (saved ? "" : ", not saved") << '\n';
        // fetched only decides the exit code; the stored list is printed even after a failed
        // refresh.
        fetched = reportJobEnd(ctx, "qor-cli groups", endState, errors);
    } else {
        server = definedServer(ctx, args.positional()[0]);
    }
    const std::string file = ctx.home().newsgroupListFile(server);
    if (!fileExists(file)) {
        ctx.err << "No newsgroup list of " << shownText(server) << " yet: \"qor-cli groups " << shownText(server)
                << " --refresh\" fetches it\n";
        return kExitFailure;
    }
    TNewsgroupList list;
    const TNewsgroupLoad load = list.loadFromFile(file);
    // A list that cannot be loaded at all throws. Out-of-order or unusable lines only produce
    // warnings.
    if (!load.result.ok()) throw EQorError(load.result.message);
    if (load.resorted) ctx.err << "warning: \"" << file << "\" was out of order; it was read sorted\n";
    if (load.droppedLines > 0)
        ctx.err << "warning: \"" << file << "\": " << load.droppedLines << " line(s) without a usable group name skipped\n";
    int64_t shown = 0;
    for (const TNewsgroupEntry& e : list.entries()) {
        // The limit counts printed lines, so groups skipped by --match do not use it up.
        if (limit >= 0 && shown >= limit) break;
        if (!mask.empty() && !wildcardMatch(e.name, mask)) continue;
        ctx.out << shownText(e.name) << ' ' << e.count << '\n';
        ++shown;
    }
    return fetched ? kExitOk : kExitFailure;
}

QOR_CLI_COMMAND("groups", "a server's newsgroups and their article counts (LIST)",
                "Usage: qor-cli [--data DIR] groups SERVER [--refresh] [--match PATTERN] [--limit N]\n"
                "\n"
                "Prints the groups of the server's newsgroup list (\"Newsgroups.dat\" in its\n"
                "folder), one \"NAME COUNT\" line each, sorted by name. --refresh first\n"
                "fetches the list with LIST, with progress on stderr; a list cut short (a\n"
                "cancel, a failure) adds what arrived to the list there and exits with 1.\n"
                "--match keeps the names the wildcard PATTERN matches (\"*\" and \"?\",\n"
                "letter case ignored); --limit prints at most N groups.\n",
                runGroups);

}  // namespace
}  // namespace qor::cli
