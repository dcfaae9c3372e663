#pragma once
// The program's engine around the jobs under test: newsd as the server,
// the real pool and its workers, the extraction queue and its thread, both
// job queues and the releaser, all driven by the manual dispatcher.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "articles/TestArticles.h"
#include "common/Dispatcher.h"
#include "config/HomePath.h"
#include "config/Settings.h"
#include "extract/ExtractQueue.h"
#include "jobs/JobQueue.h"
#include "jobs/JobRegistry.h"
#include "jobs/JobReleaser.h"
#include "jobs/Job_PostMessage.h"
#include "newsd/NewsServer.h"
#include "servers/UsenetServer.h"
#include "support/TestSupport.h"

namespace qor::test {

class NetJobsTest : public ::testing::Test {
protected:
    void SetUp() override {
        clock.setAutoAdvance(true);
        news.addGroup("alt.test");
        news.start();
        pool = std::make_unique<TUsenetServers>(dispatcher, clock, random);
        TServerDef d;
        d.host = "127.0.0.1";
        d.port = news.port();
        d.maxConnections = 2;
        d.timeoutOverrideMs = 3000;
        pool->applyDef(pool->addServer("news1"), d);
        pool->setActive(true);
        extractQueue = std::make_unique<TExtractQueue>(dispatcher, clock);
        extractQueue->setActive(true);
        releaser.addPool(*pool);
        releaser.addExtractQueue(*extractQueue);
        finished = std::make_unique<TFinishedJobQueue>(home, releaser, registry);
        queue = std::make_unique<TJobQueue>(home, settings, releaser, registry);
        queue->onAddToFinished = [this](TJobQueue&, std::unique_ptr<TBaseJob> j) { finished->addJob(std::move(j)); };
        queue->setActive(true);
    }
    void TearDown() override {
        queue.reset();
        finished.reset();
        EXPECT_TRUE(pumpUntil(dispatcher, [&] { return idle() && releaser.pendingCount() == 0; }));
        extractQueue.reset();
        pool.reset();
        dispatcher.runPending();
        EXPECT_TRUE(workingFiles(home.cacheFolder()).empty());
        EXPECT_TRUE(workingFiles(out.path()).empty());
    }

    // An article on the server, filed in alt.test.
    void serve(const std::string& text) { news.addArticle("alt.test", text); }
    // Adds the job activated and started; false when refused.
    bool add(std::unique_ptr<TBaseJob> job) { return queue->addJob(job, true, true); }
    bool idle() {
        return pool->busyCount() == 0 && pool->waitingCount() == 0 && pool->server(0).workerCount() == 0 &&
               !extractQueue->threadRunning() && extractQueue->waitingCount() == 0;
    }
    bool pumpIdle() { return pumpUntil(dispatcher, [&] { return idle() && releaser.pendingCount() == 0; }); }

    ManualDispatcher dispatcher;
    ManualClock clock;
    SeededRandom random{7};
    newsd::NewsServer news;
    TempDir data;
    TempDir out;
    THomePath home{data.path()};
    TSettings settings;
    std::unique_ptr<TUsenetServers> pool;
    std::unique_ptr<TExtractQueue> extractQueue;
    // The stored kinds: the queues read them back.
    TJobRegistry registry = [] {
        TJobRegistry r;
        TJob_PostMessage::registerKind(r);
        return r;
    }();
    TJobReleaser releaser{dispatcher};
    std::unique_ptr<TFinishedJobQueue> finished;
    std::unique_ptr<TJobQueue> queue;
};

}  // namespace qor::test
