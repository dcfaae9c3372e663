#pragma once
// Requests: one unit of work for one news server. Jobs fill them on the
// main thread and hand them to the pool; a worker performs them and hands
// them back; the pool calls onDone on the main thread and frees them.
// Each kind carries itself out on the worker's thread (perform), through
// what the worker lends it (servers/RequestContext.h).
//
// Article numbers and sizes are 64-bit: real servers are far past 2^31.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "articles/DownloadList.h"
#include "articles/MessageComposer.h"
#include "articles/YEncPart.h"

namespace qor {

class TArrivalFile;

// An article decoded as it arrives, into its file's working output. Only
// a clean yEnc piece stays there; anything else is stored as an article.
struct TArticleArrival {
    std::shared_ptr<TArrivalFile> file;  // none: store the article
    // The part asked for and its file's part count: a piece that says it is
    // another part, or a whole file where there are several parts, could
    // belong to another file and is stored instead.
    int32_t partNumber = 0;
    int32_t partCount = 0;
    // Result: the piece went into the file whole and checked; no article
    // file was stored.
    bool clean = false;
    TYEncPart piece;                   // of a clean article: range, size, checksum
    std::optional<uint32_t> fileCrc;  // "crc32=" of its "=yend", when given
    std::string headers;              // of a clean article: its header lines
};

class TRequestContext;
class TWorkOwner;

class TRequest {
public:
    virtual ~TRequest() = default;
    // The NNTP exchanges of this kind; results go into its fields, a
    // failure is thrown.
    virtual void perform(TRequestContext& context) = 0;
    // Makes the request ownerless: no handler is called for it any more.
    virtual void detach() {
        onDone = nullptr;
        job = nullptr;
    }
    // Whether a handler still waits for this request.
    bool detached() const { return !onDone && !job; }
    // Whether its replies are worth compressing: the worker then asks for
    // compression on its connection when the server definition allows it,
    // and the connection stays compressed for every later request.
    virtual bool wantsCompression() const { return false; }
    // The message-id of the article this request asks for first, when its
    // ARTICLE command may go out before the request starts (a worker sends
    // it ahead while the reply before it still comes in); empty when not.
    virtual std::string pipelinedArticle() const { return {}; }

    TWorkOwner* job = nullptr;
    // The job that created the request, kept after detach so that a job is
    // freed only once the pool has handed back everything it owned.
    const TWorkOwner* owner = nullptr;
    int32_t priority = 0;
    std::function<void(TRequest&)> onDone;
    bool failed = false;
    bool timedOut = false;
    std::vector<std::string> errors;
};

// Requests that deliver collected lines while they run.
class TLinesRequest : public TRequest {
public:
    void detach() override {
        TRequest::detach();
        onLines = nullptr;
    }
    std::vector<std::string> lines;
    std::function<void(TLinesRequest&)> onLines;
};

class TRequest_GetGroupList : public TLinesRequest {
public:
    void perform(TRequestContext& context) override;
};

class TRequest_GetGroupInfo : public TRequest {
public:
    void perform(TRequestContext& context) override;
    // It precedes the group's headers on the same connection.
    bool wantsCompression() const override { return true; }
    std::string group;
    int64_t count = 0;
    int64_t first = 0;
    int64_t last = 0;
};

class TRequest_GetMsgHeaders : public TRequest {
public:
    void perform(TRequestContext& context) override;
    std::string subject;
    std::string messageId;
    std::string group;
    int64_t articleNumber = 0;
    std::vector<std::string> headerLines;
};

class TRequest_GetMsg : public TRequest {
public:
    void perform(TRequestContext& context) override;
    std::string pipelinedArticle() const override { return articleNumber > 0 ? std::string() : messageId; }
    std::string cacheFolder;
    std::string subject;
    std::string fileGroup;
    std::string messageId;
    std::string groupToSelect;
    int64_t articleNumber = 0;
    int64_t size = 0;
    std::string fileName;  // result: the article file, empty when not found
};

// An article fetch the download job recognises by these keys.
class TRequest_GetMsgExt : public TRequest_GetMsg {
public:
    int32_t serverIndex = 0;
    int32_t rememberKey = 0;
    int32_t fileIndex = 0;
    int32_t partIndex = 0;
};

class TRequest_GetGroupHeaders : public TLinesRequest {
public:
    void perform(TRequestContext& context) override;
    bool wantsCompression() const override { return true; }
    std::string group;
    int64_t first = 0;
    int64_t last = 0;
    // Every line received, kept only when no onLines handler takes them as
    // they come (a package read whole when done); always counted.
    std::vector<std::string> allLines;
    int64_t allLineCount = 0;
    // The overview replies of every try: bytes on the wire, and the same
    // after inflation (equal on an uncompressed connection).
    int64_t wireBytes = 0;
    int64_t inflatedBytes = 0;
};

class TRequest_SearchXPAT : public TLinesRequest {
public:
    void perform(TRequestContext& context) override;
    std::string group;
    std::string pattern;
    std::string searchText;
    int64_t lineCount = 0;
    // The reply ended early (connection closed, time-out): the lines
    // delivered are what was found, not all there is.
    bool cutShort = false;
};

class TRequest_DownloadPart : public TRequest {
public:
    void perform(TRequestContext& context) override;
    std::string pipelinedArticle() const override {
        if (alternatives.empty() || alternatives.front().articleNumber > 0) return {};
        return alternatives.front().messageId;
    }
    std::string cacheFolder;
    std::string fileGroup;
    int32_t fileIndex = 0;
    int32_t fileId = 0;
    std::string subject;
    int32_t partCount = 0;
    int32_t partNumber = 0;
    std::vector<TDLPartInfo> alternatives;
    std::vector<std::string> groups;
    int32_t fileCount = 0;
    std::string fileName;
    TArticleArrival arrival;
};

class TRequest_SearchPart : public TRequest {
public:
    void perform(TRequestContext& context) override;
    std::string cacheFolder;
    std::string fileGroup;
    int32_t key = 0;
    std::string subject;  // stored form: byte 31 where the part counter stands
    int32_t partCount = 0;
    std::string sender;
    int32_t partNumber = 0;
    int32_t fileIndex = 0;
    int32_t fileCount = 0;
    std::vector<std::string> groups;
    int32_t serverIndex = 0;
    std::string fileName;
};

class TRequest_PostMessage : public TRequest {
public:
    void perform(TRequestContext& context) override;
    void detach() override {
        TRequest::detach();
        onPostProgress = nullptr;
    }
    TPostFields message;
    // request, overall percent, file percent, current file or empty
    std::function<void(TRequest_PostMessage&, int, int, const std::string&)> onPostProgress;
    std::string messageId;  // as the server reported it, brackets included
    double postDate = 0;
};

using RequestPtr = std::unique_ptr<TRequest>;

}  // namespace qor
