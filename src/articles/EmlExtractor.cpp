/*
 * Turns the article files of a posted file, together with pieces already decoded as their articles
 * arrived, into finished files in the destination folder. extract() reads the present files
 * through TMultiEmlReader and lets TMessageAnalyzer decode them. It then walks the analyzer's
 * parts for UU, XX and base64 attachments, and its yEnc file list for yEnc files, moving each into
 * place through place(). Each outcome lands either in results and extractedFiles with a path, or
 * in notes and unsaved without one.
 */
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
#include "common/RenameNoReplace.h"
#include "common/StrTools.h"

namespace qor {

namespace {

// The largest number of "-N" suffixes place tries for one name before it throws.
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
    // Matching is exact and case-sensitive, so "Complete" gives false.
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
    if (cancel && cancel->isSet()) throw EAbort();
}

std::string TEmlExtractor::place(const std::string& name, bool incomplete, int64_t size,
                                 const std::string& workingPath, const Commit& commit) {
    // For example, "movie.mkv" placed as incomplete with addIncompleteExt gets base "movie" and
    // extension ".mkv.incomplete". A name already ending in ".incomplete" is not marked twice.
    std::string ext = extractFileExt(name);
    std::string base = name.substr(0, name.size() - ext.size());
    if (incomplete && options.addIncompleteExt && !iequals(ext, ".incomplete")) ext += ".incomplete";
    // Room for ".incomplete" and "-N" within one name.
    if (ext.size() > 64) {
        // An extension over 64 bytes hands its leading excess to the base, so the kept extension
        // never exceeds 64 bytes.
        base += ext.substr(0, ext.size() - 64);
        ext = ext.substr(ext.size() - 64);
    }
    // Eight bytes stay free for the suffix. n stays below kMaxNameTries, so the suffix is at most
    // "-99999", six bytes.
    base = std::string(utf8Prefix(base, kMaxFileNameBytes - ext.size() - 8));
    if (base.empty()) base = "file";
    for (int n = 0; n < kMaxNameTries; ++n) {
        const std::string candidate =
            joinPath(options.destFolder, n == 0 ? base + ext : base + "-" + std::to_string(n) + ext);
        struct stat st {};
        // lstat reports a symbolic link as itself, so a link or any other non-regular entry under
        // the candidate name moves on to the next number.
        if (::lstat(candidate.c_str(), &st) == 0) {
            // A repeated extraction finds its own earlier result.
            if (S_ISREG(st.st_mode) && st.st_size == size && sameFileContent(candidate, workingPath, cancel))
                return candidate;
            continue;
        }
        // A commit that returns false, such as a rename that finds the name taken after the check,
        // also moves on to the next number.
        if (commit(candidate)) return candidate;
    }
    throw EFileError("No free file name", joinPath(options.destFolder, base + ext));
}

void TEmlExtractor::extract() {
    headers.clear();
    bodyLines.clear();
    extractedFiles.clear();
    results.clear();
    notes.clear();
    unsaved.clear();
    std::vector<std::string> present;
    for (const std::string& f : files)
        if (!f.empty()) present.push_back(f);
    const bool hasArrived = !arrived.workingPath.empty() && !arrived.pieces.empty();
    const size_t arrivedCount = hasArrived ? arrived.pieces.size() : 0;
    // For example, five part slots with three article files present and one arrived piece give 4 <
    // 5, so every attachment here counts as incomplete.
    const bool missing = present.size() + arrivedCount < files.size();
    if (present.empty() && !hasArrived) return;

    TMultiEmlReader reader;
    reader.files = present;
    if (onProgress)
        reader.onProgress = [this](int pct) {
            checkCancel();
            onProgress(0, pct);
        };
    // The analyzer keeps its working files in the destination folder, so the renames into place
    // stay within that folder.
    ensureDir(options.destFolder, 0755);
    TMessageAnalyzer analyzer(options.destFolder);
    // The stored articles' pieces of the same file join the arrived ones.
    if (hasArrived) analyzer.yEncFiles().adopt(arrived);
    if (!present.empty()) {
        reader.prepare();
        analyzer.source = &reader;
        analyzer.includeMasks = options.includeMasks;
        analyzer.excludeMasks = options.excludeMasks;
        analyzer.unstuffDots = unstuffDots;
        analyzer.cancel = cancel;
        analyzer.analyze();
    }
    checkCancel();

    // Headers and body text are filled only when exactly one article file was read and no arrived
    // pieces joined it.
    const bool single = present.size() == 1 && !hasArrived;
    if (single) {
        headers = analyzer.headers;
        for (const auto& p : analyzer.parts) {
            if (p->kind == pkAttachment) continue;
            bodyLines.insert(bodyLines.end(), p->lines.begin(), p->lines.end());
            bodyLines.emplace_back();
        }
    }
    auto report = [&](const std::string& path, TExtractStatus status, std::vector<std::string> problems) {
        extractedFiles.push_back(path);
        results.push_back({path, status, fileSize(path), std::move(problems), {}, 0});
        if (onFileExtracted) onFileExtracted(path);
    };
    // An attachment passed over: a note for the user, an entry for whoever
    // accounts for every file.
    auto passOver = [&](const std::string& name, TExtractStatus status, const std::string& why) {
        notes.push_back(name + ": " + why);
        TExtractedFile f;
        f.name = name;
        f.status = status;
        f.problems.push_back(why);
        unsaved.push_back(std::move(f));
    };
    // A name matching an include mask can only have been stopped by the exclude list. With an
    // include list and no match, the include list stopped it.
    const auto filterReason = [&](const std::string& name) -> std::string {
        for (const std::string& m : options.includeMasks)
            if (wildcardMatch(name, m)) return "not saved (attachment filter): skipped by the exclude list";
        return options.includeMasks.empty() ? "not saved (attachment filter): skipped by the exclude list"
                                    : "not saved (attachment filter): not in the include list";
    };

    for (const auto& p : analyzer.parts) {
        if (p->kind != pkAttachment) continue;
        if (single) bodyLines.push_back("<<" + p->fileName + ">>");
        const std::string name = outputName(p->fileName);
        // A skipped yEnc piece that starts past byte 1 gets no note, so a yEnc file posted in many
        // pieces is noted once, by the piece that begins it.
        if (p->skipped && !(p->isYEnc && p->yBegin > 1)) {
            passOver(name, TExtractStatus::Skipped, filterReason(p->fileName));
            continue;
        }
        if (p->isYEnc || p->skipped) continue;  // yEnc pieces sit in their files already
        if (p->failed) {
            passOver(name, TExtractStatus::Damaged, p->error);
            continue;
        }
        const int64_t size = p->tempFileName.empty() ? -1 : fileSize(p->tempFileName);
        // A missing or empty temporary file yields neither a result nor a note.
        if (size <= 0) continue;
        // Missing articles mark every decoded attachment incomplete, not only the one they
        // belonged to.
        const bool incomplete = missing || p->damaged;
        if (incomplete && !options.extractIncomplete) {
            passOver(name, p->damaged ? TExtractStatus::Damaged : TExtractStatus::Incomplete, "not saved (incomplete)");
            continue;
        }
        checkCancel();
        const std::string temp = p->tempFileName;
        const std::string dest = place(name, incomplete, size, temp, [&](const std::string& cand) {
            return renameNoReplace(temp, cand);
        });
        // When place found an identical existing file, the temporary file is still there and the
        // part's destructor deletes it. After a rename, the name is dropped so the destructor has
        // nothing to remove.
        if (!fileExists(temp)) p->tempFileName.clear();  // moved into place
        std::vector<std::string> problems;
        if (missing) problems.push_back("articles missing");
        if (p->damaged) problems.push_back("data cut off or broken");
        // Damaged outranks incomplete: a damaged part reports Damaged even when articles are
        // missing.
        report(dest, p->damaged ? TExtractStatus::Damaged : missing ? TExtractStatus::Incomplete : TExtractStatus::Complete,
               std::move(problems));
    }

    TYEncFileList& yfiles = analyzer.yEncFiles();
    for (size_t i = 0; i < yfiles.count(); ++i) {
        TYEncFile& f = yfiles[i];
        // For example, the third of four files (i = 2) reports round(2 * 100 / 4) = 50.
        if (onProgress) onProgress(2, static_cast<int>(std::llround(i * 100.0 / static_cast<double>(yfiles.count()))));
        checkCancel();
        bool any = false;
        // A file none of whose pieces carried any data is dropped without a note.
        for (const TYEncPart& part : f.parts) any = any || part.size > 0;
        if (!any) continue;
        f.finish();
        const bool complete = f.isComplete();
        const bool damaged = f.isDamaged();
        if ((!complete || damaged) && !options.extractIncomplete) {
            passOver(f.name, damaged ? TExtractStatus::Damaged : TExtractStatus::Incomplete,
                     std::string("not saved (") + (damaged ? "damaged" : "incomplete") + ")");
            continue;
        }
        // An incomplete file ends at its highest placed byte, short of YSize.
        const std::string dest = place(f.name, !complete || damaged, fileSize(f.workingPath()), f.workingPath(),
                                       [&](const std::string& cand) { return f.commitTo(cand); });
        std::vector<std::string> problems = f.problems();
        if (!complete) problems.push_back("pieces missing");
        report(dest, damaged ? TExtractStatus::Damaged : complete ? TExtractStatus::Complete : TExtractStatus::Incomplete,
               std::move(problems));
        // Only complete, undamaged files for which the yEnc file could give a verified CRC are
        // listed.
        if (complete && !damaged && !dest.empty())
            if (const auto crc = f.verifiedCrc()) verifiedCrcs.emplace_back(dest, *crc);
    }
}

}  // namespace qor
