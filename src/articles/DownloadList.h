#pragma once
// The hand-over from the article lists to the download job: the posted
// files to fetch, their parts, and for each part the articles that carry it.
//
// Sizes and article numbers are 64-bit, in memory and in the stored file,
// whose fields are decimal text: files over 2 GiB and article numbers past
// 2^31 are everyday data. A stored value too large to hold reads as 0,
// the value of a field that was not given.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qor {

struct TDLPartInfo {
    int32_t groupIndex = -1;    // into TDownloadList::Newsgroups; outside it: no group
    int64_t articleNumber = 0;  // 0 when not given
    int64_t bytes = 0;          // 0 when not given
    std::string messageId;      // without angle brackets; empty when not given

    // A source can be fetched by message-id, or by group and number.
    bool fetchable(size_t groupCount) const {
        return !messageId.empty() || (groupIndex >= 0 && static_cast<size_t>(groupIndex) < groupCount && articleNumber > 0);
    }
};

// The sources of one part, in preference order.
class TDLPartInfos {
public:
    size_t count() const { return items_.size(); }
    TDLPartInfo& item(size_t i) { return items_.at(i); }
    const TDLPartInfo& item(size_t i) const { return items_.at(i); }
    TDLPartInfo& add() { return items_.emplace_back(); }
    void assign(const TDLPartInfos& other) { items_ = other.items_; }
    const std::vector<TDLPartInfo>& items() const { return items_; }

private:
    std::vector<TDLPartInfo> items_;
};

// Entry i holds part number i + 1; a part without sources is an empty entry.
class TDLPartList {
public:
    size_t count() const { return parts_.size(); }
    TDLPartInfos& item(size_t i) { return parts_.at(i); }
    const TDLPartInfos& item(size_t i) const { return parts_.at(i); }
    void setCount(size_t n) { parts_.resize(n); }
    void assign(const TDLPartList& other) { parts_ = other.parts_; }

private:
    std::vector<TDLPartInfos> parts_;
};

struct TDLFileInfo {
    TDLFileInfo() = default;
    TDLFileInfo(int32_t fileId, size_t partCount, int64_t size, std::string sender, std::string subject);
    void assign(const TDLFileInfo& other) { *this = other; }

    int32_t fileId = 0;
    std::string subject;  // stored form: byte 31 where the part counter stood
    std::string sender;
    int64_t size = 0;
    TDLPartList parts;
};

struct TDownloadTotals {
    double files = 0;
    double parts = 0;
    double bytes = 0;
};

class TDownloadList {
public:
    size_t count() const { return files_.size(); }
    TDLFileInfo& item(size_t i) { return *files_.at(i); }
    const TDLFileInfo& item(size_t i) const { return *files_.at(i); }
    TDLFileInfo& addNew();
    void add(std::unique_ptr<TDLFileInfo> file);
    void clear();
    TDownloadTotals getTotals() const;

    // Throws EFileError on write errors.
    void saveToFile(const std::string& path) const;
    // A missing path gives an empty list. A damaged file throws
    // EUnexpectedEOFError (too short) or EConvertError (bad count line).
    void loadFromFile(const std::string& path);
    // The same on bytes already in memory (name used in messages).
    void loadFromBytes(std::string_view data, const std::string& name);

    std::vector<std::string> newsgroups;

private:
    std::vector<std::unique_ptr<TDLFileInfo>> files_;
};

}  // namespace qor
