/*
 * Implements the "post" command. runPost checks the groups, the subject, the sender, the text and
 * the attachments, then builds one article, or with --part-size a numbered series cut by
 * splitPost. Each article becomes a TJob_PostMessage. With --later the jobs go deactivated into
 * jobs.dat, under the data folder lock and only after the queue has loaded whole. Otherwise they
 * run at once, an onJobEnded callback records each job's end state by article number, and one line
 * per article is printed after the run.
 */
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <ostream>

#include "articles/MessageComposer.h"
#include "articles/UUEncode.h"
#include "cli/CliDownload.h"
#include "cli/CliRun.h"
#include "common/Errors.h"
#include "common/FileTools.h"
#include "common/StrTools.h"
#include "jobs/JobRegistry.h"
#include "jobs/Job_PostMessage.h"

namespace qor::cli {
namespace {

// The newsreader name given to every message built here.
constexpr const char* kNewsreader = "Trevasso";

// "Name <address>", "<address>", "address" or a name alone.
void parseSender(const std::string& text, std::string& name, std::string& address) {
    // Line breaks and NUL characters are refused before any parsing.
    if (hasLineBreakOrNul(text)) throw UsageError("Bad sender: " + shownText(text));
    const std::string t = trim(text);
    const size_t lt = t.rfind('<');
    // The angle-bracket form takes the address between the last '<' and the final '>', and the
    // trimmed text before it as the name; "\"Name\" <addr>" gives the name Name and the address
    // addr.
    if (lt != std::string::npos && !t.empty() && t.back() == '>') {
        address = trim(std::string_view(t).substr(lt + 1, t.size() - lt - 2));
        std::string n = trim(std::string_view(t).substr(0, lt));
        if (n.size() >= 2 && n.front() == '"' && n.back() == '"') n = n.substr(1, n.size() - 2);
        name = n;
    } else if (t.find('@') != std::string::npos) {
        address = t;
        name.clear();
    } else {
        // A bare name clears the address, so runPost then stops with "A sender address is needed".
        name = t;
        address.clear();
    }
    // This check runs after every branch; an empty address passes it.
    if (address.find_first_of(" <>\"") != std::string::npos) throw UsageError("Bad sender address: " + address);
}

std::vector<std::string> groupArgs(const Args& args) {
    std::vector<std::string> groups;
    for (const std::string& v : args.values("--group"))
        for (std::string_view g : splitView(v, ',')) {
            const std::string name = trim(g);
            if (name.empty()) continue;
            for (char c : name)
                if (isBlankOrControl(c) || c == '"') throw UsageError("Not a newsgroup name: " + shownText(name));
            groups.push_back(name);
        }
    if (groups.empty()) throw UsageError("Missing --group");
    return groups;
}

std::vector<std::string> textLines(const std::string& file) {
    std::string text;
    // "-" reads standard input to its end.
    if (file == "-") {
        text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    } else {
        const LoadResult r = readWholeFile(file, text);
        if (!r.ok())
            throw EQorError("Cannot read the text file " + file +
                            (r.status == LoadStatus::Missing ? ": it does not exist" : ": " + r.message));
    }
    std::vector<std::string> lines = splitLines(text);
    // Blank lines at the end are not posted.
    while (!lines.empty() && trimView(lines.back()).empty()) lines.pop_back();
    return lines;
}

std::string fullPath(const std::string& file) {
    char buf[PATH_MAX];
    // realpath yields an absolute path with links resolved, so the post job gets a path that does
    // not depend on the working folder.
    if (!::realpath(file.c_str(), buf)) throw EFileError("Cannot attach", file, errno);
    struct stat st {};
    // stat runs on the resolved path and rejects anything that is not a regular file, such as a
    // folder.
    if (::stat(buf, &st) != 0 || !S_ISREG(st.st_mode)) throw EQorError("Cannot attach " + file + ": not a regular file");
    return buf;
}

// The text and the uuencoded attachments as the lines of one stream, cut
// into articles of at most partSize bytes each.
std::vector<std::vector<std::string>> splitPost(const std::vector<std::string>& body,
                                                const std::vector<std::string>& attachments, int64_t partSize) {
    // The body is copied; each attachment adds an empty line and then its uuencoded lines to the
    // same stream.
    std::vector<std::string> lines = body;
    for (const std::string& file : attachments) {
        lines.emplace_back();
        TUUencode uu;
        uu.fileName = file;
        uu.onLine = [&](TUUencode&, const std::string& line) { lines.push_back(line); };
        uu.encode();
    }
    // There is always at least one part, even when the input is empty.
    std::vector<std::vector<std::string>> parts(1);
    int64_t size = 0;
    for (std::string& line : lines) {
        // Each line counts as its length plus 2 for the line end.
        const int64_t n = static_cast<int64_t>(line.size()) + 2;
        // A new part starts only when the current one already holds something, so a single line
        // longer than partSize still goes out alone. With partSize 1000 and lines that count 100
        // each, ten lines fill a part and the eleventh starts the next one.
        if (size > 0 && size + n > partSize) {
            parts.emplace_back();
            size = 0;
        }
        parts.back().push_back(std::move(line));
        size += n;
    }
    return parts;
}

int runPost(Context& ctx) {
    // Value options, then the one flag --later.
    Args args(ctx.args, {"--group", "--subject", "--from", "--attach", "--text", "--part-size"}, {"--later"});
    args.expectPositional(1, 1);
    const std::vector<std::string> groups = groupArgs(args);
    const std::string subject = trim(args.value("--subject").value_or(""));
    if (subject.empty()) throw UsageError("Missing --subject");
    if (hasLineBreakOrNul(subject)) throw UsageError("The subject holds a line break");
    // --part-size must lie between 1000 and 100 << 20 (104857600) bytes; 0 means the post is not
    // split.
    const int64_t partSize =
        args.has("--part-size") ? parseNumberArg(*args.value("--part-size"), "--part-size", 1000, 100 << 20) : 0;

    // A post for later rewrites jobs.dat: no other qor-cli may change it meanwhile.
    std::optional<DataFolderLock> lock;
    if (args.has("--later")) lock.emplace(ctx.home());
    CliRunner run(ctx, args.has("--later"));
    const std::string server = run.checkServer(args.positional()[0]);
    // The sender defaults to the settings, and --from replaces both the name and the address.
    std::string name = run.settings().lastFromName;
    std::string address = run.settings().lastFromEmail;
    if (const auto from = args.value("--from")) parseSender(*from, name, address);
    if (address.empty()) throw UsageError("A sender address is needed: --from or the setting LastFromEmail");

    const std::vector<std::string> body = args.has("--text") ? textLines(*args.value("--text")) : std::vector<std::string>();
    std::vector<std::string> attachments;
    for (const std::string& f : args.values("--attach")) attachments.push_back(fullPath(f));
    // An article needs text or at least one attachment.
    if (body.empty() && attachments.empty()) throw UsageError("You must enter text or add at least 1 attachment");

    // One article, or with --part-size a series "SUBJECT (i/n)" whose bodies
    // carry the text and the uuencoded files one after the other.
    struct Article {
        std::string subject;
        std::vector<std::string> body;
        std::vector<std::string> attachments;
    };
    std::vector<Article> articles;
    // With splitting, the attachments travel uuencoded inside the bodies, so each article's own
    // attachment list stays empty. " (i/n)" is added only when there are several parts: 3 parts
    // give "S (1/3)", "S (2/3)" and "S (3/3)".
    if (partSize > 0) {
        auto parts = splitPost(body, attachments, partSize);
        for (size_t i = 0; i < parts.size(); ++i)
            articles.push_back({parts.size() == 1 ? subject
                                                  : subject + " (" + std::to_string(i + 1) + "/" +
                                                        std::to_string(parts.size()) + ")",
                                std::move(parts[i]),
                                {}});
    } else {
        // Without splitting, one article carries the attachment paths, and its post job handles
        // them.
        articles.push_back({subject, body, attachments});
    }

    if (args.has("--later")) {
        // The queue is loaded before anything is added, and an incomplete load stops the command
        // with exit 1 before jobs.dat is touched.
        TJobFileReport report = run.jobQueue().load(run.jobContext(), false);
        for (const std::string& m : report.messages) ctx.err << shownText(m) << '\n';
        if (!report.complete()) {
            ctx.err << "jobs.dat cannot be read whole by this program; nothing was changed.\n";
            return kExitFailure;
        }
    }

    struct Result {
        TJobState state = TJobState::Deactivated;
        std::string messageId;
        std::vector<std::string> errors;
    };
    // Each result starts as Deactivated, so an article whose job never reports its end counts as
    // failed.
    std::vector<Result> results(articles.size());
    std::map<const TBaseJob*, size_t> index;
    // Jobs not in index are ignored; the static_cast holds because only post jobs are put into
    // index.
    run.onJobEnded = [&](TBaseJob& job) {
        const auto it = index.find(&job);
        if (it == index.end()) return;
        auto& p = static_cast<TJob_PostMessage&>(job);
        Result& r = results[it->second];
        r.state = p.state();
        r.messageId = p.postedMessageId;
        r.errors = p.errors;
    };
    for (size_t i = 0; i < articles.size(); ++i) {
        Article& a = articles[i];
        auto job = std::make_unique<TJob_PostMessage>(&run.pool(), server, joinQuoted(groups), a.subject,
                                                      TJob_PostMessage::attachmentsInfo(a.attachments.size()));
        job->setServerName(server);
        job->setMessage({.senderName = name,
                         .senderAddress = address,
                         .newsgroups = groups,
                         .references = {},
                         .subject = a.subject,
                         .body = std::move(a.body),
                         .attachments = std::move(a.attachments),
                         .newsreader = kNewsreader});
        if (args.has("--later")) {
            // Deactivated jobs are not indexed, because they do not run in this command.
            run.addDeactivated(std::move(job));
        } else {
            // The job is indexed by its address before ownership moves to the runner.
            index[job.get()] = i;
            run.add(std::move(job));
        }
    }
    if (args.has("--later")) {
        ctx.out << "Queued " << articles.size() << (articles.size() == 1 ? " post job" : " post jobs")
                << " in jobs.dat, deactivated\n";
        return kExitOk;
    }

    // The runner's result is combined with each article's state: any article not Finished makes ok
    // false and prints "failed -".
    bool ok = run.run();
    for (size_t i = 0; i < results.size(); ++i) {
        const Result& r = results[i];
        if (r.state == TJobState::Finished) {
            ctx.out << "posted " << (r.messageId.empty() ? "-" : shownText(r.messageId)) << '\n';
            continue;
        }
        ok = false;
        ctx.out << "failed -\n";
        reportJobEnd(ctx, articles[i].subject, r.state, r.errors);
    }
    return ok ? kExitOk : kExitFailure;
}

QOR_CLI_COMMAND("post", "post an article with uuencoded attachments",
                "Usage: qor-cli [--data DIR] post SERVER --group G --subject S [--from F]\n"
                "                                [--text FILE] [--attach FILE]... [--part-size BYTES]\n"
                "                                [--later]\n"
                "\n"
                "Posts one article to SERVER (a server of servers.dat) through a post job:\n"
                "the text, then every attachment uuencoded after it. Prints one line per\n"
                "article: \"posted\" and the message-id the server gave it (\"-\" when it named\n"
                "none), or \"failed -\" with the reason on stderr.\n"
                "\n"
                "  --group G        a newsgroup; repeat it or separate groups by commas\n"
                "  --subject S      the subject\n"
                "  --from F         \"Name <address>\" or an address; default: the settings\n"
                "                   LastFromName and LastFromEmail\n"
                "  --text FILE      the message text (\"-\": standard input); blank lines at\n"
                "                   its end are dropped\n"
                "  --attach FILE    a file to attach (repeatable)\n"
                "  --part-size N    post the text and the uuencoded files as a series of\n"
                "                   articles \"S (1/n)\" ... of at most N bytes of body each,\n"
                "                   which get with all their message-ids decodes again (the\n"
                "                   encoded files are held in memory while posting)\n"
                "  --later          do not post now: put the post jobs deactivated into\n"
                "                   jobs.dat, where the program (or qor-cli) starts them later\n"
                "\n"
                "Exit 0 when every article was posted, 1 otherwise, 2 for usage errors.\n",
                runPost);

}  // namespace
}  // namespace qor::cli
