/*
 * Runs the qor-cli binary through runCli against a temporary data folder and checks the jobs,
 * status and cleanup commands by exit code, printed text and the files left behind. The queue
 * files jobs.dat and finished.dat are built by hand, so a test can feed a record of a kind the
 * program cannot read or a file that ends in the middle of a record. The assertions use three exit
 * codes: 0 for success, 1 for a refused or failed action and 2 for a usage error. The lock test
 * holds an exclusive flock on the data folder itself, as another running qor-cli would.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include "common/FileTools.h"
#include "support/TestSupport.h"

using qor::test::le32;
using qor::test::readFile;
using qor::test::runCli;
using qor::test::str;
using qor::test::TempDir;
using qor::test::writeFile;

namespace {

// A record of a kind no program knows: kind 99, the common header and
// some fields of its own.
std::string postRecord(const std::string& subject) {
    // The tests rely on the leading kind value; the length of the whole record is what the error
    // message later counts as bytes not read.
    return le32(99) + le32(5) + str("news1") + str("alt.test") + str(subject) + str("") + str("") + le32(0) +
           le32(1) + str("Server news1 responds: 441") + str("news1");
}

// With no queue files at all, listing succeeds, an empty jobs.dat still lists, clear-finished
// reports nothing to do with code 0, and removing a job that is not there fails with code 1.
TEST(CliJobs, EmptyDataFolderListsNothingAndWritesNothing) {
    TempDir dir;
    const auto r = runCli({"jobs"}, dir.path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "Current jobs (jobs.dat):\n  none\nFinished jobs (finished.dat):\n  none\n");
    // Listing must create nothing, neither the queue files nor anything else in the folder.
    EXPECT_TRUE(qor::test::listDir(dir.path()).empty());
    // A zero-length jobs.dat must read as zero jobs, not as a cut-off record.
    writeFile(dir.file("jobs.dat"), "");
    EXPECT_EQ(runCli({"jobs", "list", "-v"}, dir.path()).exitCode, 0);
    const auto none = runCli({"jobs", "clear-finished"}, dir.path());
    EXPECT_EQ(none.exitCode, 0);
    EXPECT_EQ(none.out, "No finished jobs.\n");
    const auto missing = runCli({"jobs", "remove", "1"}, dir.path());
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_EQ(missing.err, "No job 1 in jobs.dat\n");
}

// Kinds whose code is not in this program are reported, and a file holding
// them is never rewritten: what could not be read would be lost.
TEST(CliJobs, FilesWithJobsThisProgramCannotReadStayUntouched) {
    TempDir dir;
    // Two records, so the count of bytes not read covers both: reading stops at byte 0 and
    // jobs.size() is the full length.
    const std::string jobs = postRecord("first") + postRecord("second");
    const std::string finished = postRecord("done");
    writeFile(dir.file("jobs.dat"), jobs);
    writeFile(dir.file("finished.dat"), finished);

    auto r = runCli({"jobs"}, dir.path());
    EXPECT_EQ(r.exitCode, 1);
    // The heading says "none readable" rather than "none", so an unreadable file is not shown as
    // an empty queue.
    EXPECT_NE(r.out.find("Current jobs (jobs.dat):\n  none readable\n"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("jobs.dat: the job record at byte 0 is of kind 99, which this program does not "
                         "know; reading stopped there (" +
                         std::to_string(jobs.size()) + " bytes not read)"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("finished.dat: the job record at byte 0"), std::string::npos) << r.err;

    // Every changing action, on either queue, must refuse with code 1 when its file cannot be read
    // whole.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"jobs", "remove", "1"}, {"jobs", "remove", "f1"}, {"jobs", "clear-finished"}}) {
        r = runCli(args, dir.path());
        EXPECT_EQ(r.exitCode, 1) << args.back();
        EXPECT_NE(r.err.find("cannot be read whole by this program; nothing was changed."), std::string::npos)
            << r.err;
    }
    // Byte-for-byte equality proves neither file was rewritten by the refused actions.
    EXPECT_EQ(readFile(dir.file("jobs.dat")), jobs);
    EXPECT_EQ(readFile(dir.file("finished.dat")), finished);
    EXPECT_FALSE(qor::fileExists(dir.file("jobs.dat.bad")));  // reading leaves no copies behind
}

// While another qor-cli holds the data folder, changes are refused before
// anything is read or written; listing still works.
TEST(CliJobs, ChangesWaitForTheDataFolder) {
    TempDir dir;
    writeFile(dir.file("finished.dat"), "");
    // O_DIRECTORY makes the open fail on anything but a directory; O_CLOEXEC keeps the descriptor,
    // and with it the lock, out of any program started by exec.
    const int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // LOCK_NB makes the call fail at once instead of waiting if the folder is already locked; the
    // test needs the lock held before qor-cli runs.
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"jobs", "remove", "1"}, {"jobs", "clear-finished"}}) {
        const auto r = runCli(args, dir.path());
        EXPECT_EQ(r.exitCode, 1) << args.back();
        EXPECT_NE(r.err.find("The data folder is in use by another qor-cli"), std::string::npos) << r.err;
        // Empty output shows the refusal comes before any listing or work is printed.
        EXPECT_EQ(r.out, "");
    }
    // Listing does not need the lock, so it succeeds while the folder is held.
    EXPECT_EQ(runCli({"jobs"}, dir.path()).exitCode, 0);
    ::close(fd);
    // Closing the descriptor drops the lock; finished.dat exists but is empty, so clear-finished
    // now runs and finds nothing.
    EXPECT_EQ(runCli({"jobs", "clear-finished"}, dir.path()).out, "No finished jobs.\n");
}

TEST(CliJobs, ACutOffFileIsReported) {
    TempDir dir;
    // Only two bytes, too few for a whole record; the message counts both of them as not read.
    writeFile(dir.file("jobs.dat"), std::string("\x02\x00", 2));
    const auto r = runCli({"jobs"}, dir.path());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("jobs.dat: the job record at byte 0 is cut off; reading stopped there (2 bytes not read)"),
              std::string::npos)
        << r.err;
}

// Each bad command line must exit with code 2 and name its fault; "0" and a bare "f" are not job
// IDs, while "-1" is taken as an option.
TEST(CliJobs, UsageErrors) {
    TempDir dir;
    struct Case {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"jobs", "frobnicate"}, "Unknown action: frobnicate"},
        {{"jobs", "remove"}, "Too few arguments"},
        {{"jobs", "remove", "abc"}, "Not a job ID: abc"},
        {{"jobs", "remove", "0"}, "Not a job ID: 0"},
        {{"jobs", "remove", "f"}, "Not a job ID: f"},
        {{"jobs", "remove", "-1"}, "Unknown option: -1"},
        {{"jobs", "clear-finished", "now"}, "Unexpected argument: now"},
        {{"jobs", "list", "--all"}, "Unknown option: --all"},
    };
    for (const Case& c : cases) {
        const auto r = runCli(c.args, dir.path());
        EXPECT_EQ(r.exitCode, 2) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    const auto help = runCli({"jobs", "--help"}, dir.path());
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("qor-cli [--data DIR] jobs remove ID"), std::string::npos);
}

}  // namespace

TEST(CliStatus, CountsTheQueuesAndChangesNothing) {
    TempDir dir;
    auto r = runCli({"status"}, dir.path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("Running jobs: 0\nPending jobs: 0\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Speed: 0 kbit/s\n"), std::string::npos) << r.out;
    EXPECT_TRUE(qor::test::listDir(dir.path()).empty()) << "only looked";
    // A queue file it cannot read whole is reported and left as it is.
    writeFile(dir.file("jobs.dat"), le32(1) + postRecord("unknown kind"));
    r = runCli({"status"}, dir.path());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_FALSE(qor::fileExists(dir.file("jobs.dat.bad")));
}

// A stray ART file under Jobs and a file in the cache are both things no job needs; --dry-run only
// lists them, the real run deletes them.
TEST(CliCleanUp, ListsThenRemovesWhatNothingNeeds) {
    TempDir dir;
    writeFile(dir.file("Jobs/ARTorphan.tmp"), "x");
    writeFile(dir.file("Cache/07/stale.nws"), "x");
    auto r = runCli({"cleanup", "--dry-run"}, dir.path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("would remove " + dir.file("Jobs/ARTorphan.tmp")), std::string::npos) << r.out;
    EXPECT_TRUE(qor::fileExists(dir.file("Jobs/ARTorphan.tmp")));
    r = runCli({"cleanup"}, dir.path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_FALSE(qor::fileExists(dir.file("Jobs/ARTorphan.tmp")));
    EXPECT_FALSE(qor::fileExists(dir.file("Cache/07/stale.nws")));
    // With servers.dat damaged nothing is touched.
    writeFile(dir.file("Jobs/ARTother.tmp"), "x");
    // The third line is not in the section or key=value form of the first two, which is what
    // leaves servers.dat unreadable here.
    writeFile(dir.file("servers.dat"), "[s]\r\nHost=h\r\nnot a line\r\n");
    r = runCli({"cleanup"}, dir.path());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(qor::fileExists(dir.file("Jobs/ARTother.tmp")));
}
