/*
 * Implements the "over" command: it connects to a server, selects a group and prints the group's
 * overview lines for the whole group or for a given range. runOver sets a callback on the
 * connection before it calls xoverRange, so each line is printed as it arrives. Lines are printed
 * either as the server sent them or as parsed tab-separated fields. Lines that cannot be parsed
 * are counted, and the count goes to stderr.
 */
#include <ostream>

#include "cli/CliNet.h"
#include "common/DateTime.h"
#include "common/StrTools.h"

namespace qor::cli {
namespace {

// FIRST-LAST, FIRST- or FIRST; the open end is the group's last article.
void parseRange(const std::string& text, int64_t groupLast, int64_t& first, int64_t& last) {
    const size_t dash = text.find('-');
    // Without a dash, substr(0, npos) is the whole text. "100" gives 100..100, "100-" gives
    // 100..groupLast, and "100-200" gives 100..200; nothing here checks that last is at least
    // first.
    first = parseNumberArg(text.substr(0, dash), "The first article number", 0, INT64_MAX);
    if (dash == std::string::npos)
        last = first;
    else if (dash + 1 == text.size())
        last = groupLast;
    else
        last = parseNumberArg(text.substr(dash + 1), "The last article number", 0, INT64_MAX);
}

int runOver(Context& ctx) {
    auto flags = kNetFlags;
    flags.push_back("--raw");
    Args args(ctx.args, kNetValueOptions, flags);
    // Positionals: the server, the group and an optional range.
    args.expectPositional(2, 3);
    const std::string& group = args.positional()[1];
    TNNTPConnection conn;
    connectFromArgs(conn, args.positional()[0], args, ctx);
    const GroupReply g = conn.groupInfo(group);
    // With no range given, the group's own first and last numbers are used.
    int64_t first = g.first, last = g.last;
    if (args.positional().size() == 3) parseRange(args.positional()[2], g.last, first, last);

    const bool raw = args.has("--raw");
    int64_t skipped = 0;
    // The callback captures raw and skipped by reference and ignores its second argument; it must
    // be installed before xoverRange, which feeds it.
    conn.onXOverLine = [&](std::string_view line, int64_t) {
        if (raw) {
            ctx.out << line << '\n';
            return;
        }
        OverviewLine ov;
        if (!parseOverviewLine(line, ov)) {
            ++skipped;
            return;
        }
        ctx.out << ov.number << '\t' << replaceControlChars(ov.subject) << '\t' << replaceControlChars(ov.from)
                << '\t' << formatIso8601(ov.date) << '\t' << ov.messageId << '\t' << ov.bytes << '\t' << ov.lines
                << '\n';
    };
    // An empty group is asked nothing unless a range was given explicitly.
    if (g.count > 0 || args.positional().size() == 3) conn.xoverRange(first, last);
    // The skipped count is printed only in parsed mode, because raw mode skips no line.
    if (!raw) ctx.err << "Skipped lines: " << skipped << '\n';
    printLogIfAsked(conn, args, ctx.err);
    conn.disconnect();
    return kExitOk;
}

QOR_CLI_COMMAND("over", "list a group's overview lines (XOVER)",
                std::string("Usage: qor-cli over SERVER GROUP [FIRST-LAST] [--raw] [options]\n"
                            "\n"
                            "Selects GROUP and prints its overview lines, by default of the whole\n"
                            "group; FIRST- runs to the group's last article. Each line is printed\n"
                            "tab-separated: number, subject, from, date (ISO 8601 UTC), message-id,\n"
                            "bytes, lines. Lines that name no article are skipped; their count goes\n"
                            "to stderr. --raw prints the lines as the server sent them instead.\n"
                            "\n") +
                    kNetUsage,
                runOver);

}  // namespace
}  // namespace qor::cli
