/*
 * Runs one header-fetch job for a message-id on a server through the runner, and its onFetched
 * callback copies state, header lines and errors into locals. A failed job exits with 1 after
 * reportJobEnd. A job that ends well with no lines means the article is absent. Lines are printed
 * with control characters replaced.
 */
#include <memory>
#include <ostream>

#include "cli/CliRun.h"
#include "jobs/Job_GetMsgHeaders.h"

namespace qor::cli {
namespace {

int runHead(Context& ctx) {
    Args args(ctx.args, {}, {});
    args.expectPositional(2, 2);
    const std::string id = messageIdArg(args.positional()[1]);
    CliRunner run(ctx);
    const std::string server = run.checkServer(args.positional()[0]);

    auto job = std::make_unique<TJob_GetMsgHeaders>(run.pool(), server, "qor-cli", id, "");
    job->source.serverName = server;
    job->source.subject = id;
    job->source.messageId = id;
    TJobState state = TJobState::Deactivated;
    std::vector<std::string> lines, errors;
    job->onFetched = [&](TJob_GetMsgHeaders& j) {
        state = j.state();
        lines = j.headerLines;
        errors = j.errors;
    };
    run.add(std::move(job));
    const bool whole = run.run();

    if (!reportJobEnd(ctx, "<" + id + ">", state, errors)) return kExitFailure;
    // Reached only when reportJobEnd accepted the end state, so empty lines here mean the server
    // had no such article.
    if (lines.empty()) {
        ctx.err << "No such article on " << server << ": <" << shownText(id) << ">\n";
        return kExitFailure;
    }
    for (const std::string& line : lines) ctx.out << shownText(line) << '\n';
    return whole ? kExitOk : kExitFailure;
}

QOR_CLI_COMMAND("head", "fetch the header lines of an article",
                "Usage: qor-cli [--data DIR] head SERVER MSGID\n"
                "\n"
                "Fetches the header of the article with this message-id from SERVER (a\n"
                "server of servers.dat) through the job queue and the server pool, and\n"
                "prints its lines (control characters shown as blanks). Exit 0 when the\n"
                "article was found, 1 when not or on failure, 2 for usage errors.\n",
                runHead);

}  // namespace
}  // namespace qor::cli
