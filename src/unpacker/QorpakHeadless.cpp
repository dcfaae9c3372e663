/*
 * Runs a whole RAR set's extraction without a window and reports each member as one line.
 * runQorpakHeadless parses the command line, reads the password from its file and hands over to
 * extractSetHeadless. That function first tries to copy a stored set itself; if that copy does not
 * finish the set, the library's TUnRAR takes over. Both paths report through the same lambdas,
 * which share the outcome, the first problem line and the progress state. Names the stored copy
 * already reported are skipped when the library reports them again, and the password is wiped once
 * extraction is over.
 */
#include "unpacker/QorpakHeadless.h"

#include <algorithm>
#include <optional>
#include <ostream>

#include "common/FileTools.h"
#include "common/StrTools.h"
#include "unpacker/StoredRar.h"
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

// Only the first argument is looked at, so --extract must lead for the headless mode to be chosen.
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
    // Each option takes the next argument as its value; any order is accepted.
    Options o;
    std::optional<std::string> archive, dest;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Anything that is not one of the three options, a stray archive name included, is a usage
        // error.
        std::optional<std::string>* slot = a == "--extract" ? &archive
                                           : a == "--to"    ? &dest
                                           : a == "--password-file" ? &o.passwordFile
                                                                    : nullptr;
        if (!slot) {
            error = "Unknown argument: " + a;
            return std::nullopt;
        }
        // A missing or empty value is refused, so "--to" with "" never reaches the extraction.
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
    // Both the archive and the folder are required; the password file is optional.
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
    // Help is honoured only as the first argument; later it is an unknown argument.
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

    // Without a password file the password stays empty; the library callback then marks it missing
    // if the set asks for one.
    std::string password;
    if (opt->passwordFile) {
        std::string text;
        const LoadResult r = readWholeFile(*opt->passwordFile, text);
        if (!r.ok()) {
            err << (r.status == LoadStatus::Missing ? "Password file not found: " + *opt->passwordFile : r.message)
                << '\n';
            return 1;
        }
        // Only the first line counts, up to the first CR or LF; a file without a line break is
        // used whole.
        const size_t eol = text.find_first_of("\r\n");
        password = text.substr(0, eol);
        // Zeroes this copy of the file's text, so only the password string holds it.
        std::fill(text.begin(), text.end(), '\0');
    }

    // Exit status 1 also covers a library that could not be loaded (outcome.error set, ok false).
    const THeadlessOutcome r = extractSetHeadless(opt->archive, opt->dest, std::move(password), out, err, libraryName);
    return r.ok ? 0 : 1;
}

THeadlessOutcome extractSetHeadless(const std::string& archivePath, const std::string& dest, std::string password,
                                    std::ostream& out, std::ostream& err, const std::string& libraryName,
                                    std::ostream* progress, const std::function<bool(const std::string&)>& waitForVolume,
                                    TStoredSets storedSets) {
    THeadlessOutcome outcome;
    // A later volume is replaced by the set's first, since extraction has to start there.
    const std::string archive = findFirstVolume(archivePath);
    if (archive != archivePath) err << "Starting with the first volume: " << archive << '\n';

    // The lines and the log are the same whichever way a member is written.
    auto failed = [&](int code, const std::string& source, const std::string& file) {
        // Without a member name there is no member line, only the log entry. Only the first
        // problem line is kept in outcome.problem.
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
    auto refused = [&](const std::string& source, const std::string& name, const std::string& reason) {
        if (!name.empty()) {
            const std::string line = "REFUSED " + name + ": " + reason;
            if (outcome.problem.empty()) outcome.problem = line;
            out << line << std::endl;
        }
        err << "*** Refused: " << reason << '\n';
        if (!source.empty()) err << "    Archive: " << source << '\n';
        if (!name.empty()) err << "    File: " << name << '\n';
        err << '\n';
    };
    auto extracted = [&](const std::string& name, bool isDirectory) {
        out << "OK " << name << (isDirectory ? "/" : "") << std::endl;
        // Folders get a line but are not counted among the names.
        if (!isDirectory) outcome.names.push_back(name);
    };
    auto present = [&](const std::string& name) {
        out << "PRESENT " << name << std::endl;
        outcome.names.push_back(name);
    };
    std::string lastFile;
    int lastStep = -1;
    auto progressLine = [&](const std::string& file, int64_t size, int64_t maxSize) {
        // A line per tenth of each member keeps a log readable.
        const int step = maxSize > 0 ? static_cast<int>(std::min<int64_t>(size * 10 / maxSize, 10)) : 10;
        // Repeated calls within the same tenth of the same member print nothing.
        if (file == lastFile && step == lastStep) return;
        lastFile = file;
        lastStep = step;
        *progress << "unpacking " << file << ' ' << step * 10 << "%" << std::endl;
    };

    // Members the stored-set copy gave lines for before it left the set to
    // the library: the library's lines for them are not repeated.
    std::vector<std::string> reported;
    // Each match is erased, so one earlier line suppresses exactly one later report of that name.
    auto reportedBefore = [&](const std::string& name) {
        const auto it = std::find(reported.begin(), reported.end(), name);
        if (it == reported.end()) return false;
        reported.erase(it);
        return true;
    };
    auto missingVolume = [&](const std::string& name) { err << "*** Missing volume: " << name << '\n'; };

    if (storedSets == TStoredSets::Copy) {
        TStoredRarSet set = TStoredRarSet::readFirstVolume(archive);
        // An empty why() means the first volume could be read as a stored set; otherwise the
        // library handles everything.
        if (set.why().empty()) {
            TStoredEvents events;
            events.extracted = extracted;
            events.present = present;
            events.refused = refused;
            events.failed = [&](const std::string& volume, const std::string& name, int code) {
                failed(code, volume, name);
            };
            events.missingVolume = missingVolume;
            if (progress)
                events.progress = [&](const std::string& name, uint64_t done, uint64_t size) {
                    progressLine(name, static_cast<int64_t>(done), static_cast<int64_t>(size));
                };
            const TStoredOutcome r = set.extract(dest, events, waitForVolume);
            // done means the stored copy handled the whole set, so the library is not used and the
            // password can be wiped at once.
            if (r.done) {
                std::fill(password.begin(), password.end(), '\0');
                if (!r.aborted.empty()) {
                    if (outcome.problem.empty()) outcome.problem = "ABORTED " + r.aborted;
                    out << "ABORTED " << r.aborted << std::endl;
                }
                err << (r.ok ? "*** Finished" : "*** ABORTED") << '\n';
                outcome.ok = r.ok;
                outcome.files = r.files;
                return outcome;
            }
            // The copy stopped part way; the library extracts the set again from the start, and
            // these names keep their earlier lines.
            reported = r.reported;
        }
    }

    TUnRAR unrar(libraryName);
    unrar.onPasswordNeeded = [&](TUnRAR&, std::string& answer, int) {
        // The answer is given even when empty; the library then reports the bad or missing
        // password through onError.
        if (password.empty()) {
            outcome.passwordMissing = true;
            err << "*** The archive is password protected; no password given\n";
        }
        answer = password;
    };
    unrar.onVolFind = [&](TUnRAR&, std::string& name, bool& cont) {
        // Without waitForVolume the answer is false, so a missing volume stops the run.
        cont = waitForVolume && waitForVolume(name);
        if (!cont) missingVolume(name);
    };
    unrar.onError = [&](TUnRAR&, int code, const std::string& source, const std::string& file) {
        // The password flags are set before the reported check, so they are kept even for members
        // already reported.
        if (code == ERAR_BAD_PASSWORD) outcome.passwordWrong = true;
        if (code == ERAR_MISSING_PASSWORD) outcome.passwordMissing = true;
        if (!file.empty() && reportedBefore(file)) return;
        failed(code, source, file);
    };
    unrar.onRefused = [&](TUnRAR& u, const std::string& name, const std::string& reason) {
        if (!name.empty() && reportedBefore(name)) return;
        refused(u.archiveName(), name, reason);
    };
    unrar.onExtracted = [&](TUnRAR&, const std::string& name, bool isDirectory) {
        if (!reportedBefore(name)) extracted(name, isDirectory);
    };
    unrar.onAlreadyPresent = [&](TUnRAR&, const std::string& name) {
        if (!reportedBefore(name)) present(name);
    };
    if (progress)
        unrar.onProgress = [&](TUnRAR&, const std::string&, const std::string& file, int64_t size, int64_t maxSize,
                               bool&) { progressLine(file, size, maxSize); };

    bool ok = false;
    // A library that throws (it could not be loaded, for example) leaves ok false and puts the
    // message into outcome.error.
    try {
        ok = unrar.extract(archive, dest);
    } catch (const EQorError& e) {
        std::fill(password.begin(), password.end(), '\0');
        err << e.what() << '\n';
        outcome.error = e.what();
        return outcome;
    }
    std::fill(password.begin(), password.end(), '\0');
    // A member that was started but not finished when the run stopped gets an ABORTED line.
    if (unrar.aborted && !unrar.currentFile().empty() && !unrar.currentFileDone()) {
        if (outcome.problem.empty()) outcome.problem = "ABORTED " + unrar.currentFile();
        out << "ABORTED " << unrar.currentFile() << std::endl;
    }
    err << (ok ? "*** Finished" : "*** ABORTED") << '\n';
    outcome.ok = ok;
    // files counts the names the library recorded in filenames, not the lines printed.
    outcome.files = unrar.filenames.size();
    return outcome;
}

}  // namespace qor
