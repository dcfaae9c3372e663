#include "unpacker/QorpakHeadless.h"

#include <algorithm>
#include <optional>
#include <ostream>

#include "common/FileTools.h"
#include "common/StrTools.h"
#include "unpacker/UnRARHeader.h"
#include "unpacker/VolumeSet.h"

namespace qor {

const char* const kQorpakUsage =
    "Usage: qorpak [ARCHIVE]\n"
    "       qorpak --extract ARCHIVE --to DIR [--password-file FILE]\n"
    "\n"
    "Without --extract the window opens, with ARCHIVE chosen when it exists.\n"
    "\n"
    "--extract unpacks the whole set ARCHIVE belongs to, from its first volume,\n"
    "into DIR without a window and prints one line per member:\n"
    "  OK <name>                   extracted and verified (folders end in '/')\n"
    "  PRESENT <name>              already in DIR with the same bytes, left as it is\n"
    "  REFUSED <name>: <reason>    not written: unsafe name, other file in the way ...\n"
    "  FAILED <name>: <code> - <text>\n"
    "  ABORTED <name>              the run stopped while this member was unpacked\n"
    "The error log goes to standard error. A password, when the archive needs\n"
    "one, is the first line of FILE. Exit status 0 only when every member was\n"
    "extracted and verified or found present, 1 otherwise, 2 for a usage error;\n"
    "so a run repeated into the same DIR succeeds.\n";

bool isQorpakHeadlessCall(const std::vector<std::string>& args) {
    return !args.empty() && (args[0] == "--extract" || args[0] == "--help" || args[0] == "-h");
}

namespace {

struct Options {
    std::string archive;
    std::string dest;
    std::optional<std::string> passwordFile;
};

// Empty optional and a message on a usage error.
std::optional<Options> parse(const std::vector<std::string>& args, std::string& error) {
    Options o;
    std::optional<std::string> archive, dest;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        std::optional<std::string>* slot = a == "--extract" ? &archive
                                           : a == "--to"    ? &dest
                                           : a == "--password-file" ? &o.passwordFile
                                                                    : nullptr;
        if (!slot) {
            error = "Unknown argument: " + a;
            return std::nullopt;
        }
        if (i + 1 >= args.size() || args[i + 1].empty()) {
            error = a + " needs a value";
            return std::nullopt;
        }
        if (*slot) {
            error = a + " given twice";
            return std::nullopt;
        }
        *slot = args[++i];
    }
    if (!archive || !dest) {
        error = archive ? "--to is missing" : "--extract is missing";
        return std::nullopt;
    }
    o.archive = *archive;
    o.dest = *dest;
    return o;
}

}  // namespace

int runQorpakHeadless(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                      const std::string& libraryName) {
    if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
        out << kQorpakUsage;
        return 0;
    }
    std::string error;
    const std::optional<Options> opt = parse(args, error);
    if (!opt) {
        err << error << "\n\n" << kQorpakUsage;
        return 2;
    }

    std::string password;
    if (opt->passwordFile) {
        std::string text;
        const LoadResult r = readWholeFile(*opt->passwordFile, text);
        if (!r.ok()) {
            err << (r.status == LoadStatus::Missing ? "Password file not found: " + *opt->passwordFile : r.message)
                << '\n';
            return 1;
        }
        const size_t eol = text.find_first_of("\r\n");
        password = text.substr(0, eol);
        std::fill(text.begin(), text.end(), '\0');
    }

    const THeadlessOutcome r = extractSetHeadless(opt->archive, opt->dest, std::move(password), out, err, libraryName);
    return r.ok ? 0 : 1;
}

THeadlessOutcome extractSetHeadless(const std::string& archivePath, const std::string& dest, std::string password,
                                    std::ostream& out, std::ostream& err, const std::string& libraryName,
                                    std::ostream* progress, const std::function<bool(const std::string&)>& waitForVolume) {
    THeadlessOutcome outcome;
    const std::string archive = findFirstVolume(archivePath);
    if (archive != archivePath) err << "Starting with the first volume: " << archive << '\n';

    TUnRAR unrar(libraryName);
    unrar.onPasswordNeeded = [&](TUnRAR&, std::string& answer, int) {
        if (password.empty()) {
            outcome.passwordMissing = true;
            err << "*** The archive is password protected; no password given\n";
        }
        answer = password;
    };
    unrar.onVolFind = [&](TUnRAR&, std::string& name, bool& cont) {
        cont = waitForVolume && waitForVolume(name);
        if (!cont) err << "*** Missing volume: " << name << '\n';
    };
    unrar.onError = [&](TUnRAR&, int code, const std::string& source, const std::string& file) {
        if (code == ERAR_BAD_PASSWORD) outcome.passwordWrong = true;
        if (code == ERAR_MISSING_PASSWORD) outcome.passwordMissing = true;
        if (!file.empty()) {
            const std::string line = "FAILED " + file + ": " + std::to_string(code) + " - " + unrarErrorText(code);
            if (outcome.problem.empty()) outcome.problem = line;
            out << line << std::endl;
        }
        err << "*** Error: " << code << " - " << unrarErrorText(code) << '\n';
        if (!source.empty()) err << "    Archive: " << source << '\n';
        if (!file.empty()) err << "    File: " << file << '\n';
        err << '\n';
    };
    unrar.onRefused = [&](TUnRAR& u, const std::string& name, const std::string& reason) {
        if (!name.empty()) {
            const std::string line = "REFUSED " + name + ": " + reason;
            if (outcome.problem.empty()) outcome.problem = line;
            out << line << std::endl;
        }
        err << "*** Refused: " << reason << '\n';
        if (!u.archiveName().empty()) err << "    Archive: " << u.archiveName() << '\n';
        if (!name.empty()) err << "    File: " << name << '\n';
        err << '\n';
    };
    unrar.onExtracted = [&](TUnRAR&, const std::string& name, bool isDirectory) {
        out << "OK " << name << (isDirectory ? "/" : "") << std::endl;
    };
    unrar.onAlreadyPresent = [&](TUnRAR&, const std::string& name) { out << "PRESENT " << name << std::endl; };
    if (progress) {
        std::string lastFile;
        int lastStep = -1;
        unrar.onProgress = [&, progress, lastFile, lastStep](TUnRAR&, const std::string&, const std::string& file,
                                                             int64_t size, int64_t maxSize, bool&) mutable {
            // A line per tenth of each member keeps a log readable.
            const int step = maxSize > 0 ? static_cast<int>(std::min<int64_t>(size * 10 / maxSize, 10)) : 10;
            if (file == lastFile && step == lastStep) return;
            lastFile = file;
            lastStep = step;
            *progress << "unpacking " << file << ' ' << step * 10 << "%" << std::endl;
        };
    }

    bool ok = false;
    try {
        ok = unrar.extract(archive, dest);
    } catch (const EQorError& e) {
        std::fill(password.begin(), password.end(), '\0');
        err << e.what() << '\n';
        outcome.error = e.what();
        return outcome;
    }
    std::fill(password.begin(), password.end(), '\0');
    if (unrar.aborted && !unrar.currentFile().empty() && !unrar.currentFileDone()) {
        if (outcome.problem.empty()) outcome.problem = "ABORTED " + unrar.currentFile();
        out << "ABORTED " << unrar.currentFile() << std::endl;
    }
    err << (ok ? "*** Finished" : "*** ABORTED") << '\n';
    outcome.ok = ok;
    outcome.files = unrar.filenames.size();
    return outcome;
}

}  // namespace qor
