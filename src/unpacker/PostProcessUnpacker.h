// Post-processing after downloads unpacks RAR sets through Qorpak's headless
// engine. Header only: the programs that have both the engine and Qorpak
// (qor-cli, qor) call it once at start-up; Qorpak itself stays free of the
// download engine.
#pragma once

#include <sstream>
#include <string>

#include "download/PostProcess.h"
#include "unpacker/QorpakHeadless.h"
#include "unpacker/VolumeSet.h"

namespace qor {

inline void useQorpakForPostProcessing() {
    setRarUnpacker([](const std::string& archive, const std::string& dest, const std::string& password,
                      const TVolumeWait& waitForVolume) {
        std::ostringstream out, err;
        const THeadlessOutcome r =
            extractSetHeadless(archive, dest, password.empty() ? passwordFromFileName(archive) : password, out, err,
                               kUnRARLibrary, nullptr, waitForVolume);
        TUnpackOutcome u;
        u.ok = r.ok;
        u.passwordMissing = r.passwordMissing;
        u.passwordWrong = r.passwordWrong;
        u.files = r.files;
        u.names = r.names;
        u.error = r.error;
        u.problem = r.problem;
        return u;
    });
}

}  // namespace qor
