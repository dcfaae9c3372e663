#pragma once
// The user's preferences ("options.dat") and the three editable lists
// beside them. Loading never fails: a missing or damaged file gives
// defaults, and a damaged one is kept as "<file>.bad" and reported.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/FileTools.h"
#include "config/HomePath.h"

namespace qor {

class TSettings {
public:
    TSettings() { reset(); }

    void reset();
    void assign(const TSettings& other) { *this = other; }

    // Writes the whole file atomically, creating its folder first.
    void saveToFile(const std::string& fileName) const;
    // Reset, then read the file. Unreadable or foreign files keep a ".bad"
    // copy; the result says what happened.
    LoadResult loadFromFile(const std::string& fileName);
    // The data folder's file, with the data folder's default download folder
    // wherever the file names none.
    LoadResult loadFromHome(const THomePath& home);
    // The download folder AttDestPath stands for when empty (not stored);
    // the documents folder's "Qor Downloads" unless set.
    void setDefaultDownloadFolder(std::string folder);

    // Every key in file order, for front ends that list or edit settings.
    static const std::vector<std::string>& keys();
    // The value of a key as the file writes it; false for an unknown key.
    bool getValue(std::string_view key, std::string& value) const;
    // Checks and sets a value; false with a reason for an unknown key or a
    // value the key cannot hold.
    bool setValue(std::string_view key, std::string_view value, std::string& error);

    std::string lastServerName;
    std::string attDestPath;
    bool attDestSubFolder;
    bool downloadFromOtherServers;
    bool searchWithXPAT;
    bool searchWithXPATOtherServers;
    bool extractIncomplete;
    bool addIncompleteExt;
    int32_t maxRunningArticleJobs;
    int32_t maxConnectionsPerArticleJob;
    int32_t maxRunningHeaderJobs;
    int32_t maxConnectionsPerHeadersJob;
    int32_t headersPackageSize;
    std::string lastFromName;
    std::string lastFromEmail;
    uint8_t speedView;
    uint8_t dbClickMode1;
    std::string lastNZBOpenPath;
    bool lastNZBPromptOnAdd;
    bool lastNZBDownloadArticles;
    uint8_t lastNZBDownloadMode;
    bool lastNZBAddToList;
    bool associateNZB;
    bool lastNZBDeleteDownloadFolder;
    bool lastNZBAskIfNotEmpty;
    bool lastNZBPromptOnRemove;
    std::string lastAttCopyToPath;
    int32_t lastOptionsPage;
    // Articles are refused as damaged past this many MiB (1..4096); those
    // whose size is listed already past three times that size and 1 MiB.
    int32_t maxArticleMB;
    // After an NZB download: verify, repair, unpack; and on full success
    // remove the par2 and RAR files.
    bool postProcess;
    bool postProcessRemoveFiles;
    // Downloads decode each article as it arrives, straight into its file;
    // off, every article is kept in the cache and decoded from there.
    bool decodeOnArrival;

private:
    std::string defaultDownloads() const;
    std::string downloadDefault_;  // empty: the documents folder's
};

// An ordered list of text lines in a file of its own, compared without
// regard to ASCII case, duplicates allowed.
class TStringListFile {
public:
    virtual ~TStringListFile() = default;

    size_t count() const { return items_.size(); }
    const std::string& get(size_t i) const { return items_.at(i); }
    const std::vector<std::string>& items() const { return items_; }
    void add(std::string line) { items_.push_back(std::move(line)); }
    int indexOf(std::string_view line) const;
    void clear() { items_.clear(); }
    void assign(const TStringListFile& other) { items_ = other.items_; }
    void setItems(std::vector<std::string> items) { items_ = std::move(items); }

    // Clear (or the standard content), then the file's lines when it exists
    // and is not empty.
    LoadResult loadFromFile(const std::string& fileName);
    void saveToFile(const std::string& fileName) const;

protected:
    virtual void setEmptyContent() { items_.clear(); }
    std::vector<std::string> items_;
};

class TBlacklist : public TStringListFile {
public:
    // Adds each sender the list does not hold yet; answers how many were new.
    int addSenders(const std::vector<std::string>& senders);
};

class TAttIncludeList : public TStringListFile {};

class TAttExcludeList : public TStringListFile {
public:
    TAttExcludeList() { setStandard(); }
    void setStandard();

protected:
    void setEmptyContent() override { setStandard(); }
};

// The clean-up every edit of a list goes through: lines trimmed, empty
// lines dropped.
std::vector<std::string> cleanListLines(const std::vector<std::string>& lines);

}  // namespace qor
