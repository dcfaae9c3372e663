/*
 * Newsgroup header database on top of TMessageHeaders. Each overview line is parsed, its subject's
 * part marker is split off, and the article is filed as one part keyed by total, article number,
 * sender and subject. A MINMAX.DAT file beside the database records the lowest and highest article
 * number filed. The do* overrides run that file's open, flush, discard, close and clear alongside
 * the base's own steps.
 */
#include "headers/NGHeaders.h"

#include "common/FileTools.h"
#include "transport/NNTPParsers.h"

namespace qor {

using Lock = std::lock_guard<std::recursive_mutex>;

TNGHeaders::TNGHeaders() : TMessageHeaders(THeadersKind::Newsgroup) {}

// Discards only while a folder is set. Errors are swallowed because a destructor must not throw.
TNGHeaders::~TNGHeaders() {
    if (!folder_.empty()) {
        try {
            doDiscard();
        } catch (...) {
        }
    }
}

void TNGHeaders::doOpen(const std::string& folder) {
    TMessageHeaders::doOpen(folder);
    minMax_.open(joinPath(folder, "MINMAX.DAT"));
}

// Both flushes always run, so MINMAX.DAT is still flushed when the base flush fails. The first
// error is the one rethrown.
void TNGHeaders::doFlush() {
    std::exception_ptr first;
    try {
        TMessageHeaders::doFlush();
    } catch (...) {
        first = std::current_exception();
    }
    try {
        minMax_.flush();
    } catch (...) {
        if (!first) first = std::current_exception();
    }
    if (first) std::rethrow_exception(first);
}

void TNGHeaders::doDiscard() {
    // MINMAX.DAT is closed before the base discards the rest of the folder.
    minMax_.close();
    TMessageHeaders::doDiscard();
}

void TNGHeaders::doClose() {
    // The base flushes MINMAX.DAT too (doFlush) before it closes anything.
    const std::string folder = folder_;
    TMessageHeaders::doClose();
    minMax_.flushAndClose();
    removeFolderIfEmpty(folder);
}

void TNGHeaders::doClear() {
    minMax_.clear();
    TMessageHeaders::doClear();
}

TMH_AddResult TNGHeaders::addHeader(int32_t totalParts, int64_t articleNumber, int64_t bytes,
                                    const std::string& messageId, double date, int32_t partNumber,
                                    std::string_view subject, std::string_view sender) {
    (void)messageId;
    Lock l(lock_);
    static const std::string kNoId;
    const TMH_AddResult r =
        fileHeader(Key{totalParts, articleNumber, sender, subject}, Part{partNumber, 0, articleNumber, kNoId, bytes},
                   articleNumber, date, bytes);
    // Zero means no value yet. With lowest 0 and article 500, lowest becomes 500; a later article
    // 300 lowers it to 300.
    if (minMax_.lowest() == 0 || articleNumber < minMax_.lowest()) minMax_.setLowest(articleNumber);
    if (minMax_.highest() == 0 || articleNumber > minMax_.highest()) minMax_.setHighest(articleNumber);
    return r;
}

bool TNGHeaders::addOverviewLine(std::string_view line, TMH_AddResult* result) {
    OverviewLine ov;
    // When the line cannot be parsed, nothing is filed and *result is left untouched.
    if (!parseOverviewLine(line, ov)) return false;
    std::string cleaned;
    // cleaned is the buffer blankRawMarkers writes into, so it must outlive s.
    const SplitSubject s = splitPartMarker(blankRawMarkers(ov.subject, cleaned));
    static const std::string kNoId;  // not stored in a newsgroup database
    const TMH_AddResult r = addHeader(s.total, ov.number, ov.bytes, kNoId, ov.date, s.part, s.subject, ov.from);
    if (result) *result = r;
    return true;
}

void TNGHeaders::clearHeaders() {
    Lock l(lock_);
    requireOpen();
    // The FID counter is read before the clear and written back after it.
    const int32_t last = fid_.value();
    doClear();
    fid_.setValue(last);
}

void TNGHeaders::getMinMax(int64_t& lowest, int64_t& highest) {
    Lock l(lock_);
    lowest = minMax_.lowest();
    highest = minMax_.highest();
}

void TNGHeaders::setMinMax(int64_t lowest, int64_t highest) {
    Lock l(lock_);
    minMax_.setLowest(lowest);
    minMax_.setHighest(highest);
}

}  // namespace qor
