/*
 * Implements the "search" command. It builds XPAT parameters from the options, checks the group
 * names, names the search database and creates an XPAT search job through the engine. While the
 * job runs, a status line shows which group is being searched and the hits so far. onJobEnded
 * copies the job's end state, errors, messages and incomplete groups before the job goes away. The
 * search database is then opened and its files are printed, and the exit code is 1 when the job
 * failed or a group's reply was incomplete.
 */
#include <ostream>

#include "cli/CliRun.h"
#include "common/Errors.h"
#include "common/StrTools.h"
#include "headers/MessageHeaderManager.h"
#include "jobs/Job_SearchXPAT.h"
#include "transport/NNTPParsers.h"

namespace qor::cli {
namespace {

TXPATParams paramsFrom(const Args& args) {
    TXPATParams p;
    const auto text = args.value("--text");
    // --text is required and must not be blank.
    if (!text || trimView(*text).empty()) throw UsageError("Missing --text (the text the subjects are searched for)");
    p.searchText = *text;
    p.matchMode = args.has("--starts-with") ? TXPATMatchMode::StartsWith : TXPATMatchMode::Contains;
    p.ignoreCase = !args.has("--match-case");
    int kinds = 0;
    // Phrases come from at most one of --all, --any and --none; kinds counts how many of them were
    // given, and with none, p keeps its default phrase settings.
    for (const auto& [option, mode] : {std::pair{"--all", TXPATPhraseMode::All}, std::pair{"--any", TXPATPhraseMode::Any},
                                       std::pair{"--none", TXPATPhraseMode::NoneOf}}) {
        std::vector<std::string> phrases = args.values(option);
        if (phrases.empty()) continue;
        ++kinds;
        p.phraseMode = mode;
        p.phrases = std::move(phrases);
    }
    if (kinds > 1) throw UsageError("Give phrases with one of --all, --any and --none");
    return p;
}

// The hits as the search database holds them, one file a line in the order
// they were filed.
void printHits(Context& ctx, TXPATHeaders& db) {
    std::vector<std::string> groups;
    db.getNewsgroups(groups);
    ctx.out << "FID\tSubject\tParts\tGroups\n";
    db.forEachFile([&](const TMH_Files::TItem& f) {
        std::string where;
        for (const TPartInfo& part : db.getParts(f.fid)) {
            // Parts whose newsgroup index lies outside the list are skipped.
            if (part.newsgroupIndex < 0 || static_cast<size_t>(part.newsgroupIndex) >= groups.size()) continue;
            const std::string& g = groups[static_cast<size_t>(part.newsgroupIndex)];
            // Padding both sides with spaces matches whole names, so each group is listed once:
            // with where "a.b", the group "a" is still added because " a " is not in " a.b ".
            if ((" " + where + " ").find(" " + g + " ") == std::string::npos) where += where.empty() ? g : " " + g;
        }
        ctx.out << f.fid << '\t' << shownText(displaySubject(db.subjectText(f.subjectIndex))) << '\t'
                << db.partsFound(f.fid) << '/' << f.totalParts << '\t' << shownText(where) << '\n';
        return true;
    });
}

int runSearch(Context& ctx) {
    Args args(ctx.args, {"--text", "--all", "--any", "--none", "--name"}, {"--starts-with", "--match-case"});
    // The first positional is the server and every further one is a group.
    if (args.positional().size() < 2) throw UsageError("Give the server and at least one group");
    const TXPATParams params = paramsFrom(args);
    std::vector<std::string> groups(args.positional().begin() + 1, args.positional().end());
    for (const std::string& g : groups)
        if (!isValidGroupName(g)) throw UsageError("Not a newsgroup name: " + shownText(g));
    std::string name = args.value("--name").value_or("");
    if (name.empty()) {
        // The default database name joins the groups with "+": "alt.x" and "alt.y" give
        // "alt.x+alt.y".
        for (const std::string& g : groups) name += name.empty() ? g : "+" + g;
    }

    CliRunner runner(ctx, false);
    const std::string server = runner.checkServer(args.positional()[0]);
    auto job = runner.engine().newXPATSearch(server, name, {}, groups, params);
    TJob_SearchXPAT* raw = job.get();
    runner.statusLine = [&]() -> std::string {
        // nextGroup is used as 1-based: 0 means no group has started and the status stays empty,
        // and 2 shows groups()[1]. raw is null after the job ended, so the status line stops
        // reading it.
        if (!raw || raw->nextGroup() == 0) return {};
        return "group " + std::to_string(raw->nextGroup()) + " of " + std::to_string(raw->groups().size()) + " (" +
               raw->groups()[raw->nextGroup() - 1] + "): " + formatCount(raw->hits()) + " hits";
    };
    // endState stays Canceled when the callback never sees this job end.
    TJobState endState = TJobState::Canceled;
    std::vector<std::string> errors, messages, incomplete;
    int64_t hits = 0;
    runner.onJobEnded = [&](TBaseJob& j) {
        if (&j != raw) return;
        endState = j.state();
        errors = j.errors;
        messages = j.messages;
        incomplete = raw->incompleteGroups();
        hits = raw->hits();
        // Everything is copied out and raw is cleared here, so neither the status line nor later
        // code touches the job after it has ended.
        raw = nullptr;
    };
    // add returns false when a search with the same target already runs.
    if (!runner.add(std::move(job))) throw EQorError("XPAT-search already running on this category/newsgroup");
    runner.run();

    // A null database prints no hits; otherwise it is released on both the normal and the
    // exception path.
    if (TXPATHeaders* db = runner.headerManager().openXPAT(server, name, true)) {
        try {
            printHits(ctx, *db);
        } catch (...) {
            runner.headerManager().release(db);
            throw;
        }
        runner.headerManager().release(db);
    }
    for (const std::string& m : messages) ctx.err << shownText(m) << '\n';
    ctx.err << formatCount(hits) << " hits in " << groups.size() << (groups.size() == 1 ? " group\n" : " groups\n");
    // A failed job gives exit 1 first; a finished job still gives 1 when a group's reply ended
    // early.
    if (!reportJobEnd(ctx, "qor-cli search", endState, errors)) return kExitFailure;
    return incomplete.empty() ? kExitOk : kExitFailure;
}

QOR_CLI_COMMAND("search", "search the subjects of newsgroups on a server (XPAT)",
                "Usage: qor-cli [--data DIR] search SERVER GROUP... --text T [--starts-with] [--match-case]\n"
                "           [--all PHRASE]... | [--any PHRASE]... | [--none PHRASE]... [--name NAME]\n"
                "\n"
                "Runs an XPAT search job: asks the server, one group after the other, for\n"
                "the subjects that contain T (or start with it; \"*\" and \"?\" are\n"
                "wildcards, letter case is ignored unless --match-case), keeps those that\n"
                "also contain all, any or none of the phrases, and files them into the\n"
                "search database NAME (default: the groups joined with \"+\"), emptied\n"
                "first. Prints the files found: FID, subject, parts found/total, groups.\n"
                "Exit code 1 when the search failed or a group's reply ended early.\n",
                runSearch);

}  // namespace
}  // namespace qor::cli
