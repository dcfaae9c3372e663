#pragma once
// Fetching only the header lines of one article. Not kept in the queue files.

#include <functional>
#include <string>
#include <vector>

#include "jobs/Job_GetMsg.h"

namespace qor {

class TJob_GetMsgHeaders : public TMsgFetchJob {
public:
    TJob_GetMsgHeaders(TUsenetServers& pool, std::string info1 = {}, std::string info2 = {}, std::string info3 = {},
                       std::string info4 = {});

    std::vector<std::string> headerLines;  // result; empty when the article is gone

    std::function<void(TJob_GetMsgHeaders&)> onFetched;

protected:
    void finished() override;
    void startWork() override;
    void withdrawWork() override;

private:
    void requestDone(TRequest& request);

    TUsenetServers& pool_;
};

}  // namespace qor
