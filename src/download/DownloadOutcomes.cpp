#include "download/DownloadOutcomes.h"

#include <algorithm>
#include <unordered_map>

#include "common/StrTools.h"
#include "download/RememberList.h"

namespace qor {

void TDownloadOutcomes::record(int32_t fileId, std::vector<TExtractedFile> outcome) {
    std::erase_if(entries_, [&](const TExtractedFile& e) { return e.Path.empty() && e.FileId == fileId; });
    for (TExtractedFile& f : outcome) {
        f.FileId = fileId;
        auto known = f.Path.empty() ? entries_.end()
                                    : std::find_if(entries_.begin(), entries_.end(),
                                                   [&](const TExtractedFile& e) { return e.Path == f.Path; });
        if (known != entries_.end())
            *known = std::move(f);
        else
            entries_.push_back(std::move(f));
    }
}

std::vector<std::string> TDownloadOutcomes::outputFiles() const {
    std::vector<std::string> r;
    for (const TExtractedFile& f : entries_)
        if (!f.Path.empty()) r.push_back(f.Path);
    return r;
}

TDownloadSummary TDownloadOutcomes::summary(const TRememberList& remember) const {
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
        if (f.FileId == 0) continue;
        auto [it, added] = worst.emplace(f.FileId, rank(f.Status));
        if (!added) it->second = std::max(it->second, rank(f.Status));
    }
    TDownloadSummary s;
    for (size_t i = 0; i < remember.count(); ++i) {
        const TRememberItem& item = remember.item(i);
        ++s.total;
        if (!item.Done) {
            ++s.unfinished;
            continue;
        }
        const auto it = worst.find(item.FileId);
        const int r = it != worst.end() ? it->second : item.Incomplete ? 2 : 0;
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
        for (const std::string& p : f.Problems) why += (why.empty() ? "" : "; ") + p;
        text += replaceControlChars(f.Path) + "\t" + extractStatusText(f.Status) + "\t" + std::to_string(f.FileId) +
                "\t" + replaceControlChars(f.Name) + "\t" + replaceControlChars(why) + "\r\n";
    }
    return text;
}

void TDownloadOutcomes::fromText(std::string_view text) {
    entries_.clear();
    for (const std::string& line : splitLines(text)) {
        if (line.empty()) continue;
        const std::vector<std::string_view> fields = splitView(line, '\t');
        TExtractedFile f;
        if (fields.size() < 2 || !extractStatusFromText(fields[1], f.Status)) {
            f.Path = line;  // a path alone
        } else {
            f.Path = std::string(fields[0]);
            if (fields.size() >= 5) {
                f.FileId = parseInt32Or(fields[2], 0);
                f.Name = std::string(fields[3]);
                if (!fields[4].empty()) f.Problems.emplace_back(fields[4]);
            }
        }
        if (f.Path.empty() && f.Name.empty()) continue;
        entries_.push_back(std::move(f));
    }
}

}  // namespace qor
