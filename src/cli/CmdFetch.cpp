#include <ostream>

#include "cli/CliNet.h"
#include "common/BufferedWriteFile.h"
#include "common/FileTools.h"

namespace qor::cli {
namespace {

int runFetch(Context& ctx) {
    Args args(ctx.args, [] {
        auto v = kNetValueOptions;
        v.push_back("-o");
        return v;
    }(), kNetFlags);
    args.expectPositional(2, SIZE_MAX);
    const std::string dir = args.value("-o").value_or(".");
    TNNTPConnection conn;
    connectFromArgs(conn, args.positional()[0], args, ctx.err);
    ensureDir(dir, 0755);

    int failed = 0;
    for (size_t i = 1; i < args.positional().size(); ++i) {
        const std::string& id = args.positional()[i];
        std::string_view bare = id;
        if (!bare.empty() && bare.front() == '<') bare.remove_prefix(1);
        if (!bare.empty() && bare.back() == '>') bare.remove_suffix(1);
        const std::string path = joinPath(dir, fileNameFromText(bare, "article"));
        TBufferedWriteFile file;
        // Written under a temporary name: a failed fetch leaves no half article.
        file.openAtomic(path, 1 << 20, 0644, Durability::NoSync);
        bool found = false;
        try {
            found = conn.articleById(id, 0, file);
        } catch (...) {
            file.discard();
            printLogIfAsked(conn, args, ctx.err);
            throw;
        }
        const std::string code = conn.lastResponse().substr(0, 3);
        if (found) {
            const int64_t bytes = file.bytesWritten();
            file.close();
            ctx.out << code << ' ' << bytes << ' ' << path << '\n';
        } else {
            file.discard();
            ctx.out << code << " 0 -\n";
            ctx.err << "qor-cli fetch: " << id << ": " << conn.lastResponse() << '\n';
            ++failed;
        }
    }
    printLogIfAsked(conn, args, ctx.err);
    conn.disconnect();
    return failed ? kExitFailure : kExitOk;
}

QOR_CLI_COMMAND("fetch", "fetch articles by message-id into files",
                std::string("Usage: qor-cli fetch URL MSGID... [-o DIR] [options]\n"
                            "\n"
                            "Fetches each article with ARTICLE and writes it as it came (dot-stuffing\n"
                            "removed, LF line ends) to DIR (default: the current folder), one file per\n"
                            "article named after its message-id. Prints one line per article: the\n"
                            "server's status code, the bytes written and the file (\"-\" when the\n"
                            "server has no such article; then the exit code is 1).\n"
                            "\n") +
                    kNetUsage,
                runFetch);

}  // namespace
}  // namespace qor::cli
