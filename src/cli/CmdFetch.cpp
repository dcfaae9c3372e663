/*
 * Implements the fetch command, which saves articles by message-id into files under DIR. A URL
 * argument is served over one NNTP connection, fetching the ids in order and writing each through
 * an atomic file. Any other argument names a server of servers.dat: fetchThroughPool queues one
 * request per id on an engine's server pool, runs the event loop until every request has reported,
 * and moves the cached articles to their final names. Both paths print one status line per id and
 * exit with failure when any id failed.
 */
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <cstdlib>
#include <ostream>

#include "cache/ArticleCache.h"
#include "cli/CliNet.h"
#include "common/BufferedWriteFile.h"
#include "common/Dispatcher.h"
#include "common/Errors.h"
#include "common/FileTools.h"
#include "config/HomePath.h"
#include "servers/UsenetServer.h"
#include "shell/Engine.h"

namespace qor::cli {
namespace {

// Strips one leading '<' and one trailing '>' independently, so "<a@b>" and "a@b>" both give
// "a@b".
std::string bareId(std::string_view id) {
    if (!id.empty() && id.front() == '<') id.remove_prefix(1);
    if (!id.empty() && id.back() == '>') id.remove_suffix(1);
    return std::string(id);
}

// A server of servers.dat: the articles go through the server pool, over
// as many connections as the server allows, into a private cache under DIR
// and are then moved to their names.
int fetchThroughPool(Context& ctx, const Args& args, const std::string& dir) {
    const TServerDef def = serverFromArgs(args.positional()[0], args, ctx);
    // mkdtemp replaces the trailing XXXXXX in place, so the pattern is copied into a writable
    // NUL-terminated buffer.
    const std::string pattern = joinPath(dir, ".qor-fetch-XXXXXX");
    std::vector<char> tmpl(pattern.begin(), pattern.end());
    tmpl.push_back('\0');
    if (!::mkdtemp(tmpl.data())) throw EFileError("Cannot create a folder in", dir, errno);
    const std::string cache(tmpl.data());
    // The private cache is removed with whatever is left in it when the function returns or
    // throws; the error_code keeps the removal from throwing.
    struct RemoveCache {
        std::string path;
        ~RemoveCache() {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
        }
    } removeCache{cache};

    // The engine without its queues: only the pool works for this command,
    // with the definition as the command line set it up.
    EventLoopDispatcher loop;
    TEngine engine(ctx.home(), loop, TEngineOptions{false, false, false});
    engine.onWorkerWarning = [&ctx](const std::string&, int, const std::string& text) {
        ctx.err << "warning: " << text << '\n';
    };
    TUsenetServers& pool = engine.pool();
    TUsenetServer& server = pool.addServer(def.name);
    // Gives the pool's server the definition built from the command line.
    pool.applyDef(server, def);
    // The ids follow the server among the positionals, and runFetch's expectPositional(2, ...)
    // ensures at least one.
    const size_t count = args.positional().size() - 1;
    struct Result {
        bool done = false;
        bool failed = false;
        std::string file;
        std::string error;
    };
    // Results are stored by request position, so the output keeps the command-line order whatever
    // order the requests finish in.
    std::vector<Result> results(count);
    size_t finished = 0;
    for (size_t i = 0; i < count; ++i) {
        auto r = std::make_unique<TRequest_GetMsg>();
        r->cacheFolder = cache;
        r->messageId = bareId(args.positional()[i + 1]);
        // i is captured by value and the rest by reference; the request that brings finished up to
        // count quits the loop, so with three ids the third onDone call ends loop.run().
        r->onDone = [&, i](TRequest& q) {
            Result& res = results[i];
            res.done = true;
            res.failed = q.failed;
            res.file = static_cast<TRequest_GetMsg&>(q).fileName;
            // Only the last error of a failed request is kept for the message.
            if (q.failed && !q.errors.empty()) res.error = q.errors.back();
            if (++finished == count) loop.quit();
        };
        RequestPtr p = std::move(r);
        pool.addRequest(def.name, p);
    }
    // The pool starts working only after every request is queued.
    pool.setActive(true);
    loop.run();

    int failed = 0;
    for (size_t i = 0; i < count; ++i) {
        const std::string& id = args.positional()[i + 1];
        const Result& res = results[i];
        // A request that did not fail but left no file counts as a missing article and prints 430;
        // a failed one prints ---.
        if (res.failed || res.file.empty()) {
            ++failed;
            ctx.out << (res.failed ? "---" : "430") << " 0 -\n";
            ctx.err << "qor-cli fetch: " << id << ": " << (res.failed ? res.error : "no such article") << '\n';
            continue;
        }
        // The final name is built from the bare id as in the connection path, so both paths name
        // files alike.
        const std::string path = joinPath(dir, idFileName(bareId(id), "article"));
        // The cache folder sits inside dir, so the move stays within one folder tree.
        if (::rename(res.file.c_str(), path.c_str()) != 0) throw EFileError("Cannot move the article to", path, errno);
        // Success is always printed with status 220, followed by the size of the moved file.
        ctx.out << "220 " << fileSize(path) << ' ' << path << '\n';
    }
    engine.shutdown();
    return failed ? kExitFailure : kExitOk;
}

int runFetch(Context& ctx) {
    // The shared network options plus -o.
    Args args(ctx.args, [] {
        auto v = kNetValueOptions;
        v.push_back("-o");
        return v;
    }(), kNetFlags);
    // At least a server and one message-id.
    args.expectPositional(2, SIZE_MAX);
    const std::string dir = args.value("-o").value_or(".");
    // The folder is created (mode 0755) before either path uses it.
    ensureDir(dir, 0755);
    // Anything not recognised as a server URL is taken as a name from servers.dat.
    if (!isServerUrl(args.positional()[0])) return fetchThroughPool(ctx, args, dir);
    TNNTPConnection conn;
    connectFromArgs(conn, args.positional()[0], args, ctx);

    int failed = 0;
    for (size_t i = 1; i < args.positional().size(); ++i) {
        const std::string& id = args.positional()[i];
        const std::string path = joinPath(dir, idFileName(bareId(id), "article"));
        TBufferedWriteFile file;
        // Written under a temporary name: a failed fetch leaves no half article.
        file.openAtomic(path, 1 << 20, 0644, Durability::NoSync);
        bool found = false;
        try {
            // An exception discards the partial file, prints the log if asked and rethrows, ending
            // the whole command; the return value tells whether the server had the article.
            found = conn.articleById(id, 0, file);
        } catch (...) {
            file.discard();
            printLogIfAsked(conn, args, ctx.err);
            throw;
        }
        // The first three characters of the server's last response are the status code printed for
        // each article.
        const std::string code = conn.lastResponse().substr(0, 3);
        if (found) {
            // The byte count is read before close.
            const int64_t bytes = file.bytesWritten();
            file.close();
            ctx.out << code << ' ' << bytes << ' ' << path << '\n';
        } else {
            file.discard();
            ctx.out << code << " 0 -\n";
            ctx.err << "qor-cli fetch: " << id << ": " << conn.lastResponse() << '\n';
            // A missing article counts as a failure but does not stop the remaining ids.
            ++failed;
        }
    }
    printLogIfAsked(conn, args, ctx.err);
    conn.disconnect();
    return failed ? kExitFailure : kExitOk;
}

QOR_CLI_COMMAND("fetch", "fetch articles by message-id into files",
                std::string("Usage: qor-cli fetch SERVER MSGID... [-o DIR] [options]\n"
                            "\n"
                            "Fetches each article with ARTICLE and writes it as it came (dot-stuffing\n"
                            "removed, LF line ends) to DIR (default: the current folder), one file per\n"
                            "article named after its message-id (ids that would share a name get a\n"
                            "hash of the id after \"~\"). Prints one line per article: the\n"
                            "server's status code, the bytes written and the file (\"-\" when the\n"
                            "server has no such article; then the exit code is 1).\n"
                            "With a server of servers.dat the articles are fetched through the\n"
                            "server pool over up to the server's connections at once, with its\n"
                            "retries; with a URL over one connection.\n"
                            "\n") +
                    kNetUsage,
                runFetch);

}  // namespace
}  // namespace qor::cli
