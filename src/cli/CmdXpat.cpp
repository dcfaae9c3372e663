/*
 * Implements the "xpat" command: it connects using the shared network options, selects the group
 * and sends an XPAT for a range and pattern. Each reply line that parses as a numbered line is
 * printed as number, tab and value, while the others are counted and the count goes to stderr.
 */
#include <ostream>

#include "cli/CliNet.h"
#include "common/StrTools.h"

namespace qor::cli {
namespace {

int runXpat(Context& ctx) {
    // A copy of the shared value options, extended with --header for this command alone.
    auto values = kNetValueOptions;
    values.push_back("--header");
    Args args(ctx.args, values, kNetFlags);
    args.expectPositional(4, 4);
    const auto& pos = args.positional();
    TNNTPConnection conn;
    connectFromArgs(conn, pos[0], args, ctx);
    conn.selectGroup(pos[1]);
    int64_t skipped = 0;
    // Set before xpat sends the request and called once per reply line; it captures skipped and
    // ctx by reference, which both live as long as conn.
    conn.onXPatLine = [&](std::string_view line) {
        NumberedLine n;
        if (!parseNumberedLine(line, n)) {
            ++skipped;
            return;
        }
        ctx.out << n.number << '\t' << replaceControlChars(n.value) << '\n';
    };
    // Subject is searched when --header is not given.
    conn.xpat(args.value("--header").value_or("Subject"), pos[2], pos[3]);
    // The count goes to stderr, so stdout holds only matches.
    ctx.err << "Skipped lines: " << skipped << '\n';
    printLogIfAsked(conn, args, ctx.err);
    conn.disconnect();
    return kExitOk;
}

QOR_CLI_COMMAND("xpat", "search a header of a group's articles (XPAT)",
                std::string("Usage: qor-cli xpat SERVER GROUP RANGE PATTERN [--header H] [options]\n"
                            "\n"
                            "Selects GROUP and asks the server for the articles in RANGE (\"1-\",\n"
                            "\"100-200\") whose header H (default Subject) matches PATTERN (\"*\" and\n"
                            "\"?\" as wildcards). Prints number and header value, tab-separated.\n"
                            "\n") +
                    kNetUsage,
                runXpat);

}  // namespace
}  // namespace qor::cli
