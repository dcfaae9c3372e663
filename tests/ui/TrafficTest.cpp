// The traffic pages: rows that follow the pool's workers one to one (with a
// real news server), the row setters, the drawn progress bar and the
// figures of the active page.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QSignalSpy>
#include <QTabBar>
#include <QTest>

#include "common/Dispatcher.h"
#include "common/WorkOwner.h"
#include "config/Settings.h"
#include "newsd/NewsServer.h"
#include "servers/UsenetServer.h"
#include "support/TestSupport.h"
#include "ui/LVTraffic.h"
#include "ui/PCTraffic.h"

using namespace qor;
using qor::newsd::Fault;
using qor::newsd::NewsServer;

namespace {

// Empty subclass: jobA and jobB serve only as distinct owner addresses that cancelJob can tell
// apart.
struct TOwner : TWorkOwner {};
TOwner jobA, jobB;

// Reads the display text through the model index, as a view would.
QString cell(const TLVTraffic& list, int row, int column) {
    return list.rows().index(row, column).data().toString();
}

QStringList column0(const TLVTraffic& list) {
    QStringList texts;
    for (int r = 0; r < list.rowCount(); ++r) texts << cell(list, r, 0);
    return texts;
}

}  // namespace

// Each setter emits dataChanged for its own single cell, and only when the stored value differs.
// The action is compared without letter case. Empty texts and 0 percent equal a new row's values,
// so they emit nothing.
TEST(TrafficList, SettersTouchOneCellAndOnlyWhenTheValueChanged) {
    TTrafficModel rows;
    rows.insertItem(0);
    rows.insertItem(1);
    QSignalSpy changed(&rows, &QAbstractItemModel::dataChanged);

    rows.setAction(0, "Connecting");
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).toModelIndex(), rows.index(0, TTrafficModel::ColAction));
    EXPECT_EQ(changed.at(0).at(1).toModelIndex(), rows.index(0, TTrafficModel::ColAction));
    rows.setAction(0, "CONNECTING");  // letter case alone is no change
    rows.setInfo(0, "");
    rows.setProgressText(0, "");
    rows.setPercent(0, 0);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(rows.item(0).action, "Connecting");

    // Rows outside the list are ignored.
    rows.setAction(2, "x");
    rows.setInfo(-1, "x");
    rows.setPercent(5, 50);
    rows.setProgressText(2, "x");
    rows.removeItem(7);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(rows.rowCount(), 2);

    struct Case {
        int set;
        int kept;
    } percents[] = {{150, 100}, {-20, 0}, {37, 37}, {100, 100}};
    for (const Case& c : percents) {
        rows.setPercent(1, c.set);
        EXPECT_EQ(rows.item(1).percent, c.kept) << c.set;
    }
    changed.clear();
    rows.setInfo(1, "alt.test");
    rows.setProgressText(1, "3 of 4 KB");
    ASSERT_EQ(changed.count(), 2);
    EXPECT_EQ(changed.at(0).at(0).toModelIndex().column(), TTrafficModel::ColInfo);
    EXPECT_EQ(changed.at(1).at(0).toModelIndex().column(), TTrafficModel::ColProgress);
}

// The bar is drawn in column 2 from the clamped percent: 150 fills it, -10 leaves it empty, and 50
// fills the left half.
TEST(TrafficList, TheBarIsFullAbove100AndEmptyBelow0) {
    TLVTraffic list;
    list.resize(700, 200);
    for (int r = 0; r < 3; ++r) list.rows().insertItem(r);
    list.rows().setPercent(0, 150);
    list.rows().setPercent(1, -10);
    list.rows().setPercent(2, 50);
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    const QImage image = list.viewport()->grab().toImage();
    // Samples one pixel on the middle line inside the bar's 1-pixel border. For an inner width of
    // 101, at 0.3 gives x = left + 30, and at 1.0 gives the last inner pixel.
    const auto green = [&](int row, double at) {
        const QRect bar = TTrafficDelegate::progressBarRect(list.visualRect(list.rows().index(row, 2)));
        const QRect inner = bar.adjusted(1, 1, -1, -1);
        const int x = inner.left() + static_cast<int>(at * (inner.width() - 1));
        return QColor(image.pixel(x, inner.center().y())) == TTrafficDelegate::barColor();
    };
    EXPECT_TRUE(green(0, 0.0));
    EXPECT_TRUE(green(0, 1.0));
    EXPECT_FALSE(green(1, 0.0));
    EXPECT_FALSE(green(1, 1.0));
    EXPECT_TRUE(green(2, 0.3));
    EXPECT_FALSE(green(2, 0.8));
}

// A download's action ends in the part numbers, the part that changes: the
// column shows it whole, its number in bold included.
TEST(TrafficList, ADownloadsActionFitsItsColumn) {
    TLVTraffic list;
    QFont bold = list.font();
    bold.setBold(true);
    // Bold "#12: " plus the rest in the normal font plus the 12-pixel cell margins is the least
    // width the column must start with.
    const int needed = QFontMetrics(bold).horizontalAdvance(QStringLiteral("#12: ")) +
                       list.fontMetrics().horizontalAdvance(QStringLiteral("Download [Article 120/125] [Part 1450/1530]")) +
                       12;  // the cell's margins
    EXPECT_GE(list.columnWidth(TTrafficModel::ColAction), needed);
}

// Pages are found without regard to letter case. "&" is doubled in the tab so it shows literally.
// An empty name keeps the current page, and an unknown one creates and selects a new page.
TEST(TrafficPages, APagePerServerFoundWithoutRegardToLetterCase) {
    TPageControlTraffic pages;
    TTabSheetTraffic& a = pages.pageFor("News & Co");
    EXPECT_EQ(&pages.pageFor("NEWS & CO"), &a);
    EXPECT_EQ(pages.count(), 1);
    // "&" is shown, not taken as a shortcut mark.
    EXPECT_EQ(pages.tabText(0), "News && Co");
    pages.pageFor("other");
    EXPECT_EQ(pages.count(), 2);
    EXPECT_EQ(pages.findPage("missing"), nullptr);
    pages.showServer("NEWS & CO");
    EXPECT_EQ(pages.currentWidget(), &a);
    pages.showServer("");
    EXPECT_EQ(pages.currentWidget(), &a);
    pages.showServer("third");
    EXPECT_EQ(pages.count(), 3);
    EXPECT_EQ(pages.page(pages.currentIndex())->serverName(), "third");
}

TEST(TrafficPages, WorkerTextsShowAsTextWhateverBytesTheyHold) {
    TPageControlTraffic pages;
    pages.threadAdded("news1", 0);
    // A subject with its part marker (byte 31) and a CP1252 byte.
    pages.threadTrafficInfo("news1", 0, "Download message", "Caf\xe9 \x1f.rar");
    // Byte 31 turns into a space next to the existing one, and the lone 0xE9 byte shows as é.
    EXPECT_EQ(cell(pages.findPage("news1")->list(), 0, 1), QString::fromUtf8("Caf\u00e9  .rar"));
}

// Rows are labelled "#n: action" with n one more than the worker index. The tab turns green while
// any row exists.
TEST(TrafficPages, RowsFollowTheWorkersAndRenumber) {
    TPageControlTraffic pages;
    pages.serverAdded("news1");
    TTabSheetTraffic& page = *pages.findPage("news1");
    TLVTraffic& list = page.list();
    EXPECT_FALSE(pages.highlighted(page));

    pages.threadAdded("news1", 0);
    pages.threadConnectInfo("news1", 0, "Connecting");
    pages.threadAdded("news1", 1);
    pages.threadTrafficInfo("news1", 1, "Article", "<a1@test>");
    pages.threadTrafficProgress("news1", 1, "1 KB", 40);
    EXPECT_TRUE(pages.highlighted(page));
    EXPECT_EQ(pages.tabBar()->tabTextColor(0), QColor(0, 128, 0));
    EXPECT_EQ(column0(list), (QStringList{"#1: Connecting", "#2: Article"}));

    // A worker of another server, or one the list never had, changes nothing here.
    pages.threadTrafficInfo("news2", 0, "x", "y");
    pages.threadRemoved("news1", 5);
    EXPECT_EQ(list.rowCount(), 2);

    QSignalSpy redrawn(&list.rows(), &QAbstractItemModel::dataChanged);
    // Removing worker 0 shifts the remaining row up with its info and percent, and renumbers it
    // with one dataChanged starting at the removed row.
    pages.threadRemoved("news1", 0);
    EXPECT_EQ(column0(list), QStringList{"#1: Article"});
    EXPECT_EQ(cell(list, 0, 1), "<a1@test>");
    EXPECT_EQ(list.item(0).percent, 40);
    ASSERT_EQ(redrawn.count(), 1) << "the numbers from the removed row on";
    EXPECT_EQ(redrawn.at(0).at(0).toModelIndex(), list.rows().index(0, 0));
    EXPECT_TRUE(pages.highlighted(page));

    // A new connection's status clears what the row showed before.
    pages.threadConnectInfo("news1", 0, "Connected");
    EXPECT_EQ(cell(list, 0, 1), "");
    EXPECT_EQ(list.item(0).percent, 0);

    pages.threadRemoved("news1", 0);
    EXPECT_EQ(list.rowCount(), 0);
    EXPECT_FALSE(pages.highlighted(page));
}

// A real pool against newsd: two workers whose articles never come. The
// first one's row leaves when its job is cancelled while the second still
// runs, which then becomes "#1"; the last one leaves too.
TEST(TrafficPages, FollowAPoolAgainstARealServer) {
    NewsServer news;
    news.addGroup("alt.test");
    for (int i = 1; i <= 2; ++i)
        news.addArticle("alt.test", "Subject: t" + std::to_string(i) + "\r\nMessage-ID: <a" + std::to_string(i) +
                                        "@test>\r\nFrom: x@y\r\n\r\nbody\r\n");
    // The server never answers ARTICLE, so both workers stay busy with their requests until their
    // jobs are cancelled.
    news.addFault(Fault::stall("ARTICLE", 0, -1));
    news.start();
    qor::test::TempDir cache;

    ManualDispatcher dispatcher;
    TUsenetServers pool(dispatcher);
    int engineSaw = 0;
    // Installed before followPool; the later check shows followPool keeps this handler running
    // alongside its own.
    pool.onThreadConnectInfo = [&](const std::string&, int, const std::string&) { ++engineSaw; };
    TSettings settings;
    // speedView 1 makes the speed panels read in KByte/s; 0 below switches them to kbit/s.
    settings.speedView = 1;
    TPageControlTraffic pages;
    pages.followPool(pool, &settings);

    TServerDef def;
    def.host = "127.0.0.1";
    def.port = news.port();
    // Two connections give each request a worker and row of its own. The 60000 ms timeout with no
    // retries keeps the stalled workers in place while the test runs.
    def.maxConnections = 2;
    def.timeoutRetries = 0;
    def.timeoutOverrideMs = 60000;
    pool.applyDef(pool.addServer("news1"), def);
    pool.setActive(true);
    ASSERT_NE(pages.findPage("news1"), nullptr);
    TLVTraffic& list = pages.findPage("news1")->list();

    // Each request carries its owning job, which is how cancelJob later picks out which worker to
    // stop.
    const auto fetch = [&](const std::string& id, const std::string& subject, TWorkOwner* job) {
        auto r = std::make_unique<TRequest_GetMsg>();
        r->job = job;
        r->cacheFolder = cache.path();
        r->messageId = id;
        r->subject = subject;
        r->fileGroup = "alt.test";
        RequestPtr p = std::move(r);
        pool.addRequest("news1", p);
    };
    fetch("a1@test", "first", &jobA);
    EXPECT_EQ(list.rowCount(), 1);
    fetch("a2@test", "second", &jobB);
    ASSERT_EQ(list.rowCount(), 2);
    EXPECT_TRUE(pages.highlighted(*pages.findPage("news1")));
    // The rows appear at once, but their subjects arrive through the dispatcher, so it is pumped
    // until both show.
    ASSERT_TRUE(qor::test::pumpUntil(dispatcher, [&] {
        return list.rowCount() == 2 && cell(list, 0, 1) == "first" && cell(list, 1, 1) == "second";
    })) << cell(list, 0, 1).toStdString() << " / " << cell(list, 1, 1).toStdString();
    EXPECT_EQ(column0(list), (QStringList{"#1: Download message", "#2: Download message"}));
    EXPECT_GT(engineSaw, 0) << "the handler set before followPool still runs";

    pages.updateTraffic();
    const TTabSheetTraffic& page = *pages.findPage("news1");
    EXPECT_TRUE(page.panelText(0).startsWith("Read: ")) << page.panelText(0).toStdString();
    // Connecting has already read greetings and sent commands, so neither counter is zero.
    EXPECT_NE(page.panelText(0), "Read: 0") << "the greetings and replies so far";
    EXPECT_TRUE(page.panelText(1).startsWith("Sent: "));
    EXPECT_NE(page.panelText(1), "Sent: 0");
    EXPECT_TRUE(page.panelText(2).startsWith("Speed: ") && page.panelText(2).endsWith(" KByte/s"))
        << page.panelText(2).toStdString();
    EXPECT_TRUE(page.panelText(3).startsWith("Send: ") && page.panelText(3).endsWith(" KByte/s"));
    settings.speedView = 0;
    pages.updateTraffic();
    EXPECT_TRUE(page.panelText(2).endsWith(" kbit/s")) << page.panelText(2).toStdString();

    // Cancelling jobA removes the first worker's row. The second row, still stalled, becomes "#1"
    // and keeps its subject, so the tab stays green.
    pool.cancelJob(&jobA);
    ASSERT_TRUE(qor::test::pumpUntil(dispatcher, [&] { return pool.server(0).workerCount() == 1; }));
    ASSERT_EQ(list.rowCount(), 1);
    EXPECT_EQ(cell(list, 0, 0), "#1: Download message");
    EXPECT_EQ(cell(list, 0, 1), "second");
    EXPECT_TRUE(pages.highlighted(*pages.findPage("news1")));

    pool.cancelJob(&jobB);
    ASSERT_TRUE(qor::test::pumpUntil(dispatcher, [&] { return pool.server(0).workerCount() == 0; }));
    EXPECT_EQ(list.rowCount(), 0);
    EXPECT_FALSE(pages.highlighted(*pages.findPage("news1")));
    pool.shutdown();
}

// After the pages are destroyed the pool adds a server. Reaching SUCCEED without a crash shows the
// pool no longer calls into them.
TEST(TrafficPages, APoolThatOutlivesItsPagesTalksToNoOne) {
    ManualDispatcher dispatcher;
    TUsenetServers pool(dispatcher);
    pool.addServer("before");
    auto pages = std::make_unique<TPageControlTraffic>();
    pages->followPool(pool);
    EXPECT_NE(pages->findPage("before"), nullptr) << "servers the pool had already";
    pages.reset();
    pool.addServer("after");
    SUCCEED();
}
