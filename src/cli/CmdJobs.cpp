/*
 * Lists, and edits, the two stored job queues of the data folder: the current one and the finished
 * one. Each queue file is read into job objects through a registry of the stored job kinds,
 * together with a report saying whether every job could be read. list prints both queues as
 * aligned tables, with IDs as 1-based positions that carry an f prefix in the finished queue.
 * remove and clear-finished hold the data-folder lock and reload the file. They refuse to rewrite
 * it unless it was read whole, call beforeRemove on each job taken out, and write the remaining
 * jobs back.
 */
#include <algorithm>
#include <memory>
#include <ostream>

#include "cli/Cli.h"
#include "cli/CliDownload.h"
#include "common/StrTools.h"
#include "config/Settings.h"
#include "jobs/BaseJob.h"
#include "jobs/JobQueueFile.h"
#include "jobs/JobRegistry.h"
#include "shell/JobKinds.h"

namespace qor::cli {
namespace {

// Index 0 of queueFiles is the current queue and index 1 the finished one; removeJob and
// clearFinished pick a queue by that position.
struct QueueFile {
    const char* title;
    std::string path;
    std::string idPrefix;  // "" for the current queue, "f" for the finished one
};

std::vector<QueueFile> queueFiles(const THomePath& home) {
    return {{"Current jobs", home.jobsFile(), ""}, {"Finished jobs", home.finishedFile(), "f"}};
}

// Texts from the wild (subjects, server replies) never reach the terminal
// with control characters in them.
std::string shown(const std::string& s) { return replaceControlChars(s, ' '); }

// Owns the jobs read from one queue file together with the report of that read.
struct Loaded {
    std::vector<std::unique_ptr<TBaseJob>> jobs;
    TJobFileReport report;
};

// Builds a registry of the stored job kinds for each read and returns the jobs together with
// readJobFile's report.
Loaded readQueue(const QueueFile& q, const TJobContext& context) {
    TJobRegistry registry;
    registerStoredJobKinds(registry);
    Loaded l;
    l.report = readJobFile(q.path, registry, context, l.jobs);
    return l;
}

void printReport(Context& ctx, const TJobFileReport& r) {
    for (const std::string& m : r.messages) ctx.err << shown(m) << '\n';
}

// Shows Info3, or Info2 when Info3 is empty.
std::string jobText(const TBaseJob& j) { return shown(j.info3.empty() ? j.info2 : j.info3); }

void printTable(Context& ctx, const QueueFile& q, const std::vector<std::unique_ptr<TBaseJob>>& jobs, bool verbose) {
    // The header row is row 0, so job i sits in row i+1; the verbose output maps back to the job
    // with r - 1.
    std::vector<std::vector<std::string>> rows{{"ID", "KIND", "STATE", "PROGRESS", "SERVER", "TEXT"}};
    for (size_t i = 0; i < jobs.size(); ++i) {
        const TBaseJob& j = *jobs[i];
        const std::string progress = shown(j.progressText());
        rows.push_back({q.idPrefix + std::to_string(i + 1), shown(j.title()), jobStateText(j.state()),
                        progress.empty() ? "-" : progress, shown(j.serverName()), jobText(j)});
    }
    std::vector<size_t> width(rows[0].size(), 0);
    for (const auto& row : rows)
        for (size_t c = 0; c < row.size(); ++c) width[c] = std::max(width[c], row[c].size());
    for (size_t r = 0; r < rows.size(); ++r) {
        std::string line;
        for (size_t c = 0; c < rows[r].size(); ++c) {
            line += rows[r][c];
            if (c + 1 < rows[r].size()) line += std::string(width[c] - rows[r][c].size() + 2, ' ');
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        ctx.out << "  " << line << '\n';
        if (!verbose || r == 0) continue;
        const TBaseJob& j = *jobs[r - 1];
        const std::pair<const char*, const std::string*> infos[] = {
            {"Info1", &j.info1}, {"Info2", &j.info2}, {"Info3", &j.info3}, {"Info4", &j.info4}};
        for (const auto& [name, value] : infos)
            if (!value->empty()) ctx.out << "      " << name << ": " << shown(*value) << '\n';
        for (const std::string& m : j.messages) ctx.out << "      Message: " << shown(m) << '\n';
        for (const std::string& e : j.errors) ctx.out << "      Error: " << shown(e) << '\n';
    }
}

int listJobs(Context& ctx, const THomePath& home, const TJobContext& context, bool verbose) {
    bool whole = true;
    for (const QueueFile& q : queueFiles(home)) {
        const Loaded l = readQueue(q, context);
        ctx.out << q.title << " (" << extractFileName(q.path) << "):\n";
        if (l.jobs.empty())
            ctx.out << (l.report.complete() ? "  none\n" : "  none readable\n");
        else
            printTable(ctx, q, l.jobs, verbose);
        printReport(ctx, l.report);
        // Both queues are always listed; a single incomplete report makes the exit code 1.
        whole = whole && l.report.complete();
    }
    if (!whole) ctx.err << "Not every job could be shown.\n";
    return whole ? kExitOk : kExitFailure;
}

// Loads a queue file for a change; a file this program cannot read whole
// is never rewritten (what it could not read would be lost).
bool loadForChange(Context& ctx, const QueueFile& q, const TJobContext& context, Loaded& l) {
    l = readQueue(q, context);
    if (l.report.complete()) return true;
    printReport(ctx, l.report);
    ctx.err << extractFileName(q.path) << " cannot be read whole by this program; nothing was changed.\n";
    return false;
}

void writeBack(const QueueFile& q, const std::vector<std::unique_ptr<TBaseJob>>& jobs) {
    std::vector<const TBaseJob*> list;
    for (const auto& j : jobs) list.push_back(j.get());
    // The file is rewritten from the surviving jobs in their list order.
    writeJobFile(q.path, list);
}

int removeJob(Context& ctx, const THomePath& home, const TJobContext& context, const std::string& id) {
    // An f or F prefix picks the finished queue: f3 is its third job, while 3 is the current
    // queue's third. An empty id falls through to parseInt32.
    const bool isFinished = !id.empty() && (id[0] == 'f' || id[0] == 'F');
    const std::optional<int32_t> number = parseInt32(isFinished ? id.substr(1) : id);
    if (!number || *number < 1) throw UsageError("Not a job ID: " + id + " (as listed: N or fN)");
    const QueueFile q = queueFiles(home)[isFinished ? 1 : 0];
    Loaded l;
    if (!loadForChange(ctx, q, context, l)) return kExitFailure;
    // Numbers past the end are reported here rather than as usage errors.
    if (static_cast<size_t>(*number) > l.jobs.size()) {
        ctx.err << "No job " << id << " in " << extractFileName(q.path) << '\n';
        return kExitFailure;
    }
    const auto it = l.jobs.begin() + (*number - 1);
    (*it)->beforeRemove();
    const std::string what = shown((*it)->title()) + ": " + jobText(**it);
    l.jobs.erase(it);
    writeBack(q, l.jobs);
    ctx.out << "Removed job " << id << " (" << what << ")\n";
    return kExitOk;
}

int clearFinished(Context& ctx, const THomePath& home, const TJobContext& context) {
    const QueueFile q = queueFiles(home)[1];
    Loaded l;
    if (!loadForChange(ctx, q, context, l)) return kExitFailure;
    // A missing finished file counts as no jobs and is not written.
    if (l.report.status == LoadStatus::Missing || l.jobs.empty()) {
        ctx.out << "No finished jobs.\n";
        return kExitOk;
    }
    // Jobs whose clean-up fails stay in the file with those after them.
    size_t removed = 0;
    std::string failure;
    for (; removed < l.jobs.size(); ++removed) {
        try {
            l.jobs[removed]->beforeRemove();
        } catch (const std::exception& e) {
            failure = e.what();
            break;
        }
    }
    // removed is the count of leading jobs whose beforeRemove succeeded. With five jobs and the
    // third failing, two are removed and three are written back.
    l.jobs.erase(l.jobs.begin(), l.jobs.begin() + static_cast<long>(removed));
    writeBack(q, l.jobs);
    ctx.out << "Removed " << removed << (removed == 1 ? " finished job.\n" : " finished jobs.\n");
    if (failure.empty()) return kExitOk;
    ctx.err << shown(failure) << '\n';
    return kExitFailure;
}

int runJobs(Context& ctx) {
    Args args(ctx.args, {}, {"-v", "--verbose"});
    const auto& pos = args.positional();
    const THomePath home = ctx.home();
    TSettings settings;
    const LoadResult loaded = settings.loadFromHome(home);
    // An unreadable settings file is reported but does not stop the command.
    if (loaded.status == LoadStatus::Unreadable) ctx.err << loaded.message << '\n';
    TJobContext context;
    context.home = &home;
    context.settings = &settings;

    // No positional means list, so jobs -v lists verbosely; list allows one positional, for the
    // word itself.
    const std::string action = pos.empty() ? "list" : pos[0];
    if (action == "list") {
        args.expectPositional(0, 1);
        return listJobs(ctx, home, context, args.has("-v") || args.has("--verbose"));
    }
    if (action == "remove") {
        args.expectPositional(2, 2);
        // The lock is held for the whole read, change and write of the queue file.
        const DataFolderLock lock(home);
        return removeJob(ctx, home, context, pos[1]);
    }
    if (action == "clear-finished") {
        args.expectPositional(1, 1);
        const DataFolderLock lock(home);
        return clearFinished(ctx, home, context);
    }
    throw UsageError("Unknown action: " + action);
}

QOR_CLI_COMMAND("jobs", "list the job queues, remove a job, clear the finished jobs",
                "Usage: qor-cli [--data DIR] jobs [list] [-v|--verbose]\n"
                "       qor-cli [--data DIR] jobs remove ID\n"
                "       qor-cli [--data DIR] jobs clear-finished\n"
                "\n"
                "Lists the current jobs (jobs.dat) and the finished jobs (finished.dat) of the\n"
                "data folder: ID, kind, state, progress, server and subject; -v adds every\n"
                "info, message and error line. IDs are positions as listed: N in the current\n"
                "queue, fN in the finished one.\n"
                "\n"
                "remove takes one job out of its file (its working files go with it);\n"
                "clear-finished empties the finished queue. Do not change the files while Qor\n"
                "runs: it rewrites them from memory.\n"
                "\n"
                "A file that holds a job this program cannot read (damaged, or of a kind it\n"
                "does not know) is listed up to that job and never rewritten; the command\n"
                "then says so and exits with 1.\n",
                runJobs);

}  // namespace
}  // namespace qor::cli
