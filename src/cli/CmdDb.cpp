/*
 * Implements the db command, which files saved overview lines into a group's header database and
 * lists the files and parts a database holds. runDb dispatches on the first positional to
 * importOver, listFiles or listParts. The two listing actions resolve their target through
 * target(), which picks either a group database or an XPAT search database, and open it through
 * OpenDb, which releases it when its scope ends. importOver writes through OpenGroupDb and closes
 * it explicitly before printing its totals.
 */
#include <climits>
#include <optional>
#include <ostream>

#include "cli/Cli.h"
#include "cli/CliList.h"
#include "common/BufferedReadFile.h"
#include "common/DateTime.h"
#include "common/SizeText.h"
#include "common/StrTools.h"
#include "headers/MessageHeaderManager.h"
#include "transport/NNTPParsers.h"

namespace qor::cli {
namespace {

// A group's database or, when one is named, an XPAT search's, opened and
// released through the manager as the program does.
class OpenDb {
public:
    // The manager is bound to the data folder first; the constructor throws whenever the manager
    // returns no database, so an OpenDb that exists always holds a non-null db_.
    OpenDb(const THomePath& home, const std::string& server, const std::string& group,
           const std::optional<std::string>& search)
        : manager_(&home) {
        if (!search) {
            db_ = manager_.openNG(server, group, true);
            if (!db_) throw EQorError("No header database for group " + group + " on server " + server);
            return;
        }
        db_ = manager_.openXPAT(server, *search, true);
        if (!db_) throw EQorError("No search database " + *search + " on server " + server);
    }
    // Errors from release are swallowed because a destructor must not throw, above all while
    // unwinding from another exception.
    ~OpenDb() {
        try {
            manager_.release(db_);
        } catch (...) {
        }
    }
    // Copying is deleted because each copy's destructor would release the same database.
    OpenDb(const OpenDb&) = delete;
    OpenDb& operator=(const OpenDb&) = delete;
    TMessageHeaders& operator*() { return *db_; }
    TMessageHeaders* operator->() { return db_; }

private:
    TMessageHeaderManager manager_;
    TMessageHeaders* db_ = nullptr;
};

// A set search selects an XPAT search database; otherwise server and group name a group database.
struct Target {
    std::string server, group;
    std::optional<std::string> search;
};

// --server S with --group G or --search NAME.
Target target(const Args& args) {
    const auto server = args.value("--server");
    const auto search = args.value("--search");
    // --search is used only when it is non-empty and no --group is given; with --group present the
    // group target wins and --search is ignored.
    if (search && !search->empty() && !args.value("--group")) {
        if (!server || server->empty()) throw UsageError("Missing --server");
        return {*server, {}, *search};
    }
    const GroupTarget g = groupTarget(args);
    return {g.server, g.group, {}};
}

// Reads the file line by line and feeds each overview line to the database, counting lines read,
// new files, new parts and skipped lines.
int importOver(Context& ctx, const Args& args) {
    args.expectPositional(2, 2);
    const GroupTarget t = groupTarget(args);
    TBufferedReadFile in;
    in.open(args.positional()[1], 1 << 20);
    OpenGroupDb db(ctx.home(), t.server, t.group, false);

    int64_t lines = 0, newFiles = 0, newParts = 0, skipped = 0;
    std::string_view line;
    bool first = true;
    while (in.readLineView(line)) {
        // A reply as the server sent it: status line, dot-stuffing, final dot.
        if (first && line.size() >= 3 && line[0] >= '1' && line[0] <= '5' && line.find('\t') == line.npos) {
            // Only the first line can be dropped as a status line: it must start with a digit 1 to
            // 5, have at least three characters and hold no tab, since overview lines are
            // tab-separated; "224 Overview follows" is dropped while "123\tSubject..." is filed.
            first = false;
            continue;
        }
        // Any other first line clears the flag, so a status-like line further down is treated as
        // data.
        first = false;
        // A lone dot ends the reply; any lines after it are not read.
        if (line == ".") break;
        if (line.empty()) continue;
        // Undoes dot-stuffing, so "..foo" becomes ".foo"; the lone "." was already handled above.
        if (line.substr(0, 2) == "..") line.remove_prefix(1);
        ++lines;
        TMH_AddResult r;
        // A line with an embedded NUL never reaches the database; it and any line addOverviewLine
        // refuses count both in lines and in skipped.
        if (line.find('\0') != line.npos || !db->addOverviewLine(line, &r)) {
            ++skipped;
        } else {
            newFiles += r.newFile;
            newParts += r.newPart;
        }
        // Progress is shown every 100000 lines and overwritten in place with a carriage return;
        // the line after the loop ends it with a newline only when progress was shown.
        if (lines % 100000 == 0) ctx.err << "\r" << formatCount(lines) << " lines filed" << std::flush;
    }
    if (lines >= 100000) ctx.err << "\r" << formatCount(lines) << " lines filed\n";
    // The database is closed before the totals are printed, so a failing close throws and no
    // totals appear.
    db.close();
    ctx.out << "Lines:     " << formatCount(lines) << '\n'
            << "New files: " << formatCount(newFiles) << '\n'
            << "New parts: " << formatCount(newParts) << '\n'
            << "Skipped:   " << formatCount(skipped) << '\n';
    return kExitOk;
}

// Walks the files through nextFile, each step starting from the previous file's FID, until the
// database ends or --limit files are printed; --limit 0 prints only the header line.
int listFiles(Context& ctx, const Args& args) {
    args.expectPositional(1, 1);
    const Target t = target(args);
    int64_t limit = INT64_MAX;
    if (const auto l = args.value("--limit")) limit = parseNumberArg(*l, "--limit", 0, INT64_MAX);
    OpenDb db(ctx.home(), t.server, t.group, t.search);
    ctx.out << "FID\tSubject\tSender\tParts\tSize\tDate\n";
    int64_t n = 0;
    TMH_Files::TItem it;
    // cursor starts at 0 and is then the FID of the last file printed, which nextFile uses to find
    // the one after it.
    for (int64_t cursor = 0; n < limit && db->nextFile(cursor, it); cursor = it.fid, ++n) {
        ctx.out << it.fid << '\t' << shownDbText(db->subjectText(it.subjectIndex)) << '\t'
                << shownDbText(db->senderText(it.senderIndex)) << '\t' << db->partsFound(it.fid) << '/' << it.totalParts
                << '\t' << sizeText(static_cast<double>(it.size)) << '\t' << formatIso8601(it.date) << '\n';
    }
    return kExitOk;
}

int listParts(Context& ctx, const Args& args) {
    args.expectPositional(2, 2);
    const Target t = target(args);
    // FID is parsed within 1 to INT32_MAX, so the cast to int32_t cannot change its value.
    const int32_t fid = static_cast<int32_t>(parseNumberArg(args.positional()[1], "FID", 1, INT32_MAX));
    OpenDb db(ctx.home(), t.server, t.group, t.search);
    TMH_Files::TItem it;
    // getFile both checks that the file exists and supplies totalParts, which every part line
    // prints.
    if (!db->getFile(fid, it)) throw EQorError("Unknown file: " + std::to_string(fid));
    ctx.out << "Part\tArticle\tBytes\tMessage-ID\n";
    for (const TPartInfo& p : db->getParts(fid))
        ctx.out << p.partNumber << '/' << it.totalParts << '\t' << p.articleNumber << '\t' << p.bytes << '\t'
                << shownDbText(p.messageId) << '\n';
    return kExitOk;
}

// --limit is read only by files and --search only through target(), so import-over ignores both.
int runDb(Context& ctx) {
    Args args(ctx.args, {"--server", "--group", "--search", "--limit"}, {});
    const std::string& action = args.need(0, "action (import-over, files or parts)");
    if (action == "import-over") return importOver(ctx, args);
    if (action == "files") return listFiles(ctx, args);
    if (action == "parts") return listParts(ctx, args);
    throw UsageError("Unknown action: " + action);
}

QOR_CLI_COMMAND("db", "file overview lines into a group's header database and list it",
                "Usage: qor-cli [--data DIR] db import-over OVERFILE --server S --group G\n"
                "       qor-cli [--data DIR] db files --server S --group G|--search NAME [--limit N]\n"
                "       qor-cli [--data DIR] db parts --server S --group G|--search NAME FID\n"
                "\n"
                "import-over files raw overview lines (one per line, tab-separated, as the\n"
                "server sends them; a status line and the final \".\" are allowed) into the\n"
                "header database of group G on server S, then prints the lines read, the new\n"
                "files, the new parts and the lines skipped because they name no article.\n"
                "files lists the files of the database by FID: subject (\"(*/*)\" where the\n"
                "part counter stood), sender, parts found/total, size and newest date.\n"
                "parts lists the parts known for one file. --search NAME reads the\n"
                "database of an XPAT search (qor-cli search) instead of a group's.\n",
                runDb);

}  // namespace
}  // namespace qor::cli
