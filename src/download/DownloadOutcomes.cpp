/*
 * Keeps a job's extracted-file entries, merges each new extraction of a file into them, counts the
 * remember list's files by outcome, and converts the entries to and from the tab-separated text of
 * the working file. Apart from clear and fromText, only record changes the entries.
 */
#include "download/DownloadOutcomes.h"

#include <algorithm>
#include <unordered_map>

#include "common/StrTools.h"
#include "download/RememberList.h"

namespace qor {

void TDownloadOutcomes::record(int32_t fileId, std::vector<TExtractedFile> outcome) {
    // The file's path-less entries (reasons nothing was written) are dropped first, because a new
    // extraction brings its own.
    std::erase_if(entries_, [&](const TExtractedFile& e) { return e.path.empty() && e.fileId == fileId; });
    for (TExtractedFile& f : outcome) {
        f.fileId = fileId;
        // Entries with a path are matched by path across all files, and a match is overwritten,
        // taking the new fileId. Path-less entries are always appended.
        auto known = f.path.empty() ? entries_.end()
                                    : std::find_if(entries_.begin(), entries_.end(),
                                                   [&](const TExtractedFile& e) { return e.path == f.path; });
        if (known != entries_.end())
            *known = std::move(f);
        else
            entries_.push_back(std::move(f));
    }
}

std::vector<std::string> TDownloadOutcomes::outputFiles() const {
    std::vector<std::string> r;
    for (const TExtractedFile& f : entries_)
        if (!f.path.empty()) r.push_back(f.path);
    return r;
}

TDownloadSummary TDownloadOutcomes::summary(const TRememberList& remember) const {
    // A higher rank is worse; a status outside the four counts as damaged.
    auto rank = [](TExtractStatus s) {
        switch (s) {
            case TExtractStatus::Complete: return 0;
            case TExtractStatus::Skipped: return 1;
            case TExtractStatus::Incomplete: return 2;
            case TExtractStatus::Damaged: return 3;
        }
        return 3;
    };
    std::unordered_map<int32_t, int> worst;
    for (const TExtractedFile& f : entries_) {
        // Entries with fileId 0 come from old lines without an identifier and count for no file.
        if (f.fileId == 0) continue;
        auto [it, added] = worst.emplace(f.fileId, rank(f.status));
        if (!added) it->second = std::max(it->second, rank(f.status));
    }
    TDownloadSummary s;
    for (size_t i = 0; i < remember.count(); ++i) {
        const TRememberItem& item = remember.item(i);
        ++s.total;
        if (!item.done) {
            ++s.unfinished;
            continue;
        }
        const auto it = worst.find(item.fileId);
        // File 7 with a Complete and an Incomplete entry ranks 2 and counts as incomplete. Without
        // entries, the done item's incomplete flag gives 2, otherwise 0.
        const int r = it != worst.end() ? it->second : item.incomplete ? 2 : 0;
        if (r == 0) ++s.complete;
        if (r == 1) ++s.skipped;
        if (r == 2) ++s.incomplete;
        if (r == 3) ++s.damaged;
    }
    return s;
}

std::string TDownloadOutcomes::toText() const {
    std::string text;
    for (const TExtractedFile& f : entries_) {
        std::string why;
        // Problems are joined with "; ". Reading back gives one problem holding the joined text.
        for (const std::string& p : f.problems) why += (why.empty() ? "" : "; ") + p;
        text += replaceControlChars(f.path) + "\t" + extractStatusText(f.status) + "\t" + std::to_string(f.fileId) +
                "\t" + replaceControlChars(f.name) + "\t" + replaceControlChars(why) + "\r\n";
    }
    return text;
}

void TDownloadOutcomes::fromText(std::string_view text) {
    entries_.clear();
    for (const std::string& line : splitLines(text)) {
        if (line.empty()) continue;
        const std::vector<std::string_view> fields = splitView(line, '\t');
        TExtractedFile f;
        // With fewer than two fields, or a state text it does not know, the whole line becomes the
        // path, tabs included.
        if (fields.size() < 2 || !extractStatusFromText(fields[1], f.status)) {
            f.path = line;  // a path alone
        } else {
            f.path = std::string(fields[0]);
            // A line with two to four fields keeps only its path and state, with fileId 0.
            if (fields.size() >= 5) {
                f.fileId = parseInt32Or(fields[2], 0);
                f.name = std::string(fields[3]);
                if (!fields[4].empty()) f.problems.emplace_back(fields[4]);
            }
        }
        // A line such as "\tComplete" names nothing and is skipped.
        if (f.path.empty() && f.name.empty()) continue;
        entries_.push_back(std::move(f));
    }
}

}  // namespace qor
