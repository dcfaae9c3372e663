// An engine over a data folder of its own, with newsd as "news1" and an
// injected clock: what the engine tests and the data-folder move share.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/Clock.h"
#include "common/Dispatcher.h"
#include "newsd/NewsServer.h"
#include "servers/ServerDefs.h"
#include "shell/Engine.h"
#include "support/TestSupport.h"

namespace qor::test {

class EngineFixture : public ::testing::Test {
protected:
    void SetUp() override {
        clock.setAutoAdvance(true);
        news.addGroup("alt.binaries.test");
        news.start();
    }

    std::unique_ptr<TEngine> engine(TEngineOptions options = {}) {
        auto e = std::make_unique<TEngine>(home, dispatcher, options, clock, random);
        e->loadFiles();
        return e;
    }
    // Adds a one-connection server on newsd to servers.dat.
    void defineServer(const std::string& name = "news1") {
        TServerDefs defs;
        defs.loadFromFile(home.serversFile());
        TServerDef& d = defs.add(name);
        d.host = "127.0.0.1";
        d.port = news.port();
        d.maxConnections = 1;
        home.ensureDataFolder();
        defs.saveToFile(home.serversFile());
    }
    bool idle(TEngine& e) {
        TUsenetServers& pool = e.pool();
        for (size_t i = 0; i < pool.serverCount(); ++i)
            if (pool.server(i).workerCount() > 0) return false;
        return pool.busyCount() == 0 && pool.waitingCount() == 0 && !e.extractQueue().threadRunning() &&
               e.extractQueue().waitingCount() == 0;
    }

    ManualDispatcher dispatcher;
    ManualClock clock;
    SeededRandom random{3};
    newsd::NewsServer news;
    TempDir data, out;
    THomePath home{data.file("home")};
};

}  // namespace qor::test
