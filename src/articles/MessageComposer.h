#pragma once
// Turns a message (headers, body, attachments) into one article with the
// attachments uuencoded after the body.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/ByteSink.h"
#include "common/Clock.h"

namespace qor {

// A message as the user composed it: the post job keeps it, the worker is
// handed it, the composer writes it.
struct TPostFields {
    std::string senderName{};
    std::string senderAddress{};
    std::vector<std::string> newsgroups{};
    std::vector<std::string> references{};
    std::string subject{};
    std::vector<std::string> body{};
    std::vector<std::string> attachments{};  // full paths
    std::string newsreader{};                // the X-Newsreader header; empty: none

    // "name" <address> with both, else whichever is given.
    std::string from() const;
    bool operator==(const TPostFields&) const = default;
};

class TMessageComposer {
public:
    explicit TMessageComposer(Clock& clock = systemClock()) : clock_(clock) {}

    // Writes the whole article, each line followed by CR LF. Header values
    // lose any CR, LF or other control character: user text can never add
    // a header line.
    void writeArticle(ByteSink& output);

    TPostFields message;
    // composer, overall percent, file percent, file path
    std::function<void(TMessageComposer&, int, int, const std::string&)> onProgress;

    double postDate = 0;
    int64_t totalSize = 0;
    int64_t doneBytes = 0;
    std::string currentFile;
    int filePercent = 0;

private:
    void addLine(const std::string& line);
    void flushPending();
    void report(int64_t bytesRead, int64_t fileSize, bool force);

    Clock& clock_;
    ByteSink* output_ = nullptr;
    std::vector<std::string> pending_;
    std::string lastFile_;
    SteadyTime lastReport_{};
    bool reported_ = false;
};

// "Sun, 06 Nov 1994 08:49:37 GMT" for a UTC date-time value.
std::string formatNewsDate(double utc);
// Joins names with commas; an entry holding a blank, a comma or a double
// quote is quoted, with inner quotes doubled.
std::string joinQuoted(const std::vector<std::string>& items);

}  // namespace qor
