// Jobs whose requests travel through the real pool to newsd: a job that is
// cancelled or removed while a worker still carries its request is freed
// only after the pool has handed the request back, and its handler never
// runs.

#include <gtest/gtest.h>

#include <chrono>
#include <set>

#include "common/Dispatcher.h"
#include "config/HomePath.h"
#include "config/Settings.h"
#include "jobs/JobQueue.h"
#include "jobs/JobRegistry.h"
#include "jobs/JobReleaser.h"
#include "newsd/NewsServer.h"
#include "servers/UsenetServer.h"
#include "support/TestSupport.h"

using namespace qor;
using namespace std::chrono_literals;
using qor::newsd::Fault;
using qor::newsd::NewsServer;

namespace {

// Shared record of job lifetimes. live holds the addresses of jobs not yet destroyed. handled
// counts handlers that ran on a live job, and handledAfterFree counts handlers that found their
// job already gone. freedWhileHeld counts jobs destroyed while the pool still reported requests
// for them. pool stays null until SetUp fills it in.
struct Tracker {
    std::set<const void*> live;
    int handled = 0;
    int handledAfterFree = 0;
    int freedWhileHeld = 0;
    TUsenetServers* pool = nullptr;
};

// Fetches one article through the pool, the way the fetch jobs do.
class TFetchJob : public TBaseJob {
public:
    // The job passes server, group and message id to TBaseJob and keeps the pool and tracker by
    // reference, so both must outlive it.
    TFetchJob(TJobKind kind, TUsenetServers& pool, Tracker& tracker, std::string server, std::string messageId,
              std::string cacheFolder)
        : TBaseJob(kind, std::move(server), "alt.test", messageId),
          pool_(pool),
          tracker_(tracker),
          messageId_(std::move(messageId)),
          cache_(std::move(cacheFolder)) {
        // Registers itself so its request handler can later tell whether the job still exists.
        tracker_.live.insert(this);
    }
    ~TFetchJob() override {
        tracker_.live.erase(this);
        // A job destroyed while the pool still reports requests for it is counted. TearDown
        // expects this count to stay at zero.
        if (tracker_.pool && tracker_.pool->jobHasRequests(this)) ++tracker_.freedWhileHeld;
    }
    std::string fileName;

protected:
    void startWork() override {
        // Builds one get-message request that names this job as owner and carries its priority.
        // startWork hands the request to the pool for server info1 and marks the job Running.
        auto r = std::make_unique<TRequest_GetMsg>();
        r->job = this;
        r->priority = priority();
        r->cacheFolder = cache_;
        r->fileGroup = "alt.test";
        r->messageId = messageId_;
        Tracker* tracker = &tracker_;
        // The handler captures the raw this but first looks it up in tracker->live. A handler that
        // runs after the job was freed is only counted and never reaches the job's members.
        r->onDone = [this, tracker](TRequest& q) {
            if (!tracker->live.count(this)) {
                ++tracker->handledAfterFree;
                return;
            }
            ++tracker->handled;
            done(static_cast<TRequest_GetMsg&>(q));
        };
        RequestPtr p = std::move(r);
        pool_.addRequest(info1, p);
        setState(TJobState::Running);
    }
    // Withdrawing asks the pool to cancel the requests tied to this job.
    void withdrawWork() override { pool_.cancelJob(this); }

private:
    void done(TRequest_GetMsg& r) {
        // A request that comes back after the job left Running, for example after a cancel, is
        // ignored.
        if (state() != TJobState::Running) return;
        if (r.failed) {
            // The request's errors are appended to the job's own before the job ends in Error.
            errors.insert(errors.end(), r.errors.begin(), r.errors.end());
            finish(TJobState::Error);
            return;
        }
        fileName = r.fileName;
        finish(TJobState::Finished);
    }

    TUsenetServers& pool_;
    Tracker& tracker_;
    std::string messageId_;
    std::string cache_;
};

class JobPoolTest : public ::testing::Test {
protected:
    void SetUp() override {
        clock.setAutoAdvance(true);
        news.addGroup("alt.test");
        // Three articles, a1..a3@test, are served in alt.test. Each is a header block with a
        // Message-ID, a blank line and a body.
        for (int i = 1; i <= 3; ++i)
            news.addArticle("alt.test", "Subject: test " + std::to_string(i) + "\r\nMessage-ID: <a" +
                                            std::to_string(i) + "@test>\r\n\r\nbody " + std::to_string(i) + "\r\n");
        news.start();
        pool = std::make_unique<TUsenetServers>(dispatcher, clock, random);
        TUsenetServer& s = pool->addServer("news1");
        TServerDef d;
        d.host = "127.0.0.1";
        d.port = news.port();
        // Two connections let two stalled requests sit in workers at once, which the test with two
        // jobs needs.
        d.maxConnections = 2;
        d.timeoutOverrideMs = 3000;
        pool->applyDef(s, d);
        pool->setActive(true);
        // Set only now, so the job destructor can ask the pool whether it still holds the job's
        // requests.
        tracker.pool = pool.get();
        // The releaser learns of the pool, so it can keep a withdrawn job alive until the pool
        // hands its requests back.
        releaser.addPool(*pool);
        finished = std::make_unique<TFinishedJobQueue>(home, releaser, registry);
        queue = std::make_unique<TJobQueue>(home, settings, releaser, registry);
        // Ended jobs from the current queue go on to the finished queue.
        queue->onAddToFinished = [this](TJobQueue&, std::unique_ptr<TBaseJob> j) { finished->addJob(std::move(j)); };
        queue->setActive(true);
    }
    void TearDown() override {
        // The queues go first so their jobs are handed to the releaser. Pumping until the pool is
        // idle lets every held job be freed before the pool itself is destroyed. The two counters
        // then show that no handler ran on a freed job and no job was freed while held.
        queue.reset();
        finished.reset();
        pumpUntil([&] { return idle(); });
        dispatcher.runPending();
        pool.reset();
        dispatcher.runPending();
        EXPECT_EQ(tracker.handledAfterFree, 0);
        EXPECT_EQ(tracker.freedWhileHeld, 0);
    }

    // Returns a raw pointer for checks. The queue owns the job and may free it later, so
    // afterwards tests only compare the pointer and never dereference it.
    TFetchJob* add(TJobKind kind, const std::string& id) {
        std::unique_ptr<TBaseJob> j = std::make_unique<TFetchJob>(kind, *pool, tracker, "news1", id, cache.path());
        TFetchJob* raw = static_cast<TFetchJob*>(j.get());
        // The queue is already active, so activating on add starts the job at once.
        EXPECT_TRUE(queue->addJob(j, true, false));
        return raw;
    }
    bool pumpUntil(const std::function<bool()>& pred, std::chrono::milliseconds limit = 30s) {
        return qor::test::pumpUntil(dispatcher, pred, limit);
    }
    // Idle means no busy or waiting requests and no worker left on the only server, index 0.
    bool idle() {
        return pool->busyCount() == 0 && pool->waitingCount() == 0 && pool->server(0).workerCount() == 0;
    }
    // Every ARTICLE stalls after some bytes, so that requests stay in workers.
    void stallArticles() { news.addFault(Fault::stall("ARTICLE", 20, -1)); }
    bool articleAsked(int count = 1) {
        // Waits until the server has seen at least count ARTICLE commands, so the requests are
        // inside workers.
        return pumpUntil([&] { return news.commandCount("ARTICLE") >= count; });
    }

    ManualDispatcher dispatcher;
    ManualClock clock;
    SeededRandom random{5};
    NewsServer news;
    qor::test::TempDir cache;
    qor::test::TempDir data;
    THomePath home{data.path()};
    TSettings settings;
    Tracker tracker;
    std::unique_ptr<TUsenetServers> pool;
    TJobRegistry registry;
    TJobReleaser releaser{dispatcher};
    std::unique_ptr<TFinishedJobQueue> finished;
    std::unique_ptr<TJobQueue> queue;
};

TEST_F(JobPoolTest, AFetchRunsToTheEndAndIsFreedAfterItsRequest) {
    TFetchJob* j = add(TJobKind::GetMsg, "a2@test");
    ASSERT_EQ(j->state(), TJobState::Running);
    // On success the handler runs once and the job is freed afterwards.
    ASSERT_TRUE(pumpUntil([&] { return tracker.handled == 1 && tracker.live.empty(); }));
    EXPECT_EQ(queue->count(), 0u);
    EXPECT_EQ(finished->count(), 0u);  // a fetched message is not kept there
}

TEST_F(JobPoolTest, CancelledWhileItsRequestRunsTheJobWaitsForTheHandBack) {
    // The stalled ARTICLE keeps the request inside a worker while the job is cancelled.
    stallArticles();
    TFetchJob* j = add(TJobKind::GetMsg, "a1@test");
    ASSERT_TRUE(articleAsked());
    ASSERT_TRUE(pool->jobHasRequests(j));
    // Index 0 is the only job in the queue.
    queue->cancelJob(0);
    // It ended, left both queues and is only held for the worker now.
    EXPECT_EQ(queue->count(), 0u);
    EXPECT_EQ(finished->count(), 0u);
    // The releaser holds just this one job until the pool gives its request back.
    EXPECT_EQ(releaser.pendingCount(), 1u);
    EXPECT_EQ(tracker.live.count(j), 1u);
    EXPECT_TRUE(pool->jobHasRequests(j));
    ASSERT_TRUE(pumpUntil([&] { return tracker.live.empty(); }));
    EXPECT_EQ(releaser.pendingCount(), 0u);
    // The handler never ran because the pool handed the request back instead of completing it.
    EXPECT_EQ(tracker.handled, 0);  // the handler never ran
}

TEST_F(JobPoolTest, RemovingACancelledJobWhoseRequestIsStillOut) {
    stallArticles();
    TFetchJob* j = add(TJobKind::PostMessage, "a1@test");  // waits in the queue after a cancel
    ASSERT_TRUE(articleAsked());
    queue->cancelJob(0);
    ASSERT_EQ(queue->count(), 1u);
    EXPECT_EQ(j->state(), TJobState::Canceled);
    // remove succeeds on the cancelled job even though the pool still carries its request. The
    // releaser keeps the job alive until the hand back.
    EXPECT_TRUE(queue->remove(0));
    EXPECT_EQ(tracker.live.count(j), 1u);
    ASSERT_TRUE(pumpUntil([&] { return tracker.live.empty(); }));
    EXPECT_EQ(tracker.handled, 0);
}

TEST_F(JobPoolTest, AQueueThatGoesWithARunningJobWithdrawsItsRequests) {
    stallArticles();
    add(TJobKind::GetMsg, "a1@test");
    add(TJobKind::GetMsg, "a3@test");
    ASSERT_TRUE(articleAsked(2));
    // Destroying the queue while both jobs run withdraws both, and the releaser holds the two
    // until the pool lets go.
    queue.reset();
    EXPECT_EQ(releaser.pendingCount(), 2u);
    ASSERT_TRUE(pumpUntil([&] { return tracker.live.empty(); }));
    EXPECT_EQ(tracker.handled, 0);
}

// A second holder (as the extraction queue will be) keeps the job as long
// as it holds some of its work, even when the pool has let go.
TEST_F(JobPoolTest, EveryHolderMustLetGo) {
    // extractionDone receives the callback the releaser gives this holder; calling it is how the
    // holder lets go.
    std::function<void()> extractionDone;
    int withdrawn = 0;
    // The first function counts withdrawals. The second stores the release callback instead of
    // calling it, so the holder keeps the job.
    releaser.addHolder([&](const TBaseJob*) { ++withdrawn; },
                       [&](const TBaseJob*, std::function<void()> fn) { extractionDone = std::move(fn); });
    stallArticles();
    TFetchJob* j = add(TJobKind::GetMsg, "a1@test");
    ASSERT_TRUE(articleAsked());
    queue->cancelJob(0);
    // Waits until the pool has let go and no posted call is left, so only the second holder still
    // keeps the job.
    ASSERT_TRUE(pumpUntil([&] { return idle() && dispatcher.pendingCount() == 0; }));
    EXPECT_EQ(tracker.live.count(j), 1u);  // the pool let go, the other holder did not
    ASSERT_TRUE(extractionDone);
    extractionDone();
    EXPECT_EQ(tracker.live.count(j), 1u);  // never inside the holder's call
    // The job is freed on a later dispatcher turn once both holders have let go.
    dispatcher.runPending();
    EXPECT_TRUE(tracker.live.empty());
    EXPECT_EQ(withdrawn, 0);  // only a running job is withdrawn by the releaser
}

}  // namespace
