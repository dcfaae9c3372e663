#pragma once
// Fetching only the header lines of one article. Not kept in the queue files.

#include <functional>
#include <string>
#include <vector>

#include "jobs/Job_GetMsg.h"

namespace qor {

class TJob_GetMsgHeaders : public TBaseJob {
public:
    TJob_GetMsgHeaders(TUsenetServers& pool, std::string info1 = {}, std::string info2 = {}, std::string info3 = {},
                       std::string info4 = {});

    TMsgSource Source;
    std::vector<std::string> HeaderLines;  // result; empty when the article is gone

    std::function<void(TJob_GetMsgHeaders&)> OnFetched;

    std::string serverName() const override { return Source.ServerName; }
    std::string workKey() const override { return Source.workKey("head"); }
    bool matches(const std::string& serverName, int32_t kindFlag, int64_t number,
                 const std::string& groupName) const override;

protected:
    void finished() override;
    void startWork() override;
    void withdrawWork() override;

private:
    void requestDone(TRequest& request);

    TUsenetServers& pool_;
};

}  // namespace qor
