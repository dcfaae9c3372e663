#pragma once
// Posts one article the user composed (sender, groups, subject, references,
// text, attachments) to one server. A worker composes it (attachments
// uuencoded) and sends it. Kept in the queue file (kind 2) while it waits
// and after a cancel or a failure, so that it can be started again later.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "articles/MessageComposer.h"
#include "common/Clock.h"
#include "jobs/BaseJob.h"

namespace qor {

class TJobRegistry;

class TRequest;
class TUsenetServers;

class TJob_PostMessage : public TBaseJob {
public:
    static constexpr int32_t kStoredKind = 2;
    // Lets the registry read stored post jobs.
    static void registerKind(TJobRegistry& registry);

    // pool may be missing for a job that is only listed, never started.
    // createdAt is the clock's local time now.
    explicit TJob_PostMessage(TUsenetServers* pool, std::string info1 = {}, std::string info2 = {},
                              std::string info3 = {}, std::string info4 = {}, Clock& clock = systemClock());

    void setPool(TUsenetServers* pool) { pool_ = pool; }

    void setServerName(std::string name) { serverName_ = std::move(name); }
    double postDate = 0;     // of the successful post, 0 until then
    double createdAt = 0;
    // The message-id the server gave the article; not stored.
    std::string postedMessageId;

    // Every change of the attachments sets the file count.
    const TPostFields& message() const { return message_; }
    void setMessage(TPostFields message);
    const std::vector<std::string>& attachments() const { return message_.attachments; }
    void setAttachments(std::vector<std::string> files);
    void addAttachment(std::string file);

    // "%d attachment(s)", empty without attachments (the fourth info line).
    static std::string attachmentsInfo(size_t count);

    std::string serverName() const override { return serverName_; }
    int32_t storedKind() const override { return kStoredKind; }
    void saveToFile(TBufferedWriteFile& out) const override;
    void loadFromFile(TBufferedReadFile& in) override;

protected:
    void startWork() override;
    void withdrawWork() override;
    std::string finalProgressText(TJobState state) const override;

private:
    void progress(int overall, int filePercent, const std::string& file);
    void requestDone(TRequest& request);

    TUsenetServers* pool_;
    std::string serverName_;
    TPostFields message_;
};

}  // namespace qor
