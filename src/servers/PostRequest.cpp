// Posting: the article is composed into a private temporary file first
// (encoding attachments can take long), then sent once.

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "articles/MessageComposer.h"
#include "common/BufferedReadFile.h"
#include "common/BufferedWriteFile.h"
#include "common/FileTools.h"
#include "servers/NNTPThread.h"
#include "servers/RequestContext.h"
#include "transport/NNTPConnection.h"

namespace qor {

// Composes the message into a private temporary file, then sends it inside ctx.withRetries under
// RetryRule::Once. In again() that rule rethrows every failure except EPipelineError, which drops
// the connection and repeats the attempt.
void TRequest_PostMessage::perform(TRequestContext& ctx) {
    TNNTPThread& worker = ctx.worker;
    messageId.clear();
    TMessageComposer composer(ctx.clock);
    composer.message = message;
    composer.onProgress = [&](TMessageComposer&, int overall, int filePercent, const std::string& file) {
        worker.checkCancel();
        worker.reportProgress("Coding " + extractFileName(file), filePercent);
        worker.syncCall([&] {
            if (onPostProgress) onPostProgress(*this, overall, filePercent, file);
        });
    };
    worker.reportAction("Coding message", message.subject);

    // mkstemp fills in the XXXXXX of a writable, terminated copy. The descriptor is closed, the
    // file is reopened by name, and RemoveTemp unlinks it on every exit.
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/qor-post-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = ::mkstemp(name.data());
    if (fd < 0) throw EFileError("Cannot create a temporary file", pattern, errno);
    ::close(fd);
    const std::string tempPath(name.data());
    struct RemoveTemp {
        std::string path;
        ~RemoveTemp() { ::unlink(path.c_str()); }
    } removeTemp{tempPath};

    {
        TBufferedWriteFile out;
        out.open(tempPath, 1 << 16, 0600);
        composer.writeArticle(out);
        out.close();
    }
    TBufferedReadFile in;
    in.open(tempPath, 61440);
    ctx.withRetries(
        [&](TNNTPConnection& c) {
            worker.reportAction("Posting message", message.subject);
            c.onPostProgress = [&](int percent) {
                worker.checkCancel();
                worker.reportProgress("Posting", percent);
                worker.syncCall([&] {
                    if (onPostProgress) onPostProgress(*this, percent, 0, "");
                });
            };
            messageId = c.post(in);
        },
        RetryRule::Once);
    // postDate is read from the composer only after sending returned.
    postDate = composer.postDate;
}

}  // namespace qor
