/*
 * A job for queue tests: TTestJob derives from TBaseJob, chooses in startWork by StartMode how far
 * it moves through the states, counts each hook the queue calls, and can log finished() calls to a
 * list the test owns. Its record is the common header followed by number, list and date, read back
 * in the same order. registerTestKinds binds stored kinds 1, 2 and 9 to factories that build such
 * jobs with the matching job kind.
 */
#pragma once
// Jobs for the queue tests: a job of any kind whose start, end and record
// the test chooses, and the registry of the stored test kinds.

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/BufferedReadFile.h"
#include "common/BufferedWriteFile.h"
#include "jobs/BaseJob.h"
#include "jobs/JobRegistry.h"

namespace qor::test {

class TTestJob : public TBaseJob {
public:
    enum class StartMode {
        Run,      // state 2
        Process,  // state 2, then 3
        Throw,    // startWork fails
        Stay,     // startWork returns without leaving state 1
        Finish,   // state 2, then the common ending with 6 at once
    };

    // The group handed to TBaseJob is always "alt.test"; stored is what storedKind() later
    // reports.
    explicit TTestJob(TJobKind kind, std::string server = "news1", std::string subject = "subject",
                      int32_t stored = 0)
        : TBaseJob(kind, std::move(server), "alt.test", std::move(subject), ""), stored(stored) {
        // alive() goes up here and down in the destructor, so a test can check that every job was
        // destroyed.
        ++alive();
    }
    ~TTestJob() override {
        // The count drops before onDestroy runs, so the callback already sees this job gone from
        // it.
        --alive();
        if (onDestroy) onDestroy(*this);
    }
    // Jobs of this class that exist now.
    static int& alive() {
        // One counter for the whole program, shared by every test in it.
        static int n = 0;
        return n;
    }

    int32_t stored;
    // key, group, search and files are returned as they are by workKey, groupName, searchText and
    // outputFiles below.
    std::string key;
    std::string group, search;
    std::vector<std::string> files;
    StartMode startMode = StartMode::Run;
    bool withdrawThrows = false;
    std::string afterLoadError;
    // Fields of the record after the common header.
    int32_t number = 0;
    std::vector<std::string> list;
    double date = 0;

    int finishedCalls = 0;
    int beforeRemoveCalls = 0;
    int withdrawCalls = 0;
    int startCalls = 0;
    // Starts at -1 and applySettings adds one per call, so the first call leaves 0.
    int appliedConnections = -1;
    // Every finished() and status notification, in order.
    std::vector<std::string>* log = nullptr;
    std::function<void(TTestJob&)> onDestroy;
    std::function<void(TTestJob&)> onStart;

    // These wrappers open protected TBaseJob calls to the tests.
    void end(TJobState s) { finish(s); }
    void failWith(const std::string& message) { fail(message); }
    void setPriorityForTest(int32_t p) { setPriority(p); }
    void setWaitsAfterEndForTest(bool on) { setWaitsAfterEnd(on); }

    std::string workKey() const override { return key; }
    std::string groupName() const override { return group; }
    std::string searchText() const override { return search; }
    std::vector<std::string> outputFiles() const override { return files; }
    int32_t storedKind() const override { return stored; }
    bool matches(const std::string& server, int32_t flag, int64_t n, const std::string& g) const override {
        // True only when all four agree: server with info1, flag equal to 7, n with number and g
        // with group.
        return server == info1 && flag == 7 && n == number && g == group;
    }
    void applySettings(const TSettings&) override { ++appliedConnections; }
    void beforeRemove() override { ++beforeRemoveCalls; }

    void saveToFile(TBufferedWriteFile& out) const override {
        // loadFromFile reads the same fields in the same order; a change to one must be made to
        // both.
        saveHeader(out);
        out.writeInteger(number);
        out.writeStrings(list);
        out.writeDouble(date);
    }
    void loadFromFile(TBufferedReadFile& in) override {
        loadHeader(in);
        number = in.readInteger();
        in.readStrings(list);
        date = in.readDouble();
    }
    void afterLoad() override {
        // afterLoadError, when set, wins; otherwise the fixed info4 text makes the load fail.
        if (!afterLoadError.empty()) throw std::runtime_error(afterLoadError);
        if (info4 == "no working files") throw std::runtime_error("working files are gone");
    }

protected:
    void finished() override {
        ++finishedCalls;
        if (log) log->push_back(std::string("finished ") + jobStateText(state()));
    }
    void startWork() override {
        ++startCalls;
        // onStart runs before the mode is applied, so it can still change startMode for this very
        // start.
        if (onStart) onStart(*this);
        switch (startMode) {
            case StartMode::Run:
                setState(TJobState::Running);
                break;
            case StartMode::Process:
                setState(TJobState::Running);
                setState(TJobState::Processing);
                break;
            case StartMode::Throw:
                throw std::runtime_error("Server news9 does not exist");
            case StartMode::Stay:
                break;
            case StartMode::Finish:
                setState(TJobState::Running);
                finish(TJobState::Finished);
                break;
        }
    }
    void withdrawWork() override {
        // Counted before the throw, so a failing withdraw still shows as called.
        ++withdrawCalls;
        if (withdrawThrows) throw std::runtime_error("cannot withdraw");
    }
    std::string finalProgressText(TJobState s) const override {
        // Only Finished gets a final text; every other end state gives an empty one.
        return s == TJobState::Finished ? "done" : "";
    }
};

// Stored test kinds: 1 behaves as a download job, 2 as a post job, 9 as a
// job of no special kind.
inline void registerTestKinds(TJobRegistry& registry) {
    // The factories ignore the context and leave server and subject empty; the stored kind passed
    // equals the registered number, so storedKind() reports the kind the job was made from.
    registry.add(1, "download", [](const TJobContext&) {
        return std::make_unique<TTestJob>(TJobKind::DownloadArticles, "", "", 1);
    });
    registry.add(2, "post", [](const TJobContext&) {
        return std::make_unique<TTestJob>(TJobKind::PostMessage, "", "", 2);
    });
    registry.add(9, "other", [](const TJobContext&) { return std::make_unique<TTestJob>(TJobKind::Other, "", "", 9); });
}

}  // namespace qor::test
