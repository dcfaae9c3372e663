#pragma once
// Fetches a server's list of newsgroups (LIST) into its "Newsgroups.dat".
// Not kept in the queue files and not put in the job queue: its owner
// starts it, watches it and frees it after it ended.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "catalogue/Newsgroups.h"
#include "jobs/BaseJob.h"

namespace qor {

class THomePath;
class TLinesRequest;
class TRequest;
class TUsenetServers;

class TJob_GetGroupList : public TBaseJob {
public:
    TJob_GetGroupList(TUsenetServers& pool, const THomePath& home, std::string server);

    std::string serverName() const override { return server_; }
    std::string workKey() const override;

    // The groups received, sorted; filled when the job ends.
    const TNewsgroupList& list() const { return list_; }
    // Different groups received so far.
    int64_t groupCount() const { return static_cast<int64_t>(received_.size()); }
    // LIST lines passed over: comments, names that cannot be groups.
    int64_t linesDropped() const { return linesDropped_; }
    // Whether the end wrote "Newsgroups.dat".
    bool saved() const { return saved_; }

    // One batch of LIST lines; ignored unless Running.
    void addListLines(const std::vector<std::string>& lines);

protected:
    void startWork() override;
    void withdrawWork() override;

private:
    void requestDone(TRequest& request);

    TUsenetServers& pool_;
    const THomePath& home_;
    std::string server_;
    TNewsgroupList list_;
    // In arrival order, each name once: one sort at the end instead of an
    // insertion per line into the sorted list.
    std::vector<TNewsgroupEntry> received_;
    std::unordered_map<std::string, size_t> index_;
    int64_t linesDropped_ = 0;
    bool saved_ = false;
    bool complete_ = false;  // the server sent its whole list
};

// The group and its count a LIST line gives ("name high low flag", the name
// lower-cased, the count high - low + 1 and never below 0), or false for a
// line to pass over: a comment, or a name that cannot be a group.
bool groupFromListLine(std::string_view line, TNewsgroupEntry& out);

}  // namespace qor
