#pragma once
// Searches the subjects of one or more newsgroups on one server with XPAT,
// one group after the other, and files the hits into the search's own
// header database, which starts empty each time. The server gets a wildmat
// that finds at least every subject meant; each line it answers is tested
// exactly (TXPATParams) before it is filed. Not kept in the queue files.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "jobs/BaseJob.h"
#include "jobs/XPATParams.h"

namespace qor {

class TLinesRequest;
class TMessageHeaderManager;
class TRequest;
class TUsenetServers;
class TXPATHeaders;

class TJob_SearchXPAT : public TBaseJob {
public:
    // searchName and subName name the result database (the category and
    // the group of the searching view); groups are searched in order.
    TJob_SearchXPAT(TUsenetServers& pool, TMessageHeaderManager& headerManager, std::string server,
                    std::string searchName, std::string subName, std::vector<std::string> groups,
                    const TXPATParams& params);
    ~TJob_SearchXPAT() override;

    std::function<void(TJob_SearchXPAT&)> onStarted;
    std::function<void(TJob_SearchXPAT&)> onFinished;

    const std::string& searchName() const { return searchName_; }
    const std::string& subName() const { return subName_; }
    const std::vector<std::string>& groups() const { return groups_; }
    const TXPATParams& params() const { return params_; }
    const std::string& serverPattern() const { return serverPattern_; }
    size_t nextGroup() const { return nextGroup_; }
    // Hits filed: lines that passed the exact test and added a part (a line
    // the server sends again after a retry counts once).
    int64_t hits() const { return hits_; }
    // XPAT lines received and lines that passed the exact test.
    int64_t linesReceived() const { return linesReceived_; }
    // Groups whose reply ended early (closed connection, time-out): their
    // hits are what arrived before.
    const std::vector<std::string>& incompleteGroups() const { return incompleteGroups_; }
    // The result database while the job runs, else none.
    TXPATHeaders* database() const { return db_; }

    // "search name\sub-name", or the search name alone.
    std::string sourceName() const;
    std::string serverName() const override { return server_; }
    std::string groupName() const override { return sourceName(); }
    std::string searchText() const override { return params_.searchText; }
    std::string workKey() const override;

protected:
    void startWork() override;
    void withdrawWork() override;
    void finished() override;

private:
    bool sendNext();
    void linesDelivered(TLinesRequest& request);
    void requestDone(TRequest& request);
    void showProgress(size_t groupsDone);
    void closeDown();

    TUsenetServers& pool_;
    TMessageHeaderManager& headerManager_;
    std::string server_;
    std::string searchName_;
    std::string subName_;
    std::vector<std::string> groups_;
    TXPATParams params_;
    std::string serverPattern_;
    size_t nextGroup_ = 0;
    int64_t hits_ = 0;
    int64_t linesReceived_ = 0;
    std::vector<std::string> incompleteGroups_;
    TXPATHeaders* db_ = nullptr;
};

}  // namespace qor
