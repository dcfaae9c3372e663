#include "articles/EmlExtractor.h"

#include <cerrno>
#include <cstring>
#include <cmath>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "articles/MessageAnalyzer.h"
#include "articles/MultiEmlReader.h"
#include "articles/YEncPart.h"
#include "common/Errors.h"
#include "common/FileExtTools.h"
#include "common/FileTools.h"
#include "common/StrTools.h"

namespace qor {

namespace {

constexpr int kMaxNameTries = 100000;

}  // namespace

const char* extractStatusText(TExtractStatus status) {
    switch (status) {
        case TExtractStatus::Complete: return "complete";
        case TExtractStatus::Incomplete: return "incomplete";
        case TExtractStatus::Damaged: return "damaged";
        case TExtractStatus::Skipped: return "skipped";
    }
    return "?";
}

bool extractStatusFromText(std::string_view text, TExtractStatus& status) {
    for (TExtractStatus s :
         {TExtractStatus::Complete, TExtractStatus::Incomplete, TExtractStatus::Damaged, TExtractStatus::Skipped})
        if (text == extractStatusText(s)) {
            status = s;
            return true;
        }
    return false;
}

std::string TEmlExtractor::outputName(std::string_view name) { return fileNameFromText(name, "file"); }

void TEmlExtractor::checkCancel() const {
    if (Cancel && Cancel->isSet()) throw EAbort();
}

std::string TEmlExtractor::place(const std::string& name, bool incomplete, int64_t size,
                                 const std::string& workingPath, const Commit& commit) {
    std::string ext = extractFileExt(name);
    std::string base = name.substr(0, name.size() - ext.size());
    if (incomplete && Options.AddIncompleteExt && !iequals(ext, ".incomplete")) ext += ".incomplete";
    // Room for ".incomplete" and "-N" within one name.
    if (ext.size() > 64) {
        base += ext.substr(0, ext.size() - 64);
        ext = ext.substr(ext.size() - 64);
    }
    base = std::string(utf8Prefix(base, kMaxFileNameBytes - ext.size() - 8));
    if (base.empty()) base = "file";
    for (int n = 0; n < kMaxNameTries; ++n) {
        const std::string candidate =
            joinPath(Options.DestFolder, n == 0 ? base + ext : base + "-" + std::to_string(n) + ext);
        struct stat st {};
        if (::lstat(candidate.c_str(), &st) == 0) {
            // A repeated extraction finds its own earlier result.
            if (S_ISREG(st.st_mode) && st.st_size == size && sameFileContent(candidate, workingPath, Cancel))
                return candidate;
            continue;
        }
        if (commit(candidate)) return candidate;
    }
    throw EFileError("No free file name", joinPath(Options.DestFolder, base + ext));
}

void TEmlExtractor::Extract() {
    Headers.clear();
    BodyLines.clear();
    ExtractedFiles.clear();
    Results.clear();
    Notes.clear();
    Unsaved.clear();
    std::vector<std::string> files;
    for (const std::string& f : Files)
        if (!f.empty()) files.push_back(f);
    const bool missing = files.size() != Files.size();
    if (files.empty()) return;

    TMultiEmlReader reader;
    reader.Files = files;
    reader.Prepare();
    if (OnProgress)
        reader.OnProgress = [this](int pct) {
            checkCancel();
            OnProgress(0, pct);
        };
    ensureDir(Options.DestFolder, 0755);
    TMessageAnalyzer analyzer(Options.DestFolder);
    analyzer.Source = &reader;
    analyzer.IncludeMasks = Options.IncludeMasks;
    analyzer.ExcludeMasks = Options.ExcludeMasks;
    analyzer.UnstuffDots = UnstuffDots;
    analyzer.Cancel = Cancel;
    analyzer.Analyze();
    checkCancel();

    const bool single = files.size() == 1;
    if (single) {
        Headers = analyzer.Headers;
        for (const auto& p : analyzer.Parts) {
            if (p->Kind == pkAttachment) continue;
            BodyLines.insert(BodyLines.end(), p->Lines.begin(), p->Lines.end());
            BodyLines.emplace_back();
        }
    }
    auto report = [&](const std::string& path, TExtractStatus status, std::vector<std::string> problems) {
        ExtractedFiles.push_back(path);
        Results.push_back({path, status, fileSize(path), std::move(problems), {}, 0});
        if (OnFileExtracted) OnFileExtracted(path);
    };
    // An attachment passed over: a note for the user, an entry for whoever
    // accounts for every file.
    auto passOver = [&](const std::string& name, TExtractStatus status, const std::string& why) {
        Notes.push_back(name + ": " + why);
        TExtractedFile f;
        f.Name = name;
        f.Status = status;
        f.Problems.push_back(why);
        Unsaved.push_back(std::move(f));
    };
    const auto filterReason = [&](const std::string& name) -> std::string {
        for (const std::string& m : Options.IncludeMasks)
            if (wildcardMatch(name, m)) return "not saved (attachment filter): skipped by the exclude list";
        return Options.IncludeMasks.empty() ? "not saved (attachment filter): skipped by the exclude list"
                                    : "not saved (attachment filter): not in the include list";
    };

    for (const auto& p : analyzer.Parts) {
        if (p->Kind != pkAttachment) continue;
        if (single) BodyLines.push_back("<<" + p->FileName + ">>");
        const std::string name = outputName(p->FileName);
        if (p->Skipped && !(p->IsYEnc && p->YBegin > 1)) {
            passOver(name, TExtractStatus::Skipped, filterReason(p->FileName));
            continue;
        }
        if (p->IsYEnc || p->Skipped) continue;  // yEnc pieces sit in their files already
        if (p->Failed) {
            passOver(name, TExtractStatus::Damaged, p->Error);
            continue;
        }
        const int64_t size = p->TempFileName.empty() ? -1 : fileSize(p->TempFileName);
        if (size <= 0) continue;
        const bool incomplete = missing || p->Damaged;
        if (incomplete && !Options.ExtractIncomplete) {
            passOver(name, p->Damaged ? TExtractStatus::Damaged : TExtractStatus::Incomplete, "not saved (incomplete)");
            continue;
        }
        checkCancel();
        const std::string temp = p->TempFileName;
        const std::string dest = place(name, incomplete, size, temp, [&](const std::string& cand) {
            return renameNoReplace(temp, cand);
        });
        if (!fileExists(temp)) p->TempFileName.clear();  // moved into place
        std::vector<std::string> problems;
        if (missing) problems.push_back("articles missing");
        if (p->Damaged) problems.push_back("data cut off or broken");
        report(dest, p->Damaged ? TExtractStatus::Damaged : missing ? TExtractStatus::Incomplete : TExtractStatus::Complete,
               std::move(problems));
    }

    TYEncFileList& yfiles = analyzer.YEncFiles();
    for (size_t i = 0; i < yfiles.Count(); ++i) {
        TYEncFile& f = yfiles[i];
        if (OnProgress) OnProgress(2, static_cast<int>(std::llround(i * 100.0 / static_cast<double>(yfiles.Count()))));
        checkCancel();
        bool any = false;
        for (const TYEncPart& part : f.Parts) any = any || part.Size > 0;
        if (!any) continue;
        f.finish();
        const bool complete = f.IsComplete();
        const bool damaged = f.IsDamaged();
        if ((!complete || damaged) && !Options.ExtractIncomplete) {
            passOver(f.Name, damaged ? TExtractStatus::Damaged : TExtractStatus::Incomplete,
                     std::string("not saved (") + (damaged ? "damaged" : "incomplete") + ")");
            continue;
        }
        // An incomplete file ends at its highest placed byte, short of YSize.
        const std::string dest = place(f.Name, !complete || damaged, fileSize(f.workingPath()), f.workingPath(),
                                       [&](const std::string& cand) { return f.commitTo(cand); });
        std::vector<std::string> problems = f.problems();
        if (!complete) problems.push_back("pieces missing");
        report(dest, damaged ? TExtractStatus::Damaged : complete ? TExtractStatus::Complete : TExtractStatus::Incomplete,
               std::move(problems));
    }
}

}  // namespace qor
