#pragma once
// Requests: one unit of work for one news server. Jobs fill them on the
// main thread and hand them to the pool; a worker performs them and hands
// them back; the pool calls OnDone on the main thread and frees them.
// Each kind carries itself out on the worker's thread (perform), through
// what the worker lends it (servers/RequestContext.h).
//
// Article numbers and sizes are 64-bit: real servers are far past 2^31.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "articles/DownloadList.h"
#include "articles/MessageComposer.h"

namespace qor {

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
        OnDone = nullptr;
        Job = nullptr;
    }
    // Whether a handler still waits for this request.
    bool detached() const { return !OnDone && !Job; }

    TWorkOwner* Job = nullptr;
    // The job that created the request, kept after detach so that a job is
    // freed only once the pool has handed back everything it owned.
    const TWorkOwner* Owner = nullptr;
    int32_t Priority = 0;
    std::function<void(TRequest&)> OnDone;
    bool Failed = false;
    bool TimedOut = false;
    std::vector<std::string> Errors;
};

// Requests that deliver collected lines while they run.
class TLinesRequest : public TRequest {
public:
    void detach() override {
        TRequest::detach();
        OnLines = nullptr;
    }
    std::vector<std::string> Lines;
    std::function<void(TLinesRequest&)> OnLines;
};

class TRequest_GetGroupList : public TLinesRequest {
public:
    void perform(TRequestContext& context) override;
};

class TRequest_GetGroupInfo : public TRequest {
public:
    void perform(TRequestContext& context) override;
    std::string Group;
    int64_t Count = 0;
    int64_t First = 0;
    int64_t Last = 0;
};

class TRequest_GetMsgHeaders : public TRequest {
public:
    void perform(TRequestContext& context) override;
    std::string Subject;
    std::string MessageId;
    std::string Group;
    int64_t ArticleNumber = 0;
    std::vector<std::string> HeaderLines;
};

class TRequest_GetMsg : public TRequest {
public:
    void perform(TRequestContext& context) override;
    std::string CacheFolder;
    std::string Subject;
    std::string FileGroup;
    std::string MessageId;
    std::string GroupToSelect;
    int64_t ArticleNumber = 0;
    int64_t Size = 0;
    std::string FileName;  // result: the article file, empty when not found
};

// An article fetch the download job recognises by these keys.
class TRequest_GetMsgExt : public TRequest_GetMsg {
public:
    int32_t ServerIndex = 0;
    int32_t RememberKey = 0;
    int32_t FileIndex = 0;
    int32_t PartIndex = 0;
};

class TRequest_GetGroupHeaders : public TLinesRequest {
public:
    void perform(TRequestContext& context) override;
    std::string Group;
    int64_t First = 0;
    int64_t Last = 0;
    // Every line received, kept only when no OnLines handler takes them as
    // they come (a package read whole when done); always counted.
    std::vector<std::string> AllLines;
    int64_t AllLineCount = 0;
};

class TRequest_SearchXPAT : public TLinesRequest {
public:
    void perform(TRequestContext& context) override;
    std::string Group;
    std::string Pattern;
    std::string SearchText;
    int64_t LineCount = 0;
};

class TRequest_DownloadPart : public TRequest {
public:
    void perform(TRequestContext& context) override;
    std::string CacheFolder;
    std::string FileGroup;
    int32_t FileIndex = 0;
    int32_t FileId = 0;
    std::string Subject;
    int32_t PartCount = 0;
    int32_t PartNumber = 0;
    std::vector<TDLPartInfo> Alternatives;
    std::vector<std::string> Groups;
    int32_t FileCount = 0;
    std::string FileName;
};

class TRequest_SearchPart : public TRequest {
public:
    void perform(TRequestContext& context) override;
    std::string CacheFolder;
    std::string FileGroup;
    int32_t Key = 0;
    std::string Subject;  // stored form: byte 31 where the part counter stands
    int32_t PartCount = 0;
    std::string Sender;
    int32_t PartNumber = 0;
    int32_t FileIndex = 0;
    int32_t FileCount = 0;
    std::vector<std::string> Groups;
    int32_t ServerIndex = 0;
    std::string FileName;
};

class TRequest_PostMessage : public TRequest {
public:
    void perform(TRequestContext& context) override;
    void detach() override {
        TRequest::detach();
        OnPostProgress = nullptr;
    }
    TPostFields Message;
    // request, overall percent, file percent, current file or empty
    std::function<void(TRequest_PostMessage&, int, int, const std::string&)> OnPostProgress;
    std::string MessageId;  // as the server reported it, brackets included
    double PostDate = 0;
};

using RequestPtr = std::unique_ptr<TRequest>;

}  // namespace qor
