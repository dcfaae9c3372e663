// Requests that bring an article into the article cache: by message-id or
// number, from the first of a part's sources that has it, or found by its
// subject when the download list knows no source.

#include <algorithm>

#include "articles/YEncArrival.h"
#include "cache/ArticleCache.h"
#include "common/BufferedWriteFile.h"
#include "common/FileTools.h"
#include "common/StrTools.h"
#include "servers/NNTPThread.h"
#include "servers/RequestContext.h"
#include "transport/NNTPConnection.h"

namespace qor {

namespace {

constexpr int kArticleBufferBytes = 256 * 1024;
constexpr int64_t kArticleSlackBytes = 1 << 20;  // on top of three times the listed size

std::string refusedAsDamaged(const std::string& messageId, int64_t number, int64_t limit, int64_t listed) {
    return "Article " + (messageId.empty() ? "number " + std::to_string(number) : "<" + messageId + ">") +
           " refused as damaged: over " + std::to_string(limit) + " bytes (" +
           (listed > 0 ? "its listing states " + std::to_string(listed) : std::string("no size listed")) + ")";
}

std::string partStatus(int64_t fileIndex, int64_t fileCount, int64_t partNumber, int64_t partCount) {
    return "Download [Article " + std::to_string(fileIndex + 1) + "/" + std::to_string(fileCount) + "] [Part " +
           std::to_string(partNumber) + "/" + std::to_string(partCount) + "]";
}

// The XPAT pattern that finds the other parts of a stored subject.
std::string searchPattern(const std::string& subject) {
    std::string p;
    for (char c : subject) {
        switch (c) {
            case ' ': p += '?'; break;
            case '*': p += "\\*"; break;
            case '?': p += "\\?"; break;
            case '[': p += "\\["; break;
            case '\\': p += "\\\\"; break;
            case kPartMarker: p += "(*/*)"; break;
            default: p += c;
        }
    }
    return p;
}

// The worker's claim on the article file it writes, held until it is
// written, refused or given up.
class TArticleClaim {
public:
    // Waits while another worker (of any server) writes the file.
    TArticleClaim(TNNTPThread& worker, const std::string& path) : worker_(worker) {
        for (;;) {
            worker.checkCancel();
            if (worker.claimFile(path)) break;
            worker.pause(Millis(1000));
            worker.checkCancel();
        }
    }
    ~TArticleClaim() { worker_.releaseClaim(); }
    TArticleClaim(const TArticleClaim&) = delete;
    TArticleClaim& operator=(const TArticleClaim&) = delete;

private:
    TNNTPThread& worker_;
};

}  // namespace

template <class Fetch>
std::string TRequestContext::arriveArticle(TArticleArrival& arrival, const std::string& path, Fetch&& fetchInto,
                                          bool& askAgain) {
    askAgain = false;
    TArrivalFile& file = *arrival.file;
    // One decoder per worker thread: its buffers are reused from article to
    // article instead of being allocated, grown and faulted in each time.
    thread_local TYEncArrival sink;
    sink.reset();
    std::optional<TYEncArrivalPiece> claimed;
    bool written = true;
    // A piece that does not end clean frees its range, however it ends; the
    // decoder lets go of this call's handlers.
    struct Done {
        TYEncArrival& sink;
        TArrivalFile& file;
        std::optional<TYEncArrivalPiece>& claimed;
        ~Done() {
            if (claimed) file.unclaim(*claimed);
            sink.onPiece = nullptr;
            sink.place = nullptr;
        }
    } done{sink, file, claimed};
    sink.onPiece = [&](const TYEncArrivalPiece& piece) {
        if (arrival.partCount > 1 && piece.yBegin == 0) return false;
        if (piece.number > 0 && arrival.partNumber > 0 && piece.number != arrival.partNumber) return false;
        if (!file.claim(piece)) return false;
        claimed = piece;
        return true;
    };
    sink.place = [&](int64_t offset, const uint8_t* data, size_t len) {
        written = file.write(offset, data, len) && written;
    };
    bool got;
    try {
        got = fetchInto(sink);
    } catch (const EArticleTooLargeError&) {
        return {};
    }
    if (!got) return {};
    sink.finish();
    if (sink.clean() && written) {
        const TYEncArrivalPiece& p = sink.piece();
        arrival.clean = true;
        arrival.piece = TYEncPart{};
        arrival.piece.yBegin = p.yBegin;
        arrival.piece.yEnd = p.yEnd;
        arrival.piece.size = sink.decodedBytes();
        arrival.piece.number = p.number;
        arrival.piece.crc = sink.crc();
        arrival.piece.check = TPieceCheck::Good;
        arrival.piece.placed = true;
        arrival.fileCrc = sink.fileCrc();
        // Its header lines stand in for the article file a search reads the groups from.
        const std::string& raw = sink.raw();
        const size_t blank = raw.find("\n\n");
        arrival.headers = raw.substr(0, std::min<size_t>(blank == std::string::npos ? 0 : blank + 1, 1 << 20));
        claimed.reset();  // the range stays taken
        worker.log("-- Message got, decoded");
        return {};
    }
    if (!sink.rawWhole()) {
        askAgain = true;
        return {};
    }
    ensureDir(extractFileDir(path));
    TBufferedWriteFile out;
    out.openAtomic(path, kArticleBufferBytes, 0644, Durability::NoSync);
    out.write(sink.raw().data(), sink.raw().size());
    out.close();
    worker.log("-- Message got");
    return path;
}

std::string TRequestContext::fetchArticle(TRequest& request, const std::string& status, const std::string& detail,
                                          const std::string& cacheFolder, const std::string& fileGroup,
                                          std::string messageId, const std::string& group, int64_t number,
                                          int64_t size, TArticleArrival* arrival) {
    std::string result;
    if (arrival) {
        arrival->clean = false;
        arrival->headers.clear();
    }
    withRetries([&](TNNTPConnection& c) {
        worker.reportAction(status, detail);
        worker.log("-- Message requested");
        if (messageId.empty() && (group.empty() || number <= 0)) return;
        // An article asked for ahead by its id needs no group, and a GROUP
        // now would drop the reply on its way.
        const bool askedAhead = number <= 0 && c.articleIsNextAhead(messageId);
        if (!group.empty() && !askedAhead) c.selectGroup(group);
        if (size == 0 && number > 0) {
            const std::string line = c.xoverOne(number);
            OverviewLine ov;
            if (!line.empty() && parseOverviewLine(line, ov)) {
                messageId = std::string(ov.messageId);
                size = ov.bytes;
            }
        }
        worker.checkCancel();
        const std::string path = articleCacheFileName(cacheFolder, server.name, fileGroup, number, messageId);
        const TArticleClaim claim(worker, path);
        if (TArticleCache::stored(path)) {
            worker.log("-- Message got");
            result = path;
            return;
        }
        if (!(arrival && arrival->file)) ensureDir(extractFileDir(path));
        SteadyTime lastReport = clock.now();
        int64_t nextLook = 0;
        c.onArticleProgress = [&](int64_t received, int64_t expected) {
            worker.checkCancel();
            // The clock is asked every 64 KiB, not on each of the thousands of lines.
            if (received < nextLook) return;
            nextLook = received + 65536;
            if (throttled(lastReport, clock.now())) return;
            if (expected > 0)
                worker.reportProgress("", static_cast<int>(received * 100 / std::max(received, expected)));
            else
                worker.reportProgress(formatCount(received), 0);
        };
        // An article far beyond its listed size never ends or is not the
        // one listed: either way it is damaged, and must not fill the disk.
        // The setting bounds every article, so a listing that states an
        // absurd size cannot lift the limit either.
        int64_t limit = worker.maxArticleBytes(), listed = 0;
        if (size > 0 && !__builtin_mul_overflow(size, int64_t{3}, &listed) &&
            !__builtin_add_overflow(listed, kArticleSlackBytes, &listed) && (limit <= 0 || listed < limit))
            limit = listed;
        auto fetchInto = [&](ByteSink& sink) {
            try {
                return number > 0 ? c.articleByNumber(number, size, sink, limit)
                                  : c.articleById(messageId, size, sink, limit);
            } catch (const EArticleTooLargeError& e) {
                const std::string text = refusedAsDamaged(messageId, number, e.limit(), size);
                worker.log("** " + text);
                request.errors.push_back(text);
                throw;
            }
        };
        if (arrival && arrival->file) {
            bool askAgain = false;
            result = arriveArticle(*arrival, path, fetchInto, askAgain);
            if (!askAgain) return;
            worker.log("-- The piece did not come through clean; the article is asked for again to be stored");
            ensureDir(extractFileDir(path));
        }
        // Written under a temporary name: a half article never looks complete.
        TBufferedWriteFile out;
        out.openAtomic(path, kArticleBufferBytes, 0644, Durability::NoSync);
        bool got;
        try {
            got = fetchInto(out);
        } catch (const EArticleTooLargeError&) {
            out.discard();
            return;
        }
        if (got) {
            out.close();
            worker.log("-- Message got");
            result = path;
        } else {
            out.discard();
        }
    });
    return result;
}

void TRequest_GetMsg::perform(TRequestContext& ctx) {
    fileName = ctx.fetchArticle(*this, "Download message", subject, cacheFolder, fileGroup, messageId, groupToSelect,
                                articleNumber, size);
}

void TRequest_DownloadPart::perform(TRequestContext& ctx) {
    const std::string status = partStatus(fileIndex, fileCount, partNumber, partCount);
    for (const TDLPartInfo& alt : alternatives) {
        const std::string group = (alt.groupIndex >= 0 && static_cast<size_t>(alt.groupIndex) < groups.size())
                                      ? groups[static_cast<size_t>(alt.groupIndex)]
                                      : std::string();
        fileName = ctx.fetchArticle(*this, status, displaySubject(subject), cacheFolder, fileGroup, alt.messageId,
                                    group, alt.articleNumber, alt.bytes, arrival.file ? &arrival : nullptr);
        if (!fileName.empty() || arrival.clean) return;
    }
}

void TRequest_SearchPart::perform(TRequestContext& ctx) {
    const std::string pattern = searchPattern(subject);
    const std::string status = partStatus(fileIndex, fileCount, partNumber, partCount);
    for (const std::string& group : groups) {
        if (!fileName.empty()) return;
        // A search cut short keeps the candidates it found.
        std::vector<int64_t> candidates;
        ctx.withRetries(
            [&](TNNTPConnection& c) {
                candidates.clear();
                ctx.worker.reportAction("Searching part " + std::to_string(partNumber) + " in " + group,
                                        displaySubject(subject));
                if (!c.trySelectGroup(group)) return;
                c.onXPatLine = [&](std::string_view line) {
                    ctx.worker.checkCancel();
                    NumberedLine n;
                    if (!parseNumberedLine(line, n)) return;
                    const SplitSubject s = splitPartMarker(n.value);
                    if (iequals(s.subject, subject) && s.total == partCount && s.part == partNumber)
                        candidates.push_back(n.number);
                };
                c.xpat("subject", "1-", pattern);
            },
            RetryRule::Search);
        for (int64_t number : candidates) {
            std::string poster, messageId;
            int64_t size = 0;
            bool haveInfo = false;
            ctx.withRetries([&](TNNTPConnection& c) {
                ctx.worker.reportAction("Searching article info", displaySubject(subject));
                c.selectGroup(group);
                const std::string line = c.xoverOne(number);
                OverviewLine ov;
                if (!line.empty() && parseOverviewLine(line, ov)) {
                    poster = std::string(ov.from);
                    messageId = std::string(ov.messageId);
                    size = ov.bytes;
                    haveInfo = true;
                }
            });
            if (!haveInfo) continue;
            if (!sender.empty() && !iequals(sender, poster)) continue;
            fileName =
                ctx.fetchArticle(*this, status, displaySubject(subject), cacheFolder, fileGroup, messageId, "", 0, size);
            if (!fileName.empty()) return;
        }
    }
}

}  // namespace qor
