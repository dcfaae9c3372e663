#pragma once
// What follows a download from an NZB file, in its folder: check the files
// against their PAR 2.0 set, put obfuscated files back under their names,
// repair through the par2 program (checked by verifying again), unpack the
// RAR sets, and on full success remove the par2 and RAR files when asked.
// Runs on a thread of its own; nothing here touches a job.
//
// Two steps, because a download fetches recovery volumes only once it is
// known how many blocks a repair needs: postProcessCheck says that,
// postProcessFinish does the rest.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "download/PostProcessState.h"
#include "par2/Par2Verify.h"

namespace qor {

struct TUnpackOutcome {
    bool ok = false;  // every member unpacked or already there
    bool passwordMissing = false;
    bool passwordWrong = false;
    size_t files = 0;
    std::vector<std::string> names;  // the members written or found there, folders aside, as the archive names them
    std::string error;    // the run could not start
    std::string problem;  // the first member that failed or was refused, as the unpacker said it
};
// Asked for a volume that is not there yet: true once it is (a path), false when it will not come.
using TVolumeWait = std::function<bool(const std::string& volume)>;
// The RAR set archive belongs to into dest. The engine has no RAR code of its
// own: a front end that has Qorpak's engine sets this once at start-up.
// waitForVolume may be empty: a missing volume stops the run then.
using TRarUnpacker = std::function<TUnpackOutcome(const std::string& archive, const std::string& dest,
                                                  const std::string& password, const TVolumeWait& waitForVolume)>;
void setRarUnpacker(TRarUnpacker unpacker);
TRarUnpacker rarUnpacker();

enum class TPostProcessOutcome : uint8_t { NothingToDo, Verified, Repaired, Unpacked, Failed };

struct TPostProcessResult {
    TPostProcessOutcome outcome = TPostProcessOutcome::NothingToDo;
    uint64_t blocksRepaired = 0;  // > 0: a repair ran and was verified
    size_t unpackedFiles = 0;
    std::vector<std::string> unpacked;  // paths of the files unpacked (or found there already)
    std::string reason;               // Failed: why
    std::vector<std::string> notes;   // renamed back, removed ...
    // Not Failed, yet files given as incomplete that no set made whole (par2 files aside): names.
    std::vector<std::string> unvouched;

    bool ok() const { return outcome != TPostProcessOutcome::Failed; }
    // "verified", "repaired (N blocks)", "unpacked", "repaired (N blocks), unpacked",
    // "failed: REASON", "nothing to check".
    std::string line() const;
};

struct TPostProcessOptions {
    std::string folder;
    std::string password;  // empty: the archive's name may hold one as {{password}}
    bool removeFiles = false;
    bool unpack = true;
    std::vector<TPar2KnownFile> known;  // CRC-32s the download checked: those files need no second read
    std::string par2Program = "par2";
    std::function<void(const std::string& text, int percent)> onProgress;
    const std::atomic<bool>* cancel = nullptr;
    // What earlier runs got done (sets found whole, sets unpacked), kept up
    // to date as steps end; saveState is called after each change.
    TPostProcessState* state = nullptr;
    std::function<void(const TPostProcessState&)> saveState;
};

struct TPar2SetCheck {
    std::string index;  // the set's .par2 file, a name in the folder
    TPar2VerifyResult verify;
    uint64_t recoveryNotFetched = 0;  // blocks of the set's volumes a download holds back (set by it)
    uint64_t blocksRepairedBefore = 0;  // found whole as an earlier run left it: what that run repaired
    std::vector<std::string> damagedVolumes;  // fetched, but they came damaged or incomplete (set by a download)
    // Recovery blocks still to fetch before a repair can run.
    uint64_t blocksShort() const {
        return verify.blocksNeeded > verify.recoveryBlocks ? verify.blocksNeeded - verify.recoveryBlocks : 0;
    }
};

struct TPostProcessCheck {
    std::vector<TPar2SetCheck> sets;
    std::vector<std::string> notes;
    std::string error;  // a set could not be read
    bool finishedBefore = false;  // an earlier run got as far as removing files: only that is left
    bool allOk() const;
};

// Files that came through incomplete ("NAME.incomplete") are put under
// their own names where that is free, so the set finds them; files found
// under other names are renamed back; then each set is verified.
// incomplete: paths of such files in the folder.
TPostProcessCheck postProcessCheck(const TPostProcessOptions& options, const std::vector<std::string>& incomplete);

// The base of a par2 file's name ("a.vol03+04.par2" and "a.par2": "a"),
// letter case kept.
std::string par2BaseName(const std::string& fileName);
// "NAME.partN.rar": N, "NAME.rar": 0, anything else -1; base: NAME.
long rarPartNumber(const std::string& name, std::string* base);
// A volume of the RAR set with this base: BASE.rar, BASE.partN.rar, BASE.rNN, BASE.sNN.
bool belongsToRarSet(const std::string& name, const std::string& base);

// Repair where needed (then verify again), unpack, remove. incomplete as
// given to the check: files that stay broken get their mark back.
TPostProcessResult postProcessFinish(const TPostProcessOptions& options, const TPostProcessCheck& check,
                                     const std::vector<std::string>& incomplete);

}  // namespace qor
