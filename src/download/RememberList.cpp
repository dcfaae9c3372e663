#include "download/RememberList.h"

#include <algorithm>

#include "articles/DownloadList.h"
#include "common/BufferedReadFile.h"
#include "common/BufferedWriteFile.h"
#include "common/FileTools.h"
#include "common/StrTools.h"
#include "headers/MHError.h"
#include "transport/NNTPParsers.h"

namespace qor {

namespace {

constexpr int64_t kFileBuffer = 131072;
constexpr int64_t kArticleBuffer = 4096;
constexpr size_t kMaxGroups = 100;            // a crosspost to more is not a binary post
constexpr size_t kMaxHeaderBytes = 1 << 20;   // of the Newsgroups header with its continuations
constexpr int64_t kItemBytes = 9;

}  // namespace

bool isMissingPartMarker(const std::string& entry) { return iequals(entry, kMissingPartMarker); }

void TRememberItem::setDone(bool isDone, bool isIncomplete) {
    done = isDone;
    incomplete = isDone && isIncomplete;
    if (isDone) {
        partFiles.clear();
        partFiles.shrink_to_fit();
        newsgroups.clear();
        articlesLookedAt = 0;
    }
}

bool TRememberItem::allPartsKnown() const {
    if (partCount <= 0) return true;
    if (partFiles.size() < static_cast<size_t>(partCount)) return false;
    for (int32_t i = 0; i < partCount; ++i)
        if (partFiles[static_cast<size_t>(i)].empty()) return false;
    return true;
}

bool TRememberItem::allPartsMissing() const {
    if (partCount <= 0) return true;
    if (partFiles.size() < static_cast<size_t>(partCount)) return false;
    for (int32_t i = 0; i < partCount; ++i)
        if (!isMissingPartMarker(partFiles[static_cast<size_t>(i)])) return false;
    return true;
}

void TRememberItem::readNewsgroups() {
    newsgroups.clear();
    size_t stored = 0;
    for (const std::string& f : partFiles) stored += !f.empty() && !isMissingPartMarker(f);
    if (stored == articlesLookedAt) return;
    articlesLookedAt = stored;
    for (const std::string& f : partFiles) {
        if (f.empty() || isMissingPartMarker(f) || !fileExists(f)) continue;
        newsgroups = TRememberList::readArticleNewsgroups(f);
        if (!newsgroups.empty()) return;
    }
}

std::vector<std::string> TRememberList::readArticleNewsgroups(const std::string& articleFile) {
    TBufferedReadFile in;
    in.maxLineBytes = kMaxHeaderBytes;
    in.open(articleFile, kArticleBuffer);
    std::string joined;
    bool inHeader = false;
    std::string line;
    while (in.readLine(line) && !line.empty()) {
        if (istartsWith(line, "newsgroups:")) {
            if (!joined.empty()) joined += ',';
            joined += trim(std::string_view(line).substr(11));
            inHeader = true;
        } else if (inHeader && line.front() == ' ') {
            joined += ',';
            joined += trim(line);
        } else {
            inHeader = false;
        }
        if (joined.size() > kMaxHeaderBytes) break;
    }
    // Items end at commas and runs of white space; double quotes may hold either.
    std::vector<std::string> groups;
    std::string item;
    bool quoted = false;
    auto flush = [&] {
        std::string t = trim(item);
        item.clear();
        if (t.empty() || groups.size() >= kMaxGroups) return;
        // A name goes on a GROUP command line later.
        if (isValidGroupName(t) && t.size() <= 255) groups.push_back(std::move(t));
    };
    for (char c : joined) {
        if (c == '"') {
            quoted = !quoted;
        } else if (!quoted && (c == ',' || isBlankOrControl(c))) {
            flush();
        } else {
            item += c;
        }
    }
    flush();
    return groups;
}

bool TRememberList::find(int32_t fileId, size_t& position) const {
    int64_t lo = 0, hi = static_cast<int64_t>(items_.size()) - 1;
    bool found = false;
    while (hi >= lo) {
        const int64_t mid = (lo + hi) / 2;
        if (items_[static_cast<size_t>(mid)].fileId < fileId) {
            lo = mid + 1;
        } else {
            hi = mid - 1;
            if (items_[static_cast<size_t>(mid)].fileId == fileId) {
                lo = mid;
                found = true;
            }
        }
    }
    position = static_cast<size_t>(lo);
    return found;
}

TRememberItem* TRememberList::findItem(int32_t fileId) {
    size_t pos;
    return find(fileId, pos) ? &items_[pos] : nullptr;
}

const TRememberItem* TRememberList::findItem(int32_t fileId) const {
    size_t pos;
    return find(fileId, pos) ? &items_[pos] : nullptr;
}

void TRememberList::build(const TDownloadList& list) {
    items_.clear();
    for (size_t i = 0; i < list.count(); ++i) {
        const TDLFileInfo& f = list.item(i);
        size_t pos;
        if (find(f.fileId, pos)) continue;
        TRememberItem it;
        it.fileId = f.fileId;
        it.partCount = static_cast<int32_t>(std::min<size_t>(f.parts.count(), INT32_MAX));
        items_.insert(items_.begin() + static_cast<long>(pos), std::move(it));
    }
}

void TRememberList::resetParts() {
    for (TRememberItem& it : items_) {
        it.partFiles.clear();
        it.newsgroups.clear();
        it.articlesLookedAt = 0;
        if (!it.done) it.partFiles.assign(static_cast<size_t>(std::max(0, it.partCount)), std::string());
    }
}

void TRememberList::clearParts() {
    for (TRememberItem& it : items_) {
        it.partFiles.clear();
        it.partFiles.shrink_to_fit();
        it.newsgroups.clear();
        it.articlesLookedAt = 0;
    }
}

int32_t TRememberList::doneCount() const {
    return static_cast<int32_t>(std::count_if(items_.begin(), items_.end(), [](const auto& i) { return i.done; }));
}

int32_t TRememberList::incompleteCount() const {
    return static_cast<int32_t>(
        std::count_if(items_.begin(), items_.end(), [](const auto& i) { return i.done && i.incomplete; }));
}

int64_t TRememberList::totalParts() const {
    int64_t n = 0;
    for (const TRememberItem& it : items_) n += std::max(0, it.partCount);
    return n;
}

void TRememberList::saveToFile(const std::string& path, Durability durability) const {
    TBufferedWriteFile out;
    out.openAtomic(path, kFileBuffer, 0600, durability);
    out.writeInteger(static_cast<int32_t>(items_.size()));
    for (const TRememberItem& it : items_) {
        out.writeInteger(it.fileId);
        out.writeInteger(it.partCount);
        out.writeByte(it.done ? (it.incomplete ? 2 : 1) : 0);
    }
    out.close();
}

void TRememberList::loadFromFile(const std::string& path) {
    items_.clear();
    TBufferedReadFile in;
    in.open(path, kFileBuffer);
    if (in.size() < 4) throw EMH_FileDamaged(path);
    const int32_t n = in.readInteger();
    if (n < 0 || static_cast<int64_t>(n) > in.bytesLeft() / kItemBytes) throw EMH_FileDamaged(path);
    std::vector<TRememberItem> items;
    items.reserve(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
        TRememberItem it;
        it.fileId = in.readInteger();
        it.partCount = in.readInteger();
        const uint8_t done = in.readByte();
        // Binary search needs the order the writer keeps.
        if (done > 2 || it.partCount < 0 || (!items.empty() && items.back().fileId >= it.fileId))
            throw EMH_FileDamaged(path);
        it.done = done != 0;
        it.incomplete = done == 2;
        items.push_back(std::move(it));
    }
    items_ = std::move(items);
}

}  // namespace qor
