/*
 * Holds what the nzb, run and download commands share: an exclusive lock on the data folder, the
 * choice of server, the import of an NZB file with its printed figures, and the watching of
 * download jobs. DownloadRun hooks into the runner's onJobEnded and statusLine callbacks. Its
 * Watch sums the jobs' live figures for the progress line and copies each job's outcome when it
 * ends, because the job may be freed afterwards. finish then runs the runner, prints each outcome
 * through report and turns them into an exit code. Construct the DownloadRun, hand it the jobs
 * with watch, then call finish; the destructor puts the runner's callbacks back.
 */
#include "cli/CliDownload.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <ostream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "cli/CliRun.h"
#include "common/Errors.h"
#include "common/FileTools.h"
#include "common/SizeText.h"
#include "common/StrTools.h"
#include "config/Settings.h"
#include "download/Job_DownloadArticles.h"
#include "headers/MessageHeaderManager.h"
#include "headers/NZBParser.h"
#include "servers/ServerDefs.h"

namespace qor::cli {

DataFolderLock::DataFolderLock(const THomePath& home) {
    // The folder must exist before it can be opened for the lock.
    home.ensureDataFolder();
    fd_ = ::open(home.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) throw EFileError("Cannot open", home.path(), errno);
    // LOCK_NB makes a second qor-cli fail at once instead of waiting; the lock lasts until fd_ is
    // closed in the destructor or the process exits.
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        // errno is saved before close, which could overwrite it.
        const int err = errno;
        ::close(fd_);
        fd_ = -1;
        if (err == EWOULDBLOCK)
            throw EQorError("The data folder is in use by another qor-cli: " + home.path());
        throw EFileError("Cannot lock", home.path(), err);
    }
}

DataFolderLock::~DataFolderLock() {
    if (fd_ >= 0) ::close(fd_);
}

std::string downloadServer(const std::string& named, const TSettings& settings, const TServerDefs& defs) {
    // A named server wins over settings.lastServerName. A remembered name that no longer exists
    // falls through silently; only a named one that is missing is an error.
    const std::string wanted = !named.empty() ? named : settings.lastServerName;
    if (!wanted.empty()) {
        if (const TServerDef* d = defs.find(wanted)) return d->name;
        if (!named.empty()) {
            std::string known;
            // Builds the comma-separated list of known names for the error message.
            for (const std::string& n : defs.getNames()) known += (known.empty() ? "" : ", ") + n;
            throw EQorError("Server " + shownText(named) + " does not exist" +
                            (known.empty() ? std::string(" (servers.dat names none)") : " (known: " + known + ")"));
        }
    }
    // With nothing chosen, a single defined server is used; with none, or with several, the
    // command cannot go on.
    if (defs.count() == 1) return defs.item(0).name;
    if (defs.count() == 0) throw EQorError("No server defined: add one with \"qor-cli server add NAME --host HOST\"");
    throw UsageError("Several servers are defined: choose one with --server");
}

namespace {

void printLine(Context& ctx, const std::string& label, const std::string& value) {
    std::string l = label + ":";
    while (l.size() < 28) l += ' ';
    ctx.out << "  " << l << value << '\n';
}

}  // namespace

namespace {

// Why an NZB file gave nothing to download: the segments it had to skip.
std::string skippedText(const TNZBFilingCounts& c) {
    std::string t;
    // Example: 2 bad segments and no bad numbers gives " (2 segments with unusable message-ids)";
    // with no skips at all the text is empty.
    if (c.badSegments > 0) t += formatCount(c.badSegments) + " segments with unusable message-ids";
    if (c.badNumbers > 0)
        t += (t.empty() ? "" : ", ") + formatCount(c.badNumbers) + " segments with part numbers out of range";
    return t.empty() ? t : " (" + t + ")";
}

}  // namespace

ImportedNzb importForDownload(Context& ctx, const THomePath& home, TMessageHeaderManager& manager,
                              const std::string& path, bool force) {
    TNZBList list;
    // Checked before importing, so that a damaged list is refused before anything is added to it.
    refuseRewriteIfDamaged(ctx, list.loadFromFile(home.nzbListFile()), home.nzbListFile(), force);
    ImportedNzb r;
    r.result = importNZBFile(path, list, manager);
    // For a file imported before, the password is read from the NZB file itself with nzbPassword
    // instead of being taken from the import result.
    r.password = r.result.alreadyImported ? nzbPassword(path) : r.result.password;
    const std::string name = shownText(r.result.name);
    // Returns without a download list and without saving; the list is left as it was.
    if (r.result.alreadyImported) {
        ctx.out << "NZB file already imported as \"" << name << "\": " << shownText(list.item(r.result.index).file)
                << '\n';
        return r;
    }
    const TMH_Statistics& st = r.result.stats;
    // Nothing to download: the entry is dropped from the in-memory list, which is never saved
    // here, and the NZB database that was made is cleared, so nothing of this import remains.
    if (st.files == 0) {
        list.remove(r.result.index);
        if (TNZBHeaders* db = manager.openNZB(r.result.name, true)) {
            db->clear();
            manager.release(db);
        }
        throw EQorError("The NZB file lists nothing to download: " + shownText(path) +
                        skippedText(r.result.counts));
    }
    // The list is saved only once the import has files to download.
    list.saveToFile(home.nzbListFile());
    ctx.out << "Imported NZB file \"" << name << "\" (" << shownText(list.item(r.result.index).file) << ")\n";
    printLine(ctx, "Files", formatCount(st.files));
    printLine(ctx, "Parts", formatCount(static_cast<int64_t>(st.parts)));
    printLine(ctx, "Volume", sizeText(st.size));
    printLine(ctx, "Files with parts missing", formatCount(st.incomplete));
    const TNZBFilingCounts& c = r.result.counts;
    if (c.badSegments > 0) printLine(ctx, "Segments skipped (bad id)", formatCount(c.badSegments));
    if (c.badNumbers > 0) printLine(ctx, "Segments skipped (bad number)", formatCount(c.badNumbers));
    if (c.unknownSizes > 0) printLine(ctx, "Segment sizes unknown", formatCount(c.unknownSizes));
    if (c.badGroups > 0) printLine(ctx, "Groups skipped (bad name)", formatCount(c.badGroups));
    if (c.emptyFiles > 0) printLine(ctx, "Files without segments", formatCount(c.emptyFiles));
    if (st.incomplete > 0)
        ctx.err << "This NZB-file is damaged or incomplete: " << st.incomplete
                << " article(s) with incomplete or incorrect information about the download\n";
    // Reopens the NZB database just filled, to build the job's download list.
    r.list = importedNzbList(manager, r.result.name);
    return r;
}

std::unique_ptr<TDownloadList> importedNzbList(TMessageHeaderManager& manager, const std::string& name) {
    TNZBHeaders* db = manager.openNZB(name, true);
    if (!db) throw EQorError("The NZB database of \"" + shownText(name) + "\" is missing");
    std::unique_ptr<TDownloadList> list;
    // The database is released on both paths, and an exception is rethrown only after the release.
    try {
        list = nzbDownloadList(*db);
    } catch (...) {
        manager.release(db);
        throw;
    }
    manager.release(db);
    return list;
}

namespace {

std::string clockText(double seconds) {
    // Negative or non-finite seconds, such as a division by a zero rate, show as "-".
    if (!std::isfinite(seconds) || seconds < 0) return "-";
    const int64_t s = static_cast<int64_t>(std::llround(seconds));
    char buf[32];
    // 3725 seconds gives "1:02:05"; 125 seconds gives "2:05".
    if (s >= 3600)
        std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", static_cast<long long>(s / 3600),
                      static_cast<long long>(s / 60 % 60), static_cast<long long>(s % 60));
    else
        std::snprintf(buf, sizeof buf, "%lld:%02lld", static_cast<long long>(s / 60), static_cast<long long>(s % 60));
    return buf;
}

}  // namespace

// The figures of the watched jobs, live while they run and as they ended.
class DownloadRun::Watch {
public:
    struct Entry {
        // While the job runs, line() reads its figures through this pointer; once ended is set,
        // only the copied figures are used.
        const TJob_DownloadArticles* job = nullptr;
        bool ended = false;
        DownloadOutcome outcome;
        int64_t fetched = 0, toFetch = 0;
    };

    void add(const TJob_DownloadArticles* job) {
        Entry e;
        e.job = job;
        entries_.push_back(std::move(e));
    }
    Entry* find(const TBaseJob* job) {
        for (Entry& e : entries_)
            if (e.job == job) return &e;
        return nullptr;
    }
    void ended(const TJob_DownloadArticles& j) {
        Entry* e = find(&j);
        // Jobs that are not watched and second end notices are ignored, so the first copy of the
        // outcome stays.
        if (!e || e->ended) return;
        e->ended = true;
        DownloadOutcome& o = e->outcome;
        o.name = j.sourceName;
        o.state = j.state();
        o.files = j.extractedFiles();
        o.messages = j.messages;
        o.errors = j.errors;
        o.summary = j.summary();
        o.filesDone = j.rememberList().doneCount();
        o.partsFoundElsewhere = j.partsFoundElsewhere();
        o.postProcess = j.postProcessResult();
        e->fetched = j.bytesFetched();
        e->toFetch = j.bytesToFetch();
    }
    std::vector<Entry>& entries() { return entries_; }

    std::string line() {
        int64_t done = 0, total = 0, fetched = 0, toFetch = 0;
        // Ended jobs contribute their saved figures, running ones their live figures.
        for (const Entry& e : entries_) {
            if (e.ended) {
                done += e.outcome.filesDone;
                total += e.outcome.summary.total;
                fetched += e.fetched;
                toFetch += e.toFetch;
            } else {
                done += e.job->filesDone();
                total += e.job->filesTotal();
                fetched += e.job->bytesFetched();
                toFetch += e.job->bytesToFetch();
            }
        }
        const double now =
            std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
        // The first call only records a baseline. After that the rate is recomputed at most once a
        // second, smoothed with 0.6 of the old rate and 0.4 of the new sample; the first sample is
        // taken as it is. Example: 10 MB/s before and a 5 MB/s sample give 8 MB/s.
        if (lastTime_ < 0) {
            lastTime_ = now;
            lastBytes_ = fetched;
        } else if (now - lastTime_ >= 1.0) {
            const double r = static_cast<double>(fetched - lastBytes_) / (now - lastTime_);
            rate_ = rate_ <= 0 ? r : 0.6 * rate_ + 0.4 * r;
            lastTime_ = now;
            lastBytes_ = fetched;
        }
        char rate[32];
        std::snprintf(rate, sizeof rate, "%.1f MB/s", rate_ / (1024.0 * 1024.0));
        // ETA shows "0:00" when nothing is left and "-" while no rate is known yet.
        const int64_t left = std::max<int64_t>(0, toFetch - fetched);
        return "files " + formatCount(done) + "/" + formatCount(total) + "  " + sizeText(static_cast<double>(fetched)) +
               "/" + sizeText(static_cast<double>(toFetch)) + "  " + rate + "  ETA " +
               (left == 0 ? std::string("0:00") : rate_ > 0 ? clockText(static_cast<double>(left) / rate_) : "-");
    }

private:
    std::vector<Entry> entries_;
    double lastTime_ = -1;
    int64_t lastBytes_ = 0;
    double rate_ = 0;
};

namespace {

bool report(Context& ctx, const DownloadOutcome& o) {
    bool whole = o.state == TJobState::Finished;
    // Checked only when post-processing ran and had something to do.
    const bool checked = o.postProcess && o.postProcess->outcome != TPostProcessOutcome::NothingToDo;
    for (const TExtractedFile& f : o.files) {
        // 11 is the length of ".incomplete". Such a file that is gone while its name without the
        // suffix exists was renamed for the repair, and is reported under the new name as repaired
        // or incomplete depending on the check.
        if (checked && !f.path.empty() && !fileExists(f.path) && f.path.size() > 11 &&
            f.path.compare(f.path.size() - 11, 11, ".incomplete") == 0) {
            // Put under its own name for the repair, and whole now if the check passed.
            const std::string now = f.path.substr(0, f.path.size() - 11);
            if (fileExists(now)) {
                ctx.out << (o.postProcess->ok() ? "repaired " : "incomplete ") << fileSize(now) << ' ' << now << '\n';
                continue;
            }
        }
        if (f.path.empty()) {
            // Nothing written: "-" where the path stands, then what and why.
            std::string why;
            for (const std::string& p : f.problems) why += (why.empty() ? "" : "; ") + p;
            ctx.out << extractStatusText(f.status) << " 0 - " << shownText(f.name)
                    << (why.empty() ? std::string() : " (" + shownText(why) + ")") << '\n';
            whole = false;
            continue;
        }
        // A missing file gets size -1, printed as 0 with the state "missing", and makes the result
        // not whole.
        const int64_t size = fileExists(f.path) ? fileSize(f.path) : -1;
        const char* state = size < 0 ? "missing" : extractStatusText(f.status);
        ctx.out << state << ' ' << std::max<int64_t>(size, 0) << ' ' << f.path << '\n';
        whole = whole && size >= 0 && f.status == TExtractStatus::Complete;
    }
    const TDownloadSummary& s = o.summary;
    // Every file must also be counted complete in the job's summary.
    whole = whole && s.complete == s.total;
    // The set's check knows better than the files' states: a repaired set is whole.
    if (checked) {
        ctx.out << "Post-processing " << shownText(o.name) << ": " << shownText(o.postProcess->line()) << '\n';
        // This replaces the result derived from the single files, so a passed check makes the set
        // whole even after a file was marked incomplete.
        whole = o.state == TJobState::Finished && o.postProcess->ok();
    }
    ctx.err << "Download " << shownText(o.name) << ": " << jobStateText(o.state) << " - " << s.complete << "/"
            << s.total << " files complete";
    if (s.incomplete > 0) ctx.err << ", " << s.incomplete << " incomplete";
    if (s.damaged > 0) ctx.err << ", " << s.damaged << " damaged";
    if (s.skipped > 0) ctx.err << ", " << s.skipped << " skipped";
    if (s.unfinished > 0) ctx.err << ", " << s.unfinished << " not finished";
    // Held recovery volumes are reported as not needed only when the check passed.
    if (s.held > 0)
        ctx.err << ", " << s.held << (s.held == 1 ? " recovery volume " : " recovery volumes ")
                << (checked && o.postProcess->ok() ? "not needed" : "not fetched");
    if (o.partsFoundElsewhere > 0)
        ctx.err << ", " << o.partsFoundElsewhere << (o.partsFoundElsewhere == 1 ? " part" : " parts")
                << " from other servers";
    ctx.err << '\n';
    for (const std::string& m : o.messages) ctx.err << "  " << shownText(m) << '\n';
    for (const std::string& e : o.errors) ctx.err << "  error: " << shownText(e) << '\n';
    return whole;
}

}  // namespace

DownloadRun::DownloadRun(Context& ctx, CliRunner& runner)
    : ctx_(ctx), runner_(runner), watch_(std::make_unique<Watch>()), previous_(runner.onJobEnded) {
    // The callbacks capture this, so the DownloadRun must outlive every run of the runner that
    // uses them.
    runner_.onJobEnded = [this](TBaseJob& job) {
        if (auto* d = dynamic_cast<TJob_DownloadArticles*>(&job)) watch_->ended(*d);
        if (previous_) previous_(job);
    };
    runner_.statusLine = [this] { return watch_->line(); };
}

DownloadRun::~DownloadRun() {
    // Clears the progress line and puts back the callback that was there before.
    runner_.statusLine = nullptr;
    runner_.onJobEnded = previous_;
}

void DownloadRun::watch(TJob_DownloadArticles* job, bool post) {
    // post set leaves the job's own post-processing setting; it is never switched on here.
    if (!post) job->postProcess = false;
    removeStaleWorkingFiles(job->extraction.destFolder);
    watch_->add(job);
}

void removeStaleWorkingFiles(const std::string& folder) {
    if (folder.empty()) return;
    const auto names = listFolder(folder);
    if (!names) return;
    std::vector<std::string> stale;
    for (const std::string& n : *names) {
        // Only exact names match: ".qor-yenc-" or ".qor-MSG-" followed by six more characters,
        // making 16 and 15 characters in all.
        if ((n.rfind(".qor-yenc-", 0) == 0 && n.size() == 16) || (n.rfind(".qor-MSG-", 0) == 0 && n.size() == 15))
            stale.push_back(n);
    }
    // Names are checked and removed relative to the opened folder. With AT_SYMLINK_NOFOLLOW only
    // regular files are removed, so links and folders with these names stay.
    const int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return;
    for (const std::string& n : stale) {
        struct stat st {};
        if (::fstatat(dfd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            ::unlinkat(dfd, n.c_str(), 0);
    }
    ::close(dfd);
}

int DownloadRun::finish() {
    // run returns false when it was interrupted, which alone makes the result not whole.
    const bool uninterrupted = runner_.run();
    bool whole = uninterrupted;
    for (Watch::Entry& e : watch_->entries()) {
        if (!e.ended) {
            // Still waiting (it never started): nothing was written.
            whole = false;
            ctx_.err << "Download " << shownText(e.job->sourceName) << ": did not end\n";
            continue;
        }
        // report comes first in the && so it prints every job even after the result is already
        // false.
        whole = report(ctx_, e.outcome) && whole;
    }
    if (!uninterrupted) ctx_.err << "Interrupted: \"qor-cli run\" resumes the download\n";
    return whole ? kExitOk : kExitFailure;
}

}  // namespace qor::cli
