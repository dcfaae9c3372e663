/*
 * Writes one article to a ByteSink: header lines built from TPostFields with control characters
 * replaced, an empty line, the body lines, then each attachment after an empty line as the lines
 * TUUencode produces. Every line goes through addLine into pending_, which is written out as one
 * block, with CR LF after each line, whenever it holds more than kBatchLines lines and once at the
 * end. writeArticle sets output_ only for its own run and clears it on return or on an exception.
 * Progress goes through report, which works out the file and overall percent and limits the
 * callbacks.
 */
#include "articles/MessageComposer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "articles/UUEncode.h"
#include "common/DateTime.h"
#include "common/FileTools.h"
#include "common/StrTools.h"

namespace qor {

namespace {

// pending_ is flushed once it passes this size, so a block holds 1001 lines except the last.
constexpr size_t kBatchLines = 1000;

// Rounds to the nearest percent: 1 of 3 gives 33, 2 of 3 gives 67; callers only pass a positive
// whole.
int percentOf(int64_t part, int64_t whole) {
    return static_cast<int>(std::llround(static_cast<double>(part) * 100.0 / static_cast<double>(whole)));
}

}  // namespace

std::string formatNewsDate(double utc) {
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const DateTimeFields f = decodeDateTime(utc);
    char buf[64];
    // %.2d pads to two digits (day 6 gives "06"); f.month is 1-based and f.dayOfWeek indexes kDays
    // from Sunday.
    std::snprintf(buf, sizeof buf, "%s, %.2d %s %.4d %.2d:%.2d:%.2d GMT", kDays[f.dayOfWeek], f.day,
                  kMonths[f.month - 1], f.year, f.hour, f.minute, f.second);
    return buf;
}

std::string joinQuoted(const std::vector<std::string>& items) {
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i) out += ',';
        const std::string& s = items[i];
        // {"a b", "c"} gives "a b" in quotes followed by ",c"; an entry a"b becomes "a""b" in
        // quotes.
        if (s.find_first_of(" ,\"") == std::string::npos) {
            out += s;
            continue;
        }
        out += '"';
        for (char c : s) {
            if (c == '"') out += '"';
            out += c;
        }
        out += '"';
    }
    return out;
}

std::string TPostFields::from() const {
    if (!senderName.empty() && !senderAddress.empty()) return "\"" + senderName + "\" <" + senderAddress + ">";
    return senderName.empty() ? senderAddress : senderName;
}

void TMessageComposer::addLine(const std::string& line) {
    pending_.push_back(line);
    if (pending_.size() > kBatchLines) flushPending();
}

void TMessageComposer::flushPending() {
    // pending_ is empty after this whether or not the write succeeds.
    std::string block;
    for (const std::string& l : pending_) {
        block += l;
        block += "\r\n";
    }
    pending_.clear();
    output_->write(block.data(), block.size());
}

void TMessageComposer::report(int64_t bytesRead, int64_t fileSize, bool force) {
    // A zero size or a read that reached the size counts as 100: 512 of 2048 bytes gives 25.
    filePercent = (fileSize > 0 && bytesRead < fileSize) ? percentOf(bytesRead, fileSize) : 100;
    int overall = 100;
    if (totalSize > 0 && doneBytes + bytesRead < totalSize) overall = percentOf(doneBytes + bytesRead, totalSize);
    const SteadyTime now = clock_.now();
    // A report is skipped only when not forced, an earlier one was made, the file is the same
    // (case ignored) and less than 200 ms have passed.
    if (!force && reported_ && iequals(currentFile, lastFile_) && now - lastReport_ < Millis(200)) return;
    lastFile_ = currentFile;
    lastReport_ = now;
    reported_ = true;
    if (onProgress) onProgress(*this, overall, filePercent, currentFile);
}

void TMessageComposer::writeArticle(ByteSink& output) {
    output_ = &output;
    pending_.clear();
    try {
        totalSize = 0;
        // Sizes that are zero or negative are left out of the total.
        for (auto it = message.attachments.rbegin(); it != message.attachments.rend(); ++it) {
            const int64_t size = fileSize(*it);
            if (size > 0) totalSize += size;
        }
        doneBytes = 0;
        lastFile_.clear();
        reported_ = false;

        std::vector<std::string> groups, refs;
        for (const std::string& g : message.newsgroups) groups.push_back(replaceControlChars(g));
        for (const std::string& r : message.references) refs.push_back(replaceControlChars(r));
        addLine("From: " + replaceControlChars(message.from()));
        addLine("Newsgroups: " + joinQuoted(groups));
        addLine("Subject: " + replaceControlChars(message.subject));
        postDate = clock_.utcNow();
        addLine("Date: " + formatNewsDate(postDate));
        if (!refs.empty()) {
            std::string joined = joinQuoted(refs);
            // References separates its entries with blanks, not commas; the quoting from
            // joinQuoted stays.
            for (char& c : joined)
                if (c == ',') c = ' ';
            addLine("References: " + joined);
        }
        if (!message.newsreader.empty()) addLine("X-Newsreader: " + replaceControlChars(message.newsreader));
        // The empty line ends the header block.
        addLine("");
        for (const std::string& line : message.body) {
            // A line break inside a body line would end the line early; keep it one line.
            std::string l = line;
            for (char& c : l)
                if (c == '\r' || c == '\n') c = ' ';
            addLine(l);
        }
        for (const std::string& path : message.attachments) {
            currentFile = path;
            filePercent = 0;
            reported_ = false;
            // Clearing reported_ and forcing gives a 0 percent report at the start of each file; a
            // negative size is clamped to 0 and so reports 100.
            report(0, std::max<int64_t>(fileSize(path), 0), true);
            addLine("");
            TUUencode enc;
            enc.fileName = path;
            enc.onLine = [this](TUUencode& e, const std::string& line) {
                addLine(line);
                report(e.bytesRead, e.fileSize, false);
            };
            enc.encode();
            // Adding the file's bytes keeps the overall percent counting the files already
            // written.
            doneBytes += enc.bytesRead;
        }
        flushPending();
    } catch (...) {
        // Unwritten lines are dropped and output_ is cleared so no pointer to the caller's sink is
        // kept.
        pending_.clear();
        output_ = nullptr;
        throw;
    }
    output_ = nullptr;
}

}  // namespace qor
