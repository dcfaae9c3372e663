/*
 * Checks a finished download's folder in two calls. postProcessCheck finds one par2 set per base
 * name, gives files marked .incomplete their plain names, and verifies each set. postProcessFinish
 * repairs the broken sets, unpacks RAR sets with the process-wide unpacker, and may remove the set
 * files. An optional state, saved through a callback, records sets known whole with their file
 * stamps, RAR sets already unpacked, and whether removal began, so a run that was cut off skips
 * work already done. Files that no whole set vouches for get their mark back and are reported as
 * unvouched.
 */
#include "download/PostProcess.h"

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <set>

#include "common/Errors.h"
#include "common/FileTools.h"
#include "common/RenameNoReplace.h"
#include "par2/Par2Repair.h"
#include "par2/Par2Volumes.h"

namespace qor {
namespace {

// Suffix on files that arrived broken; stripping it lets par2 see them under the names the set
// expects.
constexpr std::string_view kIncompleteExt = ".incomplete";
// Upper bound on the extra files handed to one repair, however many files the folder holds.
constexpr size_t kMaxExtraFiles = 2000;

// Function-local statics, built on first use; one unpacker is shared by the whole process, and
// this mutex guards it.
std::mutex& unpackerMutex() {
    static std::mutex m;
    return m;
}
TRarUnpacker& unpackerSlot() {
    static TRarUnpacker u;
    return u;
}

// Passes each byte through unsigned char, because std::tolower on a negative char value is
// undefined.
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

bool endsWith(const std::string& s, std::string_view tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

bool isPar2Name(const std::string& name) { return endsWith(lower(name), ".par2"); }

// The names come back sorted, so the choice of first index, first volume and first RAR part does
// not depend on directory order.
std::vector<std::string> folderNames(const std::string& folder) {
    auto names = listFolder(folder);
    // A download that wrote nothing made no folder: nothing to check there.
    if (!names && errno == ENOENT) return {};
    if (!names) throw EFileError("Cannot read the folder", folder, errno);
    std::sort(names->begin(), names->end());
    return *names;
}

bool isRegularFile(const std::string& path) { return fileExists(path) && !isDirectory(path); }

void progress(const TPostProcessOptions& o, const std::string& text, int percent) {
    if (o.onProgress) o.onProgress(text, percent);
}

bool canceled(const TPostProcessOptions& o) { return o.cancel && o.cancel->load(); }

TPar2VerifyResult verifySet(const std::string& folder, const std::string& index,
                            const std::vector<TPar2KnownFile>& known = {}) {
    TPar2VerifyOptions v;
    v.folder = folder;
    v.known = known;
    v.par2File = joinPath(folder, index);
    return par2Verify(v);
}

// Files named in the set that par2 finds under other names: moved back where the name is free.
void renameBack(const std::string& folder, TPar2VerifyResult& verify, std::vector<std::string>& notes) {
    for (TPar2FileResult& f : verify.files) {
        // Only names without a slash are renamed back; files par2 places in subfolders stay as
        // found.
        if (f.state != Par2FileState::Renamed || f.name.find('/') != std::string::npos) continue;
        // renameNoReplace does not overwrite, so when the set's name is taken, the file keeps its
        // other name and its Renamed state.
        if (!renameNoReplace(joinPath(folder, f.foundAs), joinPath(folder, f.name))) continue;
        notes.push_back("renamed " + f.foundAs + " back to " + f.name);
        // The result now describes the file under its set name, which is what recordSetDone
        // stamps.
        f.state = Par2FileState::Ok;
        f.foundAs.clear();
    }
}

void saveState(const TPostProcessOptions& o) {
    if (o.state && o.saveState) o.saveState(*o.state);
}

// The set is whole now: its files as they are, so a later run can take it as
// whole unread for as long as none of them changes.
void recordSetDone(const TPostProcessOptions& o, const std::string& index, const TPar2VerifyResult& verify,
                   uint64_t blocksRepaired) {
    if (!o.state) return;
    TPostProcessState::SetDone d{index, blocksRepaired, {}};
    for (const TPar2FileResult& f : verify.files) {
        const auto stamp = fileStamp(o.folder, f.name);
        // If any file of the set cannot be stamped, nothing is recorded, and a later run verifies
        // the set again.
        if (!stamp) return;
        d.files.push_back(*stamp);
    }
    auto& sets = o.state->sets;
    // Any earlier record for the same index is replaced, so a set has at most one entry.
    sets.erase(std::remove_if(sets.begin(), sets.end(), [&](const auto& e) { return e.index == index; }), sets.end());
    sets.push_back(std::move(d));
    saveState(o);
}

// The par2 files of these sets and the volumes of these RAR sets.
void removeSetFiles(const TPostProcessOptions& o, const std::set<std::string>& par2Bases,
                    const std::vector<std::string>& rarBases, TPostProcessResult& r) {
    // The flag is saved before the first file goes. A run cut off mid-removal then resumes in
    // finishRemoval instead of verifying sets whose files are partly deleted.
    if (o.state && !o.state->removing) {
        o.state->removing = true;
        saveState(o);
    }
    for (const std::string& n : folderNames(o.folder)) {
        // A par2 file goes only when its base is one of the given sets; other sets in the folder
        // stay.
        const bool par2 = isPar2Name(n) && par2Bases.count(par2BaseName(n));
        const bool rar = std::any_of(rarBases.begin(), rarBases.end(),
                                     [&](const std::string& b) { return belongsToRarSet(n, b); });
        if (!par2 && !rar) continue;
        const std::string path = joinPath(o.folder, n);
        // Directories, and names gone since listing, are left alone.
        if (!isRegularFile(path)) continue;
        removeFile(path);
        r.notes.push_back("removed " + n);
    }
}

void addUnpacked(TPostProcessResult& r, const std::string& folder, const std::vector<std::string>& names) {
    for (const std::string& n : names) r.unpacked.push_back(joinPath(folder, n));
}

// An earlier run passed every step and was removing files when it stopped:
// its outcome as the state holds it, and the removal finished.
TPostProcessResult finishRemoval(const TPostProcessOptions& o) {
    TPostProcessResult r;
    const TPostProcessState& st = *o.state;
    std::set<std::string> par2Bases;
    std::vector<std::string> rarBases;
    // Totals and bases are rebuilt from the saved state alone, because the set files may already
    // be gone.
    for (const auto& set : st.sets) {
        r.blocksRepaired += set.blocksRepaired;
        par2Bases.insert(par2BaseName(set.index));
    }
    for (const auto& u : st.unpacked) {
        r.unpackedFiles += u.files;
        addUnpacked(r, o.folder, u.names);
        std::string base;
        // The recorded first volume gives the RAR base whose volumes are still to be removed.
        if (rarPartNumber(u.first, &base) >= 0) rarBases.push_back(base);
    }
    // Priority of outcomes: anything unpacked counts as Unpacked; otherwise any repaired block
    // counts as Repaired; otherwise Verified.
    r.outcome = !st.unpacked.empty() ? TPostProcessOutcome::Unpacked
                : r.blocksRepaired > 0 ? TPostProcessOutcome::Repaired
                                       : TPostProcessOutcome::Verified;
    removeSetFiles(o, par2Bases, rarBases, r);
    return r;
}

}  // namespace

void setRarUnpacker(TRarUnpacker unpacker) {
    const std::lock_guard lock(unpackerMutex());
    unpackerSlot() = std::move(unpacker);
}

// Returns a copy, so the caller runs the unpacker without holding the lock.
TRarUnpacker rarUnpacker() {
    const std::lock_guard lock(unpackerMutex());
    return unpackerSlot();
}

std::string TPostProcessResult::line() const {
    // The plural follows the count: 1 gives "repaired (1 block)"; 3 with Unpacked gives "repaired
    // (3 blocks), unpacked".
    const std::string repaired = "repaired (" + std::to_string(blocksRepaired) +
                                 (blocksRepaired == 1 ? " block)" : " blocks)");
    switch (outcome) {
        case TPostProcessOutcome::NothingToDo: return "nothing to check";
        case TPostProcessOutcome::Verified: return "verified";
        case TPostProcessOutcome::Repaired: return repaired;
        case TPostProcessOutcome::Unpacked: return blocksRepaired > 0 ? repaired + ", unpacked" : "unpacked";
        case TPostProcessOutcome::Failed: return "failed: " + reason;
    }
    return {};
}

// With no error and no sets this is true, since all_of over an empty range holds.
bool TPostProcessCheck::allOk() const {
    return error.empty() && std::all_of(sets.begin(), sets.end(), [](const TPar2SetCheck& s) { return s.verify.allOk(); });
}

// Returns -1 for a name without .rar. It returns the part number for NAME.partN.rar with one to
// six digits, so stol stays in range, and 0 for any other .rar. "Movie.Part03.RAR" gives 3 with
// base "Movie"; "Movie.rar" gives 0 with base "Movie". The match ignores case, but the base keeps
// the name's own case.
long rarPartNumber(const std::string& name, std::string* base) {
    const std::string l = lower(name);
    if (!endsWith(l, ".rar")) return -1;
    const std::string stem = name.substr(0, name.size() - 4);
    const size_t dot = stem.rfind('.');
    // stem.size() > dot + 5 requires at least one character after "part": "x.part.rar" is not
    // numbered and yields base "x.part" with 0.
    if (dot != std::string::npos && lower(stem.substr(dot + 1, 4)) == "part" && stem.size() > dot + 5) {
        const std::string digits = stem.substr(dot + 5);
        if (digits.size() <= 6 && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            if (base) *base = stem.substr(0, dot);
            return std::stol(digits);
        }
    }
    if (base) *base = stem;
    return 0;
}

bool belongsToRarSet(const std::string& name, const std::string& base) {
    // The prefix must match case-sensitively and leave something after it, so "Movie2.rar" does
    // not belong to base "Movie" (the rest "2.rar" fails every test below).
    if (name.size() <= base.size() || name.compare(0, base.size(), base) != 0) return false;
    const std::string rest = lower(name.substr(base.size()));
    if (rest == ".rar") return true;
    std::string b;
    if (rarPartNumber(name, &b) > 0 && b == base) return true;
    // Old-style volumes: rest ".r00" or ".s000", any case, with two or three digits after the
    // letter.
    if (rest.size() >= 4 && rest.size() <= 5 && rest[0] == '.' && (rest[1] == 'r' || rest[1] == 's'))
        return std::all_of(rest.begin() + 2, rest.end(), [](char c) { return c >= '0' && c <= '9'; });
    return false;
}

std::string par2BaseName(const std::string& fileName) {
    // A non-par2 name is its own base. "Set.par2" gives "Set", and a volume name that
    // parsePar2VolumeName accepts, such as "Set.vol03+04.par2", also gives "Set".
    if (!isPar2Name(fileName)) return fileName;
    std::string stem = fileName.substr(0, fileName.size() - 5);
    if (parsePar2VolumeName(fileName)) stem = stem.substr(0, stem.rfind('.'));
    return stem;
}

TPostProcessCheck postProcessCheck(const TPostProcessOptions& options, const std::vector<std::string>& incomplete) {
    TPostProcessCheck check;
    // A run that had already started removing files passed every step before, so checking is
    // skipped and finish only completes the removal.
    if (options.state && options.state->removing) {
        check.finishedBefore = true;
        return check;
    }
    std::vector<std::string> names = folderNames(options.folder);
    // One set per base name: its index, or the first volume when the index is missing.
    std::vector<std::string> indexes;
    std::set<std::string> bases;
    // Pass 0 takes index files and pass 1 volumes. A base gets its index when one exists, else its
    // first volume in sorted order.
    for (int pass = 0; pass < 2; ++pass)
        for (const std::string& n : names) {
            if (!isPar2Name(n) || parsePar2VolumeName(n).has_value() != (pass == 1)) continue;
            if (!isRegularFile(joinPath(options.folder, n))) continue;
            // insert().second is false for a base already seen, so each set is listed once.
            if (bases.insert(par2BaseName(n)).second) indexes.push_back(n);
        }
    // No par2 sets: the check stays empty, and finish looks only at RAR sets.
    if (indexes.empty()) return check;

    for (const std::string& path : incomplete) {
        // Only marked files directly in this folder count; the folder of a dummy child path stands
        // for the folder itself.
        if (!endsWith(path, kIncompleteExt) || extractFileDir(path) != extractFileDir(joinPath(options.folder, "x")))
            continue;
        const std::string to = path.substr(0, path.size() - kIncompleteExt.size());
        // Gone already: an earlier run that was cut off put it there.
        if (!isRegularFile(path)) continue;
        // The rename does not overwrite, so a file whose plain name is taken keeps its mark and is
        // not checked.
        if (renameNoReplace(path, to)) check.notes.push_back("checking " + extractFileName(to) + " as it came");
    }
    for (size_t i = 0; i < indexes.size(); ++i) {
        if (canceled(options)) {
            check.error = "canceled";
            return check;
        }
        // Percent of sets started: the third of four sets (i = 2) reports 50.
        progress(options, "Verifying " + indexes[i], static_cast<int>(i * 100 / indexes.size()));
        TPar2SetCheck s;
        s.index = indexes[i];
        // A set recorded whole whose files all match their stamps is not verified again. Its file
        // results carry just the names, which finish adds to the good files.
        if (const auto* done = options.state ? options.state->setDone(s.index) : nullptr;
            done && unchanged(options.folder, done->files)) {
            for (const TFileStamp& f : done->files) {
                TPar2FileResult whole;
                whole.name = f.name;
                s.verify.files.push_back(std::move(whole));
            }
            s.blocksRepairedBefore = done->blocksRepaired;
            check.notes.push_back(s.index + ": whole when checked before, unchanged since");
            check.sets.push_back(std::move(s));
            continue;
        }
        try {
            s.verify = verifySet(options.folder, s.index, options.known);
        } catch (const std::exception& e) {
            check.error = e.what();
            return check;
        }
        renameBack(options.folder, s.verify, check.notes);
        // Only sets verified whole are recorded, with zero blocks repaired in this run.
        if (s.verify.allOk()) recordSetDone(options, s.index, s.verify, 0);
        check.sets.push_back(std::move(s));
    }
    return check;
}

TPostProcessResult postProcessFinish(const TPostProcessOptions& options, const TPostProcessCheck& check,
                                     const std::vector<std::string>& incomplete) {
    TPostProcessResult r;
    r.notes = check.notes;
    std::set<std::string> good;  // files of a set known whole at the end
    // What is still broken gets its mark back, so nobody takes it for whole:
    // on a failure, and on success the files no set vouches for.
    auto remark = [&] {
        for (const std::string& path : incomplete) {
            if (!endsWith(path, kIncompleteExt)) continue;
            const std::string now = path.substr(0, path.size() - kIncompleteExt.size());
            if (good.count(extractFileName(now)) || fileExists(path) || !isRegularFile(now)) continue;
            // Failures are swallowed, so remark never throws out of fail or the success path.
            try {
                renameNoReplace(now, path);
            } catch (const std::exception&) {
            }
        }
    };
    // Returns a copy of r as it stands, notes included, with the outcome set to Failed.
    auto fail = [&](std::string why) {
        r.outcome = TPostProcessOutcome::Failed;
        r.reason = std::move(why);
        remark();
        return r;
    };
    try {
        if (!check.error.empty()) return fail(check.error);
        // A resumed removal takes its outcome from the saved state, since the set files may no
        // longer be there to verify.
        if (check.finishedBefore && options.state) return finishRemoval(options);
        // The first pass collects every file of a whole set before any repair, and counts repairs
        // made by earlier runs.
        for (const TPar2SetCheck& s : check.sets) {
            if (!s.verify.allOk()) continue;
            for (const TPar2FileResult& f : s.verify.files) good.insert(f.name);
            if (s.blocksRepairedBefore > 0) {
                r.blocksRepaired += s.blocksRepairedBefore;
                r.outcome = TPostProcessOutcome::Repaired;
            }
        }
        for (const TPar2SetCheck& s : check.sets) {
            if (s.verify.allOk()) continue;
            if (canceled(options)) return fail("canceled");
            // Without the set's file descriptions par2 cannot know what to rebuild, so the set
            // fails before any repair is tried.
            if (s.verify.missingDescriptions != 0) return fail(s.index + ": the set's index is damaged");
            if (s.blocksShort() > 0) {
                // For example: "12 blocks damaged or missing, 8 recovery blocks in the set;
                // recovery volumes damaged or incomplete: a, b". The recovery count includes
                // blocks not fetched.
                std::string why = std::to_string(s.verify.blocksNeeded) + " blocks damaged or missing, " +
                                  std::to_string(s.verify.recoveryBlocks + s.recoveryNotFetched) +
                                  " recovery blocks in the set";
                for (size_t i = 0; i < s.damagedVolumes.size(); ++i)
                    why += (i == 0 ? "; recovery volumes damaged or incomplete: " : ", ") + s.damagedVolumes[i];
                return fail(why);
            }
            // The folder listing before the repair tells which files the repair created.
            const std::vector<std::string> before = folderNames(options.folder);
            std::set<std::string> setNames;
            for (const TPar2FileResult& f : s.verify.files) setNames.insert(f.name);
            TPar2RepairOptions ro;
            ro.folder = options.folder;
            ro.par2File = s.index;
            ro.program = options.par2Program;
            ro.cancel = options.cancel;
            // Damaged files under other names still hold good blocks.
            for (const std::string& n : before) {
                // Any other regular file may hold the set's data under another name; par2 files
                // and the set's own names are left out.
                if (isPar2Name(n) || setNames.count(n) || ro.extraFiles.size() >= kMaxExtraFiles) continue;
                if (isRegularFile(joinPath(options.folder, n))) ro.extraFiles.push_back(n);
            }
            // Captures s and options by reference, so it is only valid while par2Repair runs.
            ro.onProgress = [&](const TPar2Progress& p) {
                progress(options, p.phase + " " + s.index, static_cast<int>(p.percent));
            };
            progress(options, "Repairing " + s.index, 0);
            const TPar2RepairResult rep = par2Repair(ro);
            if (rep.canceled) return fail("canceled");
            if (!rep.ran || !rep.error.empty()) return fail("repair failed: " + rep.error);
            progress(options, "Verifying " + s.index + " again", 100);
            // Verified again without the known list, so the result reflects the files on disk.
            TPar2VerifyResult after = verifySet(options.folder, s.index);
            if (!after.allOk()) {
                // The reason is par2's last output line, or its exit code when it printed nothing.
                const std::string said = rep.lines.empty() ? "exit code " + std::to_string(rep.exitCode) : rep.lines.back();
                return fail("repair failed: " + said);
            }
            // The count comes from the first verify: the blocks that were missing before the
            // repair.
            r.blocksRepaired += s.verify.blocksNeeded;
            for (const TPar2FileResult& f : after.files) good.insert(f.name);
            recordSetDone(options, s.index, after, s.verify.blocksNeeded);
            // par2 keeps the damaged files it replaced as NAME.1, NAME.2 ...: the repair was verified, they go.
            const std::set<std::string> old(before.begin(), before.end());
            for (const std::string& n : folderNames(options.folder)) {
                if (old.count(n)) continue;
                const size_t dot = n.rfind('.');
                // Only new names of the form SETFILE.digits are removed, e.g. "movie.mkv.1" when
                // "movie.mkv" belongs to the set.
                if (dot == std::string::npos || !setNames.count(n.substr(0, dot))) continue;
                const std::string num = n.substr(dot + 1);
                if (num.empty() || !std::all_of(num.begin(), num.end(), [](char c) { return c >= '0' && c <= '9'; }))
                    continue;
                removeFile(joinPath(options.folder, n));
            }
            r.outcome = TPostProcessOutcome::Repaired;
        }
        // Sets were present and all of them were already whole: the outcome is Verified.
        if (!check.sets.empty() && r.outcome == TPostProcessOutcome::NothingToDo) r.outcome = TPostProcessOutcome::Verified;

        // RAR sets: each started from its first volume.
        std::vector<std::string> firsts, rarBases;
        for (const std::string& n : folderNames(options.folder)) {
            std::string base;
            const long part = rarPartNumber(n, &base);
            // Part 0 (plain .rar) or 1 starts a set, and the first name per base in sorted order
            // wins. "a.part01.rar" sorts before "a.rar", so it is the one started.
            if (part < 0 || part > 1 || !isRegularFile(joinPath(options.folder, n))) continue;
            if (std::find(rarBases.begin(), rarBases.end(), base) != rarBases.end()) continue;
            firsts.push_back(n);
            rarBases.push_back(base);
        }
        // Copied once, so a later setRarUnpacker call does not change the unpacker for the rest of
        // this run.
        const TRarUnpacker unpack = rarUnpacker();
        if (!firsts.empty() && options.unpack && !unpack)
            r.notes.push_back("RAR sets left packed: this program has no unpacker");
        if (!firsts.empty() && options.unpack && unpack) {
            for (size_t i = 0; i < firsts.size(); ++i) {
                if (canceled(options)) return fail("canceled");
                // A set already recorded as unpacked counts its saved files and is not unpacked
                // again.
                if (const auto* done = options.state ? options.state->unpackedSet(firsts[i]) : nullptr) {
                    r.unpackedFiles += done->files;
                    addUnpacked(r, options.folder, done->names);
                    continue;
                }
                progress(options, "Unpacking " + firsts[i], static_cast<int>(i * 100 / firsts.size()));
                const TUnpackOutcome u = unpack(joinPath(options.folder, firsts[i]), options.folder, options.password, {});
                // Password problems come first, then any error, then members left unpacked; the
                // first one found fails the whole run.
                if (u.passwordMissing) return fail(firsts[i] + ": a password is needed");
                if (u.passwordWrong) return fail(firsts[i] + ": wrong password");
                if (!u.error.empty()) return fail(firsts[i] + ": " + u.error);
                if (!u.ok)
                    return fail(firsts[i] + ": not every member was unpacked" +
                                (u.problem.empty() ? std::string() : " (" + u.problem + ")"));
                r.unpackedFiles += u.files;
                addUnpacked(r, options.folder, u.names);
                // Each set is saved as soon as it is unpacked, so a run cut off later skips it.
                if (options.state) {
                    options.state->unpacked.push_back({firsts[i], u.files, u.names});
                    saveState(options);
                }
            }
            r.outcome = TPostProcessOutcome::Unpacked;
        }

        // RAR volumes are removed only after a successful unpack. Without one, only the par2 files
        // of the checked sets go.
        if (options.removeFiles && r.ok()) {
            std::set<std::string> par2Bases;
            for (const TPar2SetCheck& s : check.sets) par2Bases.insert(par2BaseName(s.index));
            removeSetFiles(options, par2Bases,
                           r.outcome == TPostProcessOutcome::Unpacked ? rarBases : std::vector<std::string>(), r);
        }
    } catch (const std::exception& e) {
        // Any exception fails the run through fail, so marks are restored on this path too.
        return fail(e.what());
    }
    remark();
    // Broken as they came, and no set made them whole: whatever the sets say, they are not.
    // One no longer there under either name went back to a set's name.
    for (const std::string& path : incomplete) {
        const bool marked = endsWith(path, kIncompleteExt);
        const std::string plain = marked ? path.substr(0, path.size() - kIncompleteExt.size()) : path;
        const std::string name = extractFileName(plain);
        // Files of a good set and par2 files are never reported.
        if (good.count(name) || isPar2Name(name)) continue;
        if (isRegularFile(plain) || (marked && isRegularFile(path))) r.unvouched.push_back(name);
    }
    return r;
}

}  // namespace qor
