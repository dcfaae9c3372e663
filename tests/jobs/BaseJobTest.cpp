/*
 * Tests the job base class: its state machine over seven numbered states, the notifications it
 * fires, its per-kind titles, priorities and limits, its common ending and its header on disk.
 * TTestJob counts calls to the start, withdraw and finished hooks and can be told to throw from
 * start or withdraw. State changes go through setState, which notifies only on a real change and
 * calls the finished hook before the status notification when a job enters Canceled, Error or
 * Finished. The header is written to and read back from buffered files, checked byte for byte and
 * checked for damaged state values.
 */
#include <gtest/gtest.h>

#include "common/BufferedReadFile.h"
#include "common/BufferedWriteFile.h"
#include "common/Errors.h"
#include "jobs/BaseJob.h"
#include "support/TestSupport.h"
#include "TestJobs.h"

using namespace qor;
using qor::test::TempDir;
using qor::test::TTestJob;

namespace {

// Casts a raw table number to a job state, so the tables below can name states 0 to 6 as plain
// integers.
constexpr TJobState S(int v) { return static_cast<TJobState>(v); }

enum class Op { Activate, Deactivate, Start, Cancel };

// One row of the expected state machine: the job kind (waiting or plain), the starting state, the
// operation and the resulting state.
struct Transition {
    bool waitsAfterEnd;
    int from;
    Op op;
    int to;
};

std::string opName(Op op) {
    switch (op) {
        case Op::Activate: return "activate";
        case Op::Deactivate: return "deactivate";
        case Op::Start: return "start";
        case Op::Cancel: return "cancel";
    }
    // The switch covers every Op, so this return is only reached for a value outside the enum.
    return "";
}

// Every state and every operation, for a job that leaves the current queue
// when it ends and for one that waits there after a cancel or an error.
std::vector<Transition> transitionTable() {
    // to[from][op] for activate, deactivate, start, cancel
    const int plain[7][4] = {
        {1, 0, 0, 0},  // 0: only activate moves it
        {1, 0, 2, 1},  // 1: deactivate back, start runs
        {2, 2, 2, 4},  // 2: only cancel
        {3, 3, 3, 4},  // 3: only cancel
        {4, 4, 4, 4},  // 4: ended
        {5, 5, 5, 5},  // 5
        {6, 6, 6, 6},  // 6
    };
    std::vector<Transition> t;
    for (bool waits : {false, true})
        for (int from = 0; from < 7; ++from)
            for (int op = 0; op < 4; ++op) {
                // Rows follow the Op order: activate, deactivate, start, cancel. For example
                // plain[1][2] = 2 means start moves an Activated job to Running.
                int to = plain[from][op];
                // A job that waits after ending goes back to Activated (state 1) when a Canceled
                // (4) or Error (5) job is activated. Finished (6) stays put even for that kind.
                if (waits && static_cast<Op>(op) == Op::Activate && (from == 4 || from == 5)) to = 1;
                t.push_back({waits, from, static_cast<Op>(op), to});
            }
    return t;
}

TEST(BaseJobTest, EveryOperationInEveryState) {
    for (const Transition& tr : transitionTable()) {
        SCOPED_TRACE(std::string(tr.waitsAfterEnd ? "waiting job" : "plain job") + ", state " +
                     std::to_string(tr.from) + ", " + opName(tr.op));
        // PostMessage is used as a kind that waits after ending, and GetMsg as one that leaves the
        // queue.
        TTestJob job(tr.waitsAfterEnd ? TJobKind::PostMessage : TJobKind::GetMsg);
        job.setState(S(tr.from));
        // Old message and error lines are put in place so the test can see which operations clear
        // them.
        job.messages = {"old message"};
        job.errors = {"old error"};
        const int finishedBefore = job.finishedCalls;
        int notified = 0;
        job.onStatusChanged = [&](TBaseJob&) { ++notified; };
        switch (tr.op) {
            case Op::Activate: job.activate(); break;
            case Op::Deactivate: job.deactivate(); break;
            case Op::Start: job.start(); break;
            case Op::Cancel: job.cancel(); break;
        }
        EXPECT_EQ(static_cast<int>(job.state()), tr.to);
        // The status notification fires once for a real change and never when the state stays the
        // same.
        EXPECT_EQ(notified, tr.to == tr.from ? 0 : 1);
        // The finished hook runs once, and only when cancel takes a job into Canceled from another
        // state.
        EXPECT_EQ(job.finishedCalls - finishedBefore, tr.to == 4 && tr.from != 4 ? 1 : 0);
        const bool ran = tr.op == Op::Start && tr.from == 1;
        EXPECT_EQ(job.startCalls, ran ? 1 : 0);
        // Start clears the lines; nothing else touches them.
        EXPECT_EQ(job.errors.empty(), ran);
        // Withdrawing happens only when a Running or state-3 job is canceled, since only those
        // have work in flight.
        EXPECT_EQ(job.withdrawCalls, tr.op == Op::Cancel && (tr.from == 2 || tr.from == 3) ? 1 : 0);
    }
}

TEST(BaseJobTest, RunningWaitingAndTextsPerState) {
    struct Row {
        int state;
        const char* text;
        bool running;
        bool waitingPlain;
        bool waitingStored;
    };
    // Columns: state, its text, isRunning, isWaiting for a plain job, and isWaiting for the kinds
    // that keep a stored job. Those kinds also wait in Canceled and Error.
    const Row rows[] = {
        {0, "Deactivated", false, true, true}, {1, "Activated", false, true, true}, {2, "Running", true, false, false},
        {3, "Running", true, false, false},    {4, "Canceled", false, false, true}, {5, "Error", false, false, true},
        {6, "Finished", false, false, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.state);
        EXPECT_STREQ(jobStateText(S(r.state)), r.text);
        // The GroupHeaders job is the plain kind; the download, post and extract jobs are compared
        // with the stored column.
        TTestJob plain(TJobKind::GroupHeaders), download(TJobKind::DownloadArticles), post(TJobKind::PostMessage),
            extract(TJobKind::ExtractManual);
        for (TTestJob* j : {&plain, &download, &post, &extract}) j->setState(S(r.state));
        EXPECT_EQ(plain.isRunning(), r.running);
        EXPECT_EQ(plain.isWaiting(), r.waitingPlain);
        for (TTestJob* j : {&download, &post, &extract}) EXPECT_EQ(j->isWaiting(), r.waitingStored);
    }
    // A state number outside 0..6 gives an empty text rather than failing.
    EXPECT_STREQ(jobStateText(S(7)), "");
}

TEST(BaseJobTest, TitlesAndPrioritiesOfTheKinds) {
    struct Row {
        TJobKind kind;
        const char* title;
        int priority;
        TRunLimit limit;
    };
    // Each kind maps to a fixed title, a priority from 0 to 3 and a run limit. Only header and
    // article downloads are limited, each by its own counter.
    const Row rows[] = {
        {TJobKind::GroupList, "Download newsgroup list", 0, TRunLimit::None},
        {TJobKind::ExtractManual, "Extract from files", 1, TRunLimit::None},
        {TJobKind::GetMsg, "Download message", 2, TRunLimit::None},
        {TJobKind::GetMsgHeaders, "Download message headers", 2, TRunLimit::None},
        {TJobKind::SearchXPAT, "XPAT-search", 2, TRunLimit::None},
        {TJobKind::GroupHeaders, "Download headers", 3, TRunLimit::HeaderJobs},
        {TJobKind::DownloadArticles, "Download articles", 3, TRunLimit::ArticleJobs},
        {TJobKind::PostMessage, "Post article", 3, TRunLimit::None},
        {TJobKind::Other, "", 0, TRunLimit::None},
    };
    for (const Row& r : rows) {
        TTestJob j(r.kind, "news1");
        EXPECT_EQ(j.title(), r.title);
        EXPECT_EQ(j.priority(), r.priority) << r.title;
        EXPECT_EQ(jobKindLimit(r.kind), r.limit) << r.title;
        EXPECT_EQ(j.state(), TJobState::Deactivated);
        // Server-bound kinds answer their first info line as server.
        EXPECT_EQ(j.serverName(), r.kind == TJobKind::ExtractManual || r.kind == TJobKind::Other ? "" : "news1");
    }
}

TEST(BaseJobTest, SameStateFiresNothingAndFinishedComesBeforeTheNotification) {
    std::vector<std::string> log;
    TTestJob job(TJobKind::GetMsg);
    // The test job adds "finished <state>" to this log from its finished hook, so the log shows
    // the hook's order against the status callback.
    job.log = &log;
    job.onStatusChanged = [&](TBaseJob& j) { log.push_back(std::string("status ") + jobStateText(j.state())); };
    // The job already starts Deactivated, so this is no change and logs nothing.
    job.setState(TJobState::Deactivated);
    EXPECT_TRUE(log.empty());
    job.setState(TJobState::Activated);
    job.setState(TJobState::Running);
    job.setState(TJobState::Running);
    job.setState(TJobState::Error);
    job.setState(TJobState::Error);
    job.setState(TJobState::Finished);
    // Repeating Running or Error logs nothing the second time. Error and Finished each log the
    // finished hook first and the status second.
    EXPECT_EQ(log, (std::vector<std::string>{"status Activated", "status Running", "finished Error", "status Error",
                                             "finished Finished", "status Finished"}));
}

TEST(BaseJobTest, ProgressAndFileCountNotifyOnlyOnChange) {
    TTestJob job(TJobKind::GetMsg);
    int progress = 0, files = 0;
    job.onProgressChanged = [&](TBaseJob&) { ++progress; };
    job.onFileCountChanged = [&](TBaseJob&) { ++files; };
    // A new job already has an empty text and 0, so this call fires nothing.
    job.setProgress("", 0);
    EXPECT_EQ(progress, 0);
    job.setProgress("Part 1/3", 33);
    job.setProgress("PART 1/3", 33);  // letter case alone is no change
    EXPECT_EQ(progress, 1);
    EXPECT_EQ(job.progressText(), "Part 1/3");
    // A change of the value alone, or of the text alone, each counts as one notification, bringing
    // the count to 3.
    job.setProgress("Part 1/3", 34);
    job.setProgress("Part 2/3", 34);
    EXPECT_EQ(progress, 3);
    // The file count starts at 0, so only the change to 2 notifies.
    job.setFileCount(0);
    job.setFileCount(2);
    job.setFileCount(2);
    EXPECT_EQ(files, 1);
    EXPECT_EQ(job.fileCount(), 2);
}

TEST(BaseJobTest, CommonEnding) {
    struct Case {
        const char* name;
        int target;
        bool withdrawThrows;
        int endState;
        const char* progress;
        std::vector<std::string> errors;
    };
    // A successful end sets the progress to "done", and cancel or error clear it. When withdrawing
    // throws, the job ends in Error (5) with the withdraw failure as its only error line and keeps
    // its last progress.
    const Case cases[] = {
        {"success", 6, false, 6, "done", {}},
        {"cancel", 4, false, 4, "", {}},
        {"error", 5, false, 5, "", {}},
        {"success, withdrawing fails", 6, true, 5, "Part 1/3", {"cannot withdraw"}},
        {"cancel, withdrawing fails", 4, true, 5, "Part 1/3", {"cannot withdraw"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TTestJob job(TJobKind::GetMsg);
        job.setState(TJobState::Running);
        job.setProgress("Part 1/3", 33);
        job.withdrawThrows = c.withdrawThrows;
        job.end(S(c.target));
        EXPECT_EQ(static_cast<int>(job.state()), c.endState);
        // Every ending withdraws once and calls the finished hook once, even when withdrawing
        // throws.
        EXPECT_EQ(job.withdrawCalls, 1);
        EXPECT_EQ(job.finishedCalls, 1);
        EXPECT_EQ(job.errors, c.errors);
        EXPECT_EQ(job.progressText(), c.progress);
    }
}

TEST(BaseJobTest, AFailingStartEndsInErrorWithTheMessage) {
    TTestJob job(TJobKind::PostMessage);
    job.startMode = TTestJob::StartMode::Throw;
    job.errors = {"from the last run"};
    job.activate();
    // The test job's start throws. The job then ends in Error, and the thrown text replaces the
    // errors from the previous run.
    job.start();
    EXPECT_EQ(job.state(), TJobState::Error);
    EXPECT_EQ(job.errors, std::vector<std::string>{"Server news9 does not exist"});
    EXPECT_EQ(job.withdrawCalls, 1);  // whatever it handed out is withdrawn
    EXPECT_TRUE(job.isWaiting());     // a post job can be started again
    job.activate();
    // A post job can be activated again after an error, because it waits after ending.
    EXPECT_EQ(job.state(), TJobState::Activated);
}

// The common header as the queue files hold it.
TEST(BaseJobTest, HeaderBytes) {
    TempDir dir;
    TTestJob job(TJobKind::PostMessage, "a", "", 2);
    // Info2 is emptied so that this field also shows how an empty string is written.
    job.info2.clear();
    job.messages = {"x"};
    job.setState(TJobState::Activated);
    {
        TBufferedWriteFile out;
        out.open(dir.file("h"), 0);
        job.saveHeader(out);
        out.close();
    }
    // The literal holds NUL bytes, so its length (4 + 5 + 4*4 + 9 + 4 = 38) must be passed
    // explicitly, or construction would stop at the first NUL.
    const std::string expected("\x01\0\0\0"
                               "\x01\0\0\0a"
                               "\0\0\0\0"
                               "\0\0\0\0"
                               "\0\0\0\0"
                               "\0\0\0\0"
                               "\x01\0\0\0\x01\0\0\0x"
                               "\0\0\0\0",
                               4 + 5 + 4 * 4 + 9 + 4);
    EXPECT_EQ(qor::test::readFile(dir.file("h")), expected);
}

TEST(BaseJobTest, HeaderRoundTripAndTheStatesReadBack) {
    TempDir dir;
    for (int state = 0; state < 7; ++state) {
        SCOPED_TRACE(state);
        // The subject holds a control byte, UTF-8 and an embedded NUL, so the length 13 must be
        // given explicitly.
        TTestJob job(TJobKind::PostMessage, "news.example.com", std::string("Sub\x1fject \xc3\xa4\0x", 13), 2);
        job.info2 = "alt.binaries.test,alt.test";
        job.info4 = "2 attachment(s)";
        job.setProgress("Coding file.bin", 40);
        // Includes an empty line and a line of 70000 bytes, more than a 16-bit length can count,
        // so every line length must survive the round trip.
        job.messages = {"", "one", std::string(70000, 'm')};
        job.errors = {"Server news1 responds: 441 posting failed"};
        job.setState(S(state));
        const std::string path = dir.file("job" + std::to_string(state));
        {
            TBufferedWriteFile out;
            out.open(path, 0);
            job.saveToFile(out);
            out.close();
        }
        TTestJob back(TJobKind::PostMessage, "", "", 2);
        TBufferedReadFile in;
        in.open(path, 0);
        back.loadFromFile(in);
        // Loading must consume exactly what saving wrote, leaving the reader at the end of the
        // file.
        EXPECT_TRUE(in.eof());
        // A job that ran when the program ended comes back deactivated.
        EXPECT_EQ(back.state(), state == 2 || state == 3 ? TJobState::Deactivated : S(state));
        EXPECT_EQ(back.info1, job.info1);
        EXPECT_EQ(back.info2, job.info2);
        EXPECT_EQ(back.info3, job.info3);
        EXPECT_EQ(back.info4, job.info4);
        EXPECT_EQ(back.progressText(), "Coding file.bin");
        EXPECT_EQ(back.progressValue(), 0);  // not stored
        EXPECT_EQ(back.messages, job.messages);
        EXPECT_EQ(back.errors, job.errors);
        EXPECT_EQ(back.finishedCalls, 0);  // reading notifies nothing
    }
}

TEST(BaseJobTest, AStateOutsideTheTableIsDamage) {
    for (int32_t bad : {7, -1, 255, 1 << 24}) {
        // The state is written as four raw bytes in native order and followed by 28 zero bytes, so
        // loading fails on the state itself. The values are just past the table, negative, one
        // byte and a set high byte.
        std::string data(reinterpret_cast<const char*>(&bad), 4);
        data += std::string(4 * 7, '\0');
        TBufferedReadFile in;
        in.openMemory(data, "jobs.dat");
        TTestJob job(TJobKind::PostMessage);
        // An unknown state is rejected as damaged data with EQorError instead of being cast into
        // the enum.
        EXPECT_THROW(job.loadHeader(in), EQorError) << bad;
    }
}

}  // namespace
