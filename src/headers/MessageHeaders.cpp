/*
 * Groups incoming article headers into files inside one locked folder of flat stores plus a parts
 * store. open takes an exclusive flock on the folder, loads every store and brings them back in
 * line. fileHeader finds a file through a hash index on the search key, which is built lazily from
 * FILES and kept current after that. It then either adds the part or creates the record with its
 * subject and sender lines. flush and close write the stores in one fixed order, running every
 * step and passing on the first failure; close refuses to close anything after a failed flush. The
 * sender-text checks at the end are free functions used when posting.
 */
#include "headers/MessageHeaders.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "common/FileTools.h"
#include "common/StrTools.h"

namespace qor {

using Lock = std::lock_guard<std::recursive_mutex>;

namespace {

// Runs every step; the first failure passes on after the last step.
class StepRunner {
public:
    // Calls f and keeps only the first exception seen; later failures are dropped, so finish
    // reports the earliest one.
    template <class F>
    void run(F&& f) {
        try {
            f();
        } catch (...) {
            if (!first_) first_ = std::current_exception();
        }
    }
    void finish() {
        if (first_) std::rethrow_exception(first_);
    }

private:
    std::exception_ptr first_;
};

}  // namespace

// The number of the kind is handed on to the parts store.
TMessageHeaders::TMessageHeaders(THeadersKind kind) : kind_(kind), parts_(static_cast<int>(kind)) {}

TMessageHeaders::~TMessageHeaders() {
    // Whoever opened the database closes it; here nothing more is written.
    if (!folder_.empty()) {
        // A destructor must not throw, so errors of discarding are swallowed; unsaved changes are
        // dropped, not flushed.
        try {
            doDiscard();
        } catch (...) {
        }
    }
}

std::string TMessageHeaders::folder() const {
    Lock l(lock_);
    return folder_;
}

bool TMessageHeaders::isOpen() const {
    Lock l(lock_);
    return !folder_.empty();
}

void TMessageHeaders::requireOpen() const {
    // Takes no lock of its own; the public callers here already hold lock_.
    if (folder_.empty()) throw EQorError("The header database is not open");
}

// --- open, flush, close -----------------------------------------------------

void TMessageHeaders::lockFolder(const std::string& folder) {
    // The folder is created first, because the lock is taken on the directory itself.
    ensureDir(folder);
    // O_CLOEXEC keeps child processes from inheriting the descriptor, and with it the lock.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) throw EFileError("Cannot open", folder, errno);
    // One process at a time: a second writer would overwrite the first's
    // files with its own memory copy.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // errno is saved before ::close can overwrite it. Because of LOCK_NB, a lock held
        // elsewhere fails at once with EWOULDBLOCK instead of waiting.
        const int err = errno;
        ::close(fd);
        if (err == EWOULDBLOCK) throw EQorError("The header database is in use by another program: " + folder);
        throw EFileError("Cannot lock", folder, err);
    }
    // The lock lasts as long as this descriptor stays open; unlockFolder closes it.
    folderLock_ = fd;
}

void TMessageHeaders::unlockFolder() {
    if (folderLock_ >= 0) ::close(folderLock_);
    folderLock_ = -1;
}

void TMessageHeaders::open(const std::string& folder) {
    Lock l(lock_);
    // Reopening closes the current folder first; if that close throws, the old folder stays open
    // and the new one is not touched.
    if (!folder_.empty()) close();
    // A failed lock throws before anything is loaded, and lockFolder has already closed its
    // descriptor.
    lockFolder(folder);
    try {
        doOpen(folder);
        reconcile();
    } catch (...) {
        // doDiscard removes the folder only when folder_ is set, so the path is filled in in case
        // the failure came before doOpen set it.
        if (folder_.empty()) folder_ = folder;
        // Closes every store without writing, drops the lock and removes the folder if it ended up
        // empty.
        doDiscard();
        throw;
    }
}

void TMessageHeaders::doOpen(const std::string& folder) {
    folder_ = folder;
    fid_.open(joinPath(folder, "FID.DAT"));
    files_.open(joinPath(folder, "FILES.DAT"));
    index_.open(joinPath(folder, "FILESIDX.DAT"));
    senders_.open(joinPath(folder, "SENDERS.DAT"));
    subjects_.open(joinPath(folder, "SUBJECTS.DAT"));
    freeSubjects_.open(joinPath(folder, "SUBJECTSFREE.DAT"));
    newsgroups_.open(joinPath(folder, "NG.DAT"));
    parts_.setFolder(joinPath(folder, "POSTS"));
    // The index orders FIDs through sortKey, which reads files_, senders_ and subjects_, so
    // sorting needs all three open.
    index_.setOrder([this](int32_t f) { return sortKey(f); });
}

// The flat files are written one after the other, so a crash may leave
// them a step apart. Opening brings them back in line: the index holds
// every record once, and no line in use is listed as free.
void TMessageHeaders::reconcile() {
    std::vector<int32_t> kept;
    const std::vector<int32_t>& stored = index_.values();
    kept.reserve(stored.size());
    // testAndMark admits a FID at most once, so duplicates in the stored index and FIDs the files
    // store rejects are dropped. Example: stored order 3,5,3 with records 3,5,7 keeps 3,5. The
    // counts 2 and 3 then differ, so the walk below finds 7 unmarked, and 7 is added later.
    for (int32_t f : stored)
        if (files_.testAndMark(f)) kept.push_back(f);
    std::vector<int32_t> missing;
    // The walk over all records runs only when some record is not yet in the index.
    if (static_cast<int64_t>(kept.size()) != files_.count())
        for (const TMH_Files::TItem* it = files_.nextItem(0); it; it = files_.nextItem(it->fid))
            if (files_.testAndMark(it->fid)) missing.push_back(it->fid);
    // The marks are cleared so that later testAndMark calls start fresh.
    files_.clearMarks();
    // The index is rewritten only when entries were dropped or records were missing.
    if (kept.size() != stored.size() || !missing.empty()) {
        index_.replace(std::move(kept));
        for (int32_t f : missing) index_.addLater(f);
    }

    if (freeSubjects_.count() > 0) {
        // used[i] becomes true when some file points at subject line i; indices outside the
        // subjects store are ignored.
        std::vector<bool> used(static_cast<size_t>(subjects_.count()), false);
        for (const TMH_Files::TItem* it = files_.nextItem(0); it; it = files_.nextItem(it->fid))
            if (it->subjectIndex >= 0 && it->subjectIndex < subjects_.count())
                used[static_cast<size_t>(it->subjectIndex)] = true;
        // values() returns a copy, so removing during the loop does not disturb it. A free line
        // that is out of range or still in use is removed, so it can never be handed to a second
        // file.
        for (int32_t line : freeSubjects_.values())
            if (line < 0 || line >= subjects_.count() || used[static_cast<size_t>(line)]) freeSubjects_.remove(line);
    }
}

void TMessageHeaders::flush() {
    Lock l(lock_);
    // flush on a closed database does nothing, whereas clear throws.
    if (folder_.empty()) return;
    doFlush();
}

std::array<TMH_Store*, 7> TMessageHeaders::storesInFlushOrder() {
    return {&senders_, &subjects_, &freeSubjects_, &index_, &files_, &newsgroups_, &fid_};
}

void TMessageHeaders::doFlush() {
    StepRunner steps;
    // Every store is attempted even after a failure; the parts store is flushed last, and finish
    // rethrows the first error.
    for (TMH_Store* s : storesInFlushOrder()) steps.run([&] { s->flush(); });
    steps.run([&] { parts_.flushAll(); });
    steps.finish();
}

void TMessageHeaders::discard() {
    Lock l(lock_);
    doDiscard();
}

void TMessageHeaders::doDiscard() {
    // Closes without flushing, so changes still in memory are dropped.
    for (TMH_Store* s : storesInFlushOrder()) s->close();
    parts_.close();
    // The key index is emptied and marked unbuilt, so a later open rebuilds it from the loaded
    // records.
    keyIndex_.clear();
    keyIndexBuilt_ = false;
    unlockFolder();
    // The folder is removed only if nothing is left in it, for example after a fresh folder was
    // opened and then discarded.
    if (!folder_.empty()) removeFolderIfEmpty(folder_);
    folder_.clear();
}

void TMessageHeaders::close() {
    Lock l(lock_);
    if (folder_.empty()) return;
    doClose();
}

void TMessageHeaders::doClose() {
    // A failed flush keeps everything open: closing now would lose the
    // changes it could not write.
    doFlush();
    // Once the flush has passed, closing goes through every store and clears the key index, the
    // lock and folder_ even when a step fails; the first failure is thrown only at the end.
    StepRunner steps;
    for (TMH_Store* s : storesInFlushOrder()) steps.run([&] { s->flushAndClose(); });
    steps.run([&] { parts_.flushAndClose(); });
    keyIndex_.clear();
    keyIndexBuilt_ = false;
    unlockFolder();
    removeFolderIfEmpty(folder_);
    folder_.clear();
    steps.finish();
}

void TMessageHeaders::clear() {
    Lock l(lock_);
    requireOpen();
    doClear();
}

void TMessageHeaders::doClear() {
    // Every store is emptied, the parts first; the folder and its lock stay held.
    parts_.clear();
    newsgroups_.clear();
    freeSubjects_.clear();
    subjects_.clear();
    senders_.clear();
    index_.clear();
    files_.clear();
    fid_.clear();
    keyIndex_.clear();
    keyIndexBuilt_ = true;  // empty, and kept up to date from here on
}

// --- the search key -----------------------------------------------------------

uint64_t TMessageHeaders::keyHash(int32_t total, int64_t article, std::string_view sender,
                                  std::string_view subject) const {
    // The article number enters the hash only for single-part keys, matching keyMatches. With a
    // total of 4, posts with different articles but equal sender and subject hash alike and land
    // in one file.
    uint64_t h = mixHash(static_cast<uint32_t>(total), total == 1 ? static_cast<uint64_t>(article) : 0);
    h = mixHash(h, foldedHash(sender));
    return mixHash(h, foldedHash(subject));
}

uint64_t TMessageHeaders::recordHash(const TMH_Files::TItem& it) const {
    return keyHash(it.totalParts, it.lowestArticle, senders_.get(it.senderIndex), subjects_.get(it.subjectIndex));
}

namespace {
// Texts of one file mostly arrive in the very same letter case.
bool sameText(std::string_view a, std::string_view b) {
    // Equal lengths are required first; the plain byte comparison settles the usual same-case
    // texts before the case-insensitive one runs.
    return a.size() == b.size() && (a == b || iequals(a, b));
}
}  // namespace

bool TMessageHeaders::keyMatches(const TMH_Files::TItem& it, const Key& key) const {
    // The cheap number comparisons run before the two text lookups.
    return it.totalParts == key.totalParts && (key.totalParts != 1 || it.lowestArticle == key.article) &&
           sameText(subjects_.get(it.subjectIndex), key.subject) && sameText(senders_.get(it.senderIndex), key.sender);
}

TMH_SortKey TMessageHeaders::sortKey(int32_t fid) const {
    TMH_SortKey k;
    k.fid = fid;
    const TMH_Files::TItem* it = files_.find(fid);
    // For an unknown FID only fid is set here and exists is not set.
    if (!it) return k;
    k.exists = true;
    k.totalParts = it->totalParts;
    k.article = it->lowestArticle;
    k.senderIndex = it->senderIndex;
    k.sender = senders_.get(it->senderIndex);
    k.subject = subjects_.get(it->subjectIndex);
    return k;
}

void TMessageHeaders::ensureKeyIndex() {
    // The index is built once per open, on first use; fileHeader and deleteFile keep it current
    // from then on.
    if (keyIndexBuilt_) return;
    keyIndex_.clear();
    keyIndex_.reserve(static_cast<size_t>(files_.count()));
    for (const TMH_Files::TItem* it = files_.nextItem(0); it; it = files_.nextItem(it->fid))
        keyIndex_.insert(recordHash(*it), it->fid);
    keyIndexBuilt_ = true;
}

int32_t TMessageHeaders::find(const Key& key) {
    ensureKeyIndex();
    // Hash collisions are settled by the predicate, which checks that the record really matches
    // the key.
    const int32_t f = keyIndex_.find(keyHash(key.totalParts, key.article, key.sender, key.subject), [&](int32_t id) {
        const TMH_Files::TItem* it = files_.find(id);
        return it && keyMatches(*it, key);
    });
    // Any answer from the index that is not positive becomes 0, meaning not found.
    return f > 0 ? f : 0;
}

int32_t TMessageHeaders::takeNewFid() {
    // A FID still on record (a counter older than FILES.DAT) is skipped.
    int32_t f = fid_.nextValue();
    // A FID that is taken is skipped by stepping up, and INT32_MAX wraps to 1, so 0 is never
    // handed out. Example: a counter of 5 with records 5 and 6 gives 7. Needing more tries than
    // there are records means every number is taken.
    for (int64_t tries = 0; files_.exists(f); ++tries) {
        if (tries > files_.count()) throw EQorError("No free file number left in " + folder_);
        f = f == INT32_MAX ? 1 : f + 1;
    }
    return f;
}

TMH_AddResult TMessageHeaders::fileHeader(const Key& rawKey, const Part& part, int64_t recordArticle, double date,
                                          int64_t sizeBytes) {
    requireOpen();
    // Texts are stored one per line: the key is built from what is stored.
    std::string senderBuffer, subjectBuffer;
    // The returned views may point into the local buffers, which live until the end of this call.
    const std::string_view sender = TMH_TextStore::oneLine(rawKey.sender, senderBuffer);
    const std::string_view subject = TMH_TextStore::oneLine(rawKey.subject, subjectBuffer);
    // For multi-part keys the article is zeroed, so find, the hash and keyMatches all see the same
    // key.
    const Key key{rawKey.totalParts, rawKey.totalParts == 1 ? rawKey.article : 0, sender, subject};

    TMH_AddResult r;
    // find also builds the key index when needed, so the insert further down always lands in a
    // built index.
    r.fid = find(key);
    if (r.fid > 0) {
        r.completeness = parts_.addPart(r.fid, key.totalParts, part.partNumber, part.newsgroupIndex,
                                        part.articleNumber, part.messageId, part.bytes, &r.newPart);
        // An existing file only gains the part and has its record updated.
        files_.update(r.fid, recordArticle, r.completeness, date);
        return r;
    }

    const int32_t fid = takeNewFid();
    // Parts left under this FID by an earlier run that never recorded the
    // file must not become part of the new one.
    parts_.deleteFile(fid);
    r.completeness = parts_.addPart(fid, key.totalParts, part.partNumber, part.newsgroupIndex, part.articleNumber,
                                    part.messageId, part.bytes, &r.newPart);
    fid_.setValue(fid);
    int32_t subjectLine;
    // The largest freed subject line is reused and its old text overwritten; otherwise a new line
    // is appended.
    if (freeSubjects_.last(subjectLine)) {
        freeSubjects_.remove(subjectLine);
        subjects_.put(subjectLine, subject);
    } else {
        subjectLine = subjects_.add(subject);
    }
    // indexOfOrAdd gives the line of an equal sender text, or adds one.
    const int32_t senderLine = senders_.indexOfOrAdd(sender);
    files_.putNew(fid, senderLine, subjectLine, key.totalParts, recordArticle, date, sizeBytes, r.completeness);
    index_.addLater(fid);
    keyIndex_.insert(keyHash(key.totalParts, key.article, sender, subject), fid);
    r.fid = fid;
    r.newFile = true;
    return r;
}

// --- operations on files --------------------------------------------------------

bool TMessageHeaders::deleteFile(int32_t fid) {
    Lock l(lock_);
    requireOpen();
    // Parts are deleted first, so stray parts of a FID without a record are removed even though
    // the answer is then false.
    parts_.deleteFile(fid);
    const TMH_Files::TItem* it = files_.find(fid);
    if (!it) return false;
    // An unbuilt key index needs no update, because it will be built from the records that remain.
    if (keyIndexBuilt_) keyIndex_.erase(recordHash(*it), fid);
    index_.removeLater(fid);
    int32_t subjectLine = -1;
    files_.remove(fid, subjectLine);
    // files_.remove reports the subject line of the removed record, and that line is then listed
    // as free.
    freeSubjects_.add(subjectLine);
    return true;
}

bool TMessageHeaders::setState(int32_t fid, uint8_t state) {
    Lock l(lock_);
    return files_.setState(fid, state);
}

bool TMessageHeaders::setHidden(int32_t fid, uint8_t hidden) {
    Lock l(lock_);
    return files_.setHidden(fid, hidden);
}

std::unique_ptr<TDLFileInfo> TMessageHeaders::createDownloadInfo(int32_t fid) {
    Lock l(lock_);
    const TMH_Files::TItem* it = files_.find(fid);
    if (!it) return nullptr;
    const TMH_Files::TItem rec = *it;
    // A negative total gives no slots. Example: an announced total of 3,000,000 with parts seen up
    // to 40 gives 40 slots, and seen parts above the cap still give at most kMaxDownloadParts.
    int64_t slots = std::max(0, rec.totalParts);
    if (slots > kMaxDownloadParts) {
        // An absurd announced total: as many slots as parts were seen.
        int64_t highest = 0;
        for (const TPartInfo& p : parts_.parts(fid)) highest = std::max<int64_t>(highest, p.partNumber);
        slots = std::min<int64_t>(highest, kMaxDownloadParts);
    }
    auto info = std::make_unique<TDLFileInfo>(fid, static_cast<size_t>(slots), rec.size,
                                              senders_.get(rec.senderIndex), subjects_.get(rec.subjectIndex));
    parts_.fillDownloadParts(fid, info->parts);
    return info;
}

bool TMessageHeaders::getDisplay(int32_t fid, TMH_Display& out) {
    Lock l(lock_);
    out = TMH_Display{};
    const TMH_Files::TItem* it = files_.find(fid);
    if (!it) return false;
    out.subject = subjects_.get(it->subjectIndex);
    out.totalParts = it->totalParts;
    out.size = it->size;
    out.date = it->date;
    out.sender = senders_.get(it->senderIndex);
    out.hidden = it->hidden;
    out.state = it->state;
    out.completeness = it->completeness;
    return true;
}

bool TMessageHeaders::addToTotals(int32_t fid, double& partsSum, double& sizeSum) {
    Lock l(lock_);
    const TMH_Files::TItem* it = files_.find(fid);
    if (!it) return false;
    partsSum += it->totalParts;
    sizeSum += static_cast<double>(it->size);
    return true;
}

TMH_Statistics TMessageHeaders::getStatistics() {
    Lock l(lock_);
    TMH_Statistics s;
    for (const TMH_Files::TItem* it = files_.nextItem(0); it; it = files_.nextItem(it->fid)) {
        ++s.files;
        s.parts += it->totalParts;
        s.size += static_cast<double>(it->size);
        // A completeness value of 2 counts the file as incomplete.
        if (it->completeness == 2) ++s.incomplete;
    }
    return s;
}

void TMessageHeaders::getNewsgroups(std::vector<std::string>& out) {
    Lock l(lock_);
    out = newsgroups_.lines();
}

void TMessageHeaders::setNewsgroup(const std::string& name) {
    Lock l(lock_);
    newsgroups_.setSingle(name);
}

int64_t TMessageHeaders::fileCount() {
    Lock l(lock_);
    return files_.count();
}

bool TMessageHeaders::getFile(int32_t fid, TMH_Files::TItem& out) {
    Lock l(lock_);
    return files_.get(fid, out);
}

bool TMessageHeaders::nextFile(int64_t cursor, TMH_Files::TItem& out) {
    Lock l(lock_);
    return files_.next(cursor, out);
}

bool TMessageHeaders::previousFile(int64_t cursor, TMH_Files::TItem& out) {
    Lock l(lock_);
    return files_.previous(cursor, out);
}

void TMessageHeaders::forEachFile(const std::function<bool(const TMH_Files::TItem&)>& visit) {
    Lock l(lock_);
    for (const TMH_Files::TItem* it = files_.nextItem(0); it;) {
        // The FID is saved before the visit, and the walk continues from that FID rather than from
        // the item pointer.
        const int32_t fid = it->fid;
        if (!visit(*it)) return;
        it = files_.nextItem(fid);
    }
}

std::string TMessageHeaders::subjectText(int32_t index) {
    Lock l(lock_);
    return subjects_.get(index);
}

std::string TMessageHeaders::senderText(int32_t index) {
    Lock l(lock_);
    return senders_.get(index);
}

std::vector<TPartInfo> TMessageHeaders::getParts(int32_t fid) {
    Lock l(lock_);
    requireOpen();
    return parts_.parts(fid);
}

int32_t TMessageHeaders::partsFound(int32_t fid) {
    Lock l(lock_);
    requireOpen();
    const TMH_Files::TItem* it = files_.find(fid);
    // An unknown FID counts 0 parts found.
    return it ? parts_.partsFound(fid, it->totalParts) : 0;
}

std::vector<int32_t> TMessageHeaders::indexOrder() {
    Lock l(lock_);
    return index_.values();
}

void TMessageHeaders::partsTraffic(int64_t& loads, int64_t& writes) {
    Lock l(lock_);
    loads = parts_.bucketLoads();
    writes = parts_.bucketWrites();
}

void TMessageHeaders::setPartsCache(size_t maxBuckets, int64_t maxParts, TPartsCachePolicy policy) {
    Lock l(lock_);
    parts_.setCacheLimits(maxBuckets, maxParts, policy);
}

// --- sender texts ------------------------------------------------------------------

bool allCharsIn(std::string_view set, std::string_view text) {
    for (char c : text)
        if (set.find(c) == std::string_view::npos) return false;
    return true;
}

bool isValidSenderName(std::string_view text) {
    static constexpr std::string_view kSet =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ1234567890-_.@~ /\\*+()[]<>:;|$!="
        "\xE4\xF6\xFC\xC4\xD6\xDC\xDF";
    // Names typed on screen arrive as UTF-8; the set is single-byte.
    if (isValidUtf8(text)) return allCharsIn(kSet, utf8ToCp1252(text));
    return allCharsIn(kSet, text);
}

bool isValidEMail(std::string_view text) {
    static constexpr std::string_view kSet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ1234567890-_.@~";
    if (!allCharsIn(kSet, text)) return false;
    const size_t at = text.find('@');
    if (at == std::string_view::npos) return false;
    const std::string_view local = text.substr(0, at);
    const std::string_view domain = text.substr(at + 1);
    if (local.empty() || domain.empty()) return false;
    if (local.find("..") != std::string_view::npos || domain.find("..") != std::string_view::npos) return false;
    if (domain.find('@') != std::string_view::npos) return false;
    const size_t dot = local.find('.');
    if (dot != std::string_view::npos && (dot == 0 || dot == local.size() - 1)) return false;
    const std::vector<std::string_view> labels = splitView(domain, '.');
    for (std::string_view l : labels)
        if (l.empty()) return false;
    return labels.back().size() >= 2;
}

std::string senderText(const std::string& name, const std::string& address) {
    if (!name.empty() && !address.empty()) return "\"" + name + "\" <" + address + ">";
    return name.empty() ? address : name;
}

}  // namespace qor
