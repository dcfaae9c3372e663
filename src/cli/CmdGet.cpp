/*
 * Fetches one or more articles by message-id from a server through the runner's job queue, then
 * decodes their attachments into an output folder. Each id gets its own fetch job. That job's
 * onFetched callback copies its end state, article file and results into a Fetched slot. With one
 * id, the fetch job decodes on its own and its slot is printed. With several ids, the runner's
 * onJobEnded hook waits until every slot has ended well, then posts one manual extraction job over
 * all article files, and its outcome is collected in joined. The exit code combines the runner's
 * result, each fetch's report and the decode report.
 */
#include <algorithm>
#include <memory>
#include <ostream>

#include "cli/CliRun.h"
#include "common/FileTools.h"
#include "jobs/Job_ExtractManual.h"
#include "jobs/Job_GetMsg.h"

namespace qor::cli {
namespace {

// Result of one fetch job, filled by its onFetched callback. When that callback never runs, state
// stays Deactivated and ended stays false, which keeps the join from starting.
struct Fetched {
    std::string id;
    bool ended = false;
    TJobState state = TJobState::Deactivated;
    std::string articleFile;
    std::vector<TExtractedFile> files;
    std::vector<std::string> notes;
    std::vector<std::string> errors;
};

int runGet(Context& ctx) {
    Args args(ctx.args, {"-o", "--output"}, {"--all"});
    args.expectPositional(2, SIZE_MAX);
    const auto& pos = args.positional();
    std::vector<std::string> ids;
    // Positional 0 is the server, so ids start at index 1. Each new id is searched among those
    // before it: for ids a, b, a, the third search finds a in [a, b] and throws.
    for (size_t i = 1; i < pos.size(); ++i) {
        ids.push_back(messageIdArg(pos[i]));
        if (std::find(ids.begin(), ids.end() - 1, ids.back()) != ids.end() - 1)
            throw UsageError("Message-id given twice: " + ids.back());
    }

    CliRunner run(ctx);
    const std::string server = run.checkServer(pos[0]);
    // -o wins over --output, which wins over the AttDestPath setting.
    std::string dest = args.value("-o").value_or(args.value("--output").value_or(run.settings().attDestPath));
    if (dest.empty()) throw UsageError("Empty output folder: give -o DIR or set AttDestPath");
    const bool filtered = !args.has("--all");

    // Several articles are the parts of one file, in the order given: each
    // is fetched by its own job (which writes only what is whole in it),
    // then all are decoded together.
    const bool parts = ids.size() > 1;
    // Sized once before any callback captures an element pointer. The vector is not resized
    // afterwards, so those pointers stay valid.
    std::vector<Fetched> fetched(ids.size());
    for (size_t i = 0; i < ids.size(); ++i) {
        fetched[i].id = ids[i];
        auto job = std::make_unique<TJob_GetMsg>(run.pool(), run.home(), run.extractQueue(), server, "qor-cli",
                                                 ids[i], "");
        job->source.serverName = server;
        job->source.sourceKind = TSourceKind::NewsgroupHeaders;
        job->source.subject = ids[i];
        // Part numbers are 1-based, in the order the ids were given.
        job->source.partNumber = static_cast<int32_t>(i + 1);
        job->source.messageId = ids[i];
        job->partCount = static_cast<int32_t>(ids.size());
        job->singlePart = !parts;
        job->alwaysFlag = true;
        job->extraction.destFolder = dest;
        if (filtered) {
            job->extraction.includeMasks = run.includeMasks();
            job->extraction.excludeMasks = run.excludeMasks();
        }
        Fetched* f = &fetched[i];
        job->onFetched = [f](TJob_GetMsg& j) {
            f->ended = true;
            f->state = j.state();
            f->articleFile = j.articleFile;
            f->files = j.extractedResults;
            f->notes = j.extractNotes;
            f->errors = j.errors;
        };
        run.add(std::move(job));
    }

    ExtractionOutcome joined;
    bool joinStarted = false;
    run.onJobEnded = [&](TBaseJob&) {
        if (!parts || joinStarted) return;
        std::vector<std::string> files;
        for (const Fetched& f : fetched) {
            if (!f.ended) return;
            // Any part that did not finish or has no article file returns without starting the
            // join. Every later job end repeats the same check, and joinStarted keeps the join
            // from starting twice.
            if (f.state != TJobState::Finished || f.articleFile.empty()) return;
            files.push_back(f.articleFile);
        }
        joinStarted = true;
        // Not inside the queue's notification of the job that just ended.
        run.dispatcher().post([&, files] {
            auto job = std::make_unique<TJob_ExtractManual>(run.extractQueue(), files, dest);
            if (filtered) {
                job->extraction.includeMasks = run.includeMasks();
                job->extraction.excludeMasks = run.excludeMasks();
            }
            job->onFinished = [&joined](TJob_ExtractManual& j) { joined.take(j); };
            run.add(std::move(job));
        });
    };
    const bool whole = run.run();

    bool ok = whole;
    for (const Fetched& f : fetched) {
        // A finished fetch with no article file is reported as a missing article instead of going
        // through reportJobEnd.
        if (f.state == TJobState::Finished && f.articleFile.empty()) {
            ctx.err << "No such article on " << server << ": <" << shownText(f.id) << ">\n";
            ok = false;
        } else if (!reportJobEnd(ctx, "<" + f.id + ">", f.state, f.errors)) {
            ok = false;
        }
        if (!f.articleFile.empty()) ctx.err << "Article file: " << f.articleFile << '\n';
    }
    if (!parts) {
        const Fetched& f = fetched[0];
        if (!printDecodedFiles(ctx, f.files, f.notes)) ok = false;
        if (f.state == TJobState::Finished && !f.articleFile.empty() && f.files.empty())
            ctx.err << "The article holds no attachment\n";
        return ok ? kExitOk : kExitFailure;
    }
    // With several parts and no join started, at least one fetch failed or found nothing, which
    // was already reported above.
    if (!joinStarted) return kExitFailure;
    return joined.report(ctx) && ok ? kExitOk : kExitFailure;
}

QOR_CLI_COMMAND("get", "fetch articles from a server and decode them",
                "Usage: qor-cli [--data DIR] get SERVER MSGID... [-o DIR] [--all]\n"
                "\n"
                "Fetches the article with this message-id from SERVER (a server of\n"
                "servers.dat) into the article cache and decodes its attachments into DIR\n"
                "(default: the download folder of the settings), as the program does when\n"
                "an article is opened: through the job queue, the server pool and the\n"
                "extraction queue. Several message-ids are the parts of one posted file,\n"
                "in the order given: each is fetched, then all are decoded together.\n"
                "\n"
                "  -o DIR   output folder\n"
                "  --all    ignore the attachment include/exclude lists of the data folder\n"
                "\n"
                "Prints one line per written file as decode does: status (complete,\n"
                "incomplete or damaged), size in bytes, path. Progress, the article file and\n"
                "problems go to stderr. Exit 0 when every article was found and every file\n"
                "is complete, 1 otherwise, 2 for usage errors.\n",
                runGet);

}  // namespace
}  // namespace qor::cli
