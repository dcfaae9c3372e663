/*
 * Holds one progress item per posted file, kept in ascending fileId order so find can
 * binary-search it, and stores the items in a binary remember file. build makes the items from a
 * download list, resetParts and clearParts prepare or free the per-part entries, and setDone drops
 * an item's working data once the item is finished. saveToFile writes the items and, for
 * unfinished items, the parts already decoded; loadFromFile reads them back and throws
 * EMH_FileDamaged for anything out of order, out of range or cut short. The Newsgroups readers
 * pull group names from a stored article's headers.
 */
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
// Bytes per item in the file: four each for fileId and partCount and one for the Done byte;
// loadFromFile bounds the item count with it.
constexpr int64_t kItemBytes = 9;

// A 64-bit value goes as two 32-bit integers, low half first: 0x100000002 is written as 2, then 1,
// and a negative value comes back intact through two's complement.
void writeInt64(TBufferedWriteFile& out, int64_t v) {
    out.writeInteger(static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))));
    out.writeInteger(static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v) >> 32)));
}

int64_t readInt64(TBufferedReadFile& in) {
    const uint64_t low = static_cast<uint32_t>(in.readInteger());
    const uint64_t high = static_cast<uint32_t>(in.readInteger());
    return static_cast<int64_t>(high << 32 | low);
}

}  // namespace

// The missing marker matches in any letter case, the arrived marker only exactly.
bool isMissingPartMarker(const std::string& entry) { return iequals(entry, kMissingPartMarker); }
bool isArrivedPartMarker(const std::string& entry) { return entry == kArrivedPartMarker; }
bool isStoredPart(const std::string& entry) {
    return !entry.empty() && !isMissingPartMarker(entry) && !isArrivedPartMarker(entry);
}

void TRememberItem::clearArrived() {
    arrived.clear();
    arrivedName.clear();
    arrivedSize = 0;
    arrivedFileCrc.reset();
}

// Incomplete holds only together with done; marking done frees the part entries, the arrived data
// and the cached groups, while marking not done leaves them as they are.
void TRememberItem::setDone(bool isDone, bool isIncomplete) {
    done = isDone;
    incomplete = isDone && isIncomplete;
    if (isDone) {
        partFiles.clear();
        partFiles.shrink_to_fit();
        clearArrived();
        newsgroups.clear();
        articlesLookedAt = 0;
    }
}

// A part list shorter than partCount, as clearParts leaves it or as it is before resetParts,
// counts as not known; an arrived marker counts as known.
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

// Counts the stored entries and reads articles only when that count differs from the last call's,
// in part order, stopping at the first that yields groups; a part whose file is gone is skipped.
void TRememberItem::readNewsgroups() {
    newsgroups.clear();
    size_t stored = 0;
    for (const std::string& f : partFiles) stored += isStoredPart(f);
    if (stored == articlesLookedAt) return;
    articlesLookedAt = stored;
    for (const std::string& f : partFiles) {
        if (!isStoredPart(f) || !fileExists(f)) continue;
        newsgroups = TRememberList::readArticleNewsgroups(f);
        if (!newsgroups.empty()) return;
    }
}

// Reads header lines up to the first empty line or the end of the file, each line at most
// kMaxHeaderBytes, and stops gathering once more than four times that much is held.
std::vector<std::string> TRememberList::readArticleNewsgroups(const std::string& articleFile) {
    TBufferedReadFile in;
    in.maxLineBytes = kMaxHeaderBytes;
    in.open(articleFile, kArticleBuffer);
    std::string headers, line;
    while (in.readLine(line) && !line.empty() && headers.size() <= 4 * kMaxHeaderBytes) {
        headers += line;
        headers += '\n';
    }
    return newsgroupsOfHeaders(headers);
}

// Joins every Newsgroups header and its continuation lines, which must start with a space, into
// one comma-separated text; a CR before the LF is dropped and the first empty line ends the
// headers.
std::vector<std::string> TRememberList::newsgroupsOfHeaders(std::string_view headers) {
    std::string joined;
    bool inHeader = false;
    while (!headers.empty()) {
        const size_t lf = headers.find('\n');
        std::string_view line = headers.substr(0, lf);
        headers.remove_prefix(lf == std::string_view::npos ? headers.size() : lf + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) break;
        if (istartsWith(line, "newsgroups:")) {
            if (!joined.empty()) joined += ',';
            joined += trim(line.substr(11));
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
    // Each item is trimmed; empty ones are dropped, at most kMaxGroups are kept, and names that
    // fail isValidGroupName or are longer than 255 bytes are left out. For "Newsgroups: a.b, c.d"
    // followed by the continuation " e.f", the joined text is "a.b, c.d,e.f", which gives three
    // groups.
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

// Lower-bound search: on a match hi moves left and lo is set to mid, so position ends at the match
// or at the insertion point. For ids 3, 7, 9 and a search for 8: mid 1 holds 7 < 8, so lo becomes
// 2; mid 2 holds 9, so hi becomes 1; the result is position 2 and false.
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

// Each identifier is inserted where find reports, so the items stay sorted whatever the list's
// order, and a repeated identifier keeps its first entry. partFiles stays empty until resetParts,
// and partCount is capped at INT32_MAX.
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
    // Done items get no entries; resetting articlesLookedAt makes readNewsgroups read the articles
    // again.
    for (TRememberItem& it : items_) {
        it.partFiles.clear();
        it.newsgroups.clear();
        it.articlesLookedAt = 0;
        if (!it.done) it.partFiles.assign(static_cast<size_t>(std::max(0, it.partCount)), std::string());
    }
}

void TRememberList::clearParts() {
    // Frees the entries of finished and unfinished items alike; afterwards allPartsKnown and
    // allPartsMissing are false for any item with parts.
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
    // Arrived parts of finished items are never written; when no unfinished item has any, the file
    // ends after the items, and loadFromFile reads that as having no arrived section.
    const auto withArrived = [](const TRememberItem& it) { return !it.done && !it.arrived.empty(); };
    const auto n = std::count_if(items_.begin(), items_.end(), withArrived);
    if (n > 0) {
        out.writeInteger(static_cast<int32_t>(n));
        for (const TRememberItem& it : items_) {
            if (!withArrived(it)) continue;
            out.writeInteger(it.fileId);
            out.writeString(it.arrivedName);
            writeInt64(out, it.arrivedSize);
            out.writeByte(it.arrivedFileCrc ? 1 : 0);
            if (it.arrivedFileCrc) out.writeInteger(static_cast<int32_t>(*it.arrivedFileCrc));
            out.writeInteger(static_cast<int32_t>(it.arrived.size()));
            for (const TArrivedPart& a : it.arrived) {
                out.writeInteger(a.part);
                writeInt64(out, a.piece.yBegin);
                writeInt64(out, a.piece.yEnd);
                writeInt64(out, a.piece.size);
                out.writeInteger(static_cast<int32_t>(a.piece.crc));
            }
        }
    }
    out.close();
}

void TRememberList::loadFromFile(const std::string& path) {
    // items_ is emptied first and filled only at the end, so a damaged file leaves the list empty.
    items_.clear();
    TBufferedReadFile in;
    in.open(path, kFileBuffer);
    if (in.size() < 4) throw EMH_FileDamaged(path);
    const int32_t n = in.readInteger();
    // The count must fit in the bytes left at nine per item, so the loop below cannot read past
    // the end: with 20 bytes left, at most 2 items pass.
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
    // A read past the end inside the arrived section is turned into EMH_FileDamaged, and bytes
    // left over after the section count as damage too.
    if (in.bytesLeft() > 0) {
        try {
            readArrived(in, items);
        } catch (const EUnexpectedEOFError&) {
            throw EMH_FileDamaged(path);
        }
        if (in.bytesLeft() != 0) throw EMH_FileDamaged(path);
    }
    items_ = std::move(items);
}

void TRememberList::readArrived(TBufferedReadFile& in, std::vector<TRememberItem>& items) {
    const std::string& path = in.fileName();
    const int32_t n = in.readInteger();
    // There must be between one record and one per item, and each record must name an existing
    // unfinished item that has not yet been given arrived parts, found by lower_bound over the
    // sorted items.
    if (n <= 0 || static_cast<size_t>(n) > items.size()) throw EMH_FileDamaged(path);
    for (int32_t i = 0; i < n; ++i) {
        const int32_t fileId = in.readInteger();
        const auto at = std::lower_bound(items.begin(), items.end(), fileId,
                                         [](const TRememberItem& it, int32_t id) { return it.fileId < id; });
        if (at == items.end() || at->fileId != fileId || at->done || !at->arrived.empty()) throw EMH_FileDamaged(path);
        TRememberItem& it = *at;
        it.arrivedName = in.readString();
        it.arrivedSize = readInt64(in);
        const uint8_t hasCrc = in.readByte();
        if (hasCrc > 1) throw EMH_FileDamaged(path);
        if (hasCrc) it.arrivedFileCrc = static_cast<uint32_t>(in.readInteger());
        const int32_t parts = in.readInteger();
        // The name must be set, the size must lie between 1 and kMaxYEncFileSize, and the part
        // count between 1 and the item's partCount.
        if (it.arrivedName.empty() || it.arrivedSize <= 0 || it.arrivedSize > kMaxYEncFileSize || parts <= 0 ||
            parts > it.partCount)
            throw EMH_FileDamaged(path);
        for (int32_t p = 0; p < parts; ++p) {
            TArrivedPart a;
            a.part = in.readInteger();
            a.piece.yBegin = readInt64(in);
            a.piece.yEnd = readInt64(in);
            a.piece.size = readInt64(in);
            a.piece.crc = static_cast<uint32_t>(in.readInteger());
            a.piece.check = TPieceCheck::Good;
            a.piece.placed = true;
            // A ranged piece needs yBegin <= yEnd <= arrivedSize and a size of yEnd - yBegin + 1,
            // so bytes 1 to 500000 must have size 500000; an unranged piece has both ends 0 and
            // the whole file's size.
            const bool ranged = a.piece.yBegin > 0;
            const bool fits = ranged ? a.piece.yEnd >= a.piece.yBegin && a.piece.yEnd <= it.arrivedSize &&
                                           a.piece.size == a.piece.yEnd - a.piece.yBegin + 1
                                     : a.piece.yBegin == 0 && a.piece.yEnd == 0 && a.piece.size == it.arrivedSize;
            // Part numbers run from 1 to partCount, and each may appear only once per item.
            if (a.part < 1 || a.part > it.partCount || !fits) throw EMH_FileDamaged(path);
            for (const TArrivedPart& b : it.arrived)
                if (b.part == a.part) throw EMH_FileDamaged(path);
            it.arrived.push_back(a);
        }
    }
}

}  // namespace qor
