// "layout.dat": round trip, band order, unusable rectangles, damaged and
// absurd files.
#include <QToolBar>
#include <QTreeView>
#include <QAction>

#include "common/FileTools.h"
#include "support/TestSupport.h"
#include "ui/CoolBar.h"
#include "ui/FormJob.h"
#include "ui/FrameJobs.h"
#include "ui/Layout.h"
#include "UiFixture.h"

using namespace qor;
using namespace qor::ui;
using namespace qor::ui::test;
using qor::test::readFile;
using qor::test::TempDir;
using qor::test::writeFile;

namespace {

// Traced on 1920x1080: left and top must be at least 0 and inside the screen (1920 or 1080 is
// already outside), and right and bottom must exceed left and top; right and bottom may run past
// the screen, as 1919,1079 to 2000,1100 shows.
TEST(LayoutFile, RectanglesAreUsedOnlyWhenTheyFitTheScreen) {
    const QSize screen(1920, 1080);
    struct Case {
        int l, t, r, b;
        bool usable;
    };
    const Case cases[] = {
        {10, 20, 810, 620, true},   {-1, 20, 810, 620, false},   {10, -5, 810, 620, false},
        {500, 20, 400, 620, false}, {10, 620, 810, 20, false},   {1920, 20, 2500, 620, false},
        {10, 1080, 810, 1200, false}, {1919, 1079, 2000, 1100, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TLayout::usableRect(c.l, c.t, c.r, c.b, screen), c.usable) << c.l << "," << c.t << "," << c.r << "," << c.b;
}

TEST(LayoutFile, BandsComeBackInTheStoredOrderAndUnknownNamesAreSkipped) {
    TempDir dir;
    const std::string file = dir.file("layout.dat");
    // The bar starts with bands A then B; the stored order must reverse them.
    TCoolBar bar("CoolBar");
    auto* a = new QToolBar;
    a->setObjectName("ToolBarA");
    auto* b = new QToolBar;
    b->setObjectName("ToolBarB");
    bar.addBand(a);
    bar.addBand(b);
    // Order names are trimmed and matched without case, so "toolbarb " finds ToolBarB, and the
    // unknown "Gone" is skipped; lines end in CRLF.
    writeFile(file, "[Frame]\r\nCoolBar.Order= Gone,toolbarb , ToolBarA\r\nToolBarB.Break=0\r\nToolBarB.Width=300\r\n"
                    "ToolBarA.Break=1\r\nToolBarA.Width=99999999\r\n");
    TLayout layout(file);
    layout.setSection("Frame");
    layout.loadCoolBar(bar);
    ASSERT_EQ(bar.bands().size(), 2u);
    EXPECT_EQ(bar.bands()[0].bar, b);
    EXPECT_EQ(bar.bands()[1].bar, a);
    EXPECT_EQ(bar.bands()[0].width, 300);
    EXPECT_TRUE(bar.bands()[1].rowBreak);
    EXPECT_EQ(bar.bands()[1].width, 0) << "an absurd width keeps the current one";

    // A second TLayout on the same file, fed from the reordered bar, writes the order back with
    // the exact object names.
    TLayout out(file, false);
    out.setSection("Frame");
    out.saveCoolBar(bar);
    ASSERT_TRUE(out.save());
    const std::string text = readFile(file);
    EXPECT_NE(text.find("CoolBar.Order=ToolBarB,ToolBarA"), std::string::npos) << text;
}

TEST(LayoutFile, DamagedOrHugeFilesGiveTheDefaults) {
    TempDir dir;
    const std::string file = dir.file("layout.dat");
    // Column 1 starts at 200 so each rejected value leaves that 200 in place.
    TLVJobs list;
    list.setColumnWidth(1, 200);
    const int jobWidth = list.columnWidth(0);  // wide enough for the longest job title
    ASSERT_GE(jobWidth, 150);
    const std::string good = "[Frame_JobQueue]\r\nLVJobs.Columns.1.Width=321\r\n";
    struct Case {
        const char* what;
        std::string text;
        int width;
    };
    std::string huge = good;
    // The huge text starts with the good key, but with kMaxFileBytes more bytes appended it
    // exceeds the limit, so the whole file is refused.
    huge += std::string(static_cast<size_t>(TLayout::kMaxFileBytes), ';');
    // For garbage, the width key stands after binary bytes with no [Frame_JobQueue] header, so it
    // is not read; negative, non-numeric, INT_MAX and values past 64 bits are all refused and 200
    // stays.
    const Case cases[] = {
        {"good", good, 321},
        {"garbage bytes", std::string("\x00\xff[\x01\x02=\n\r]]]==", 14) + "\r\nLVJobs.Columns.1.Width=12", 200},
        {"negative", "[Frame_JobQueue]\r\nLVJobs.Columns.1.Width=-5\r\n", 200},
        {"not a number", "[Frame_JobQueue]\r\nLVJobs.Columns.1.Width=wide\r\n", 200},
        {"absurd", "[Frame_JobQueue]\r\nLVJobs.Columns.1.Width=2147483647\r\n", 200},
        {"overflowing", "[Frame_JobQueue]\r\nLVJobs.Columns.1.Width=99999999999999999999\r\n", 200},
        {"too big to be a layout", huge, 200},
    };
    for (const Case& c : cases) {
        // Reset before each case so one case's result cannot carry into the next.
        list.setColumnWidth(1, 200);
        writeFile(file, c.text);
        TLayout layout(file);
        layout.setSection("Frame_JobQueue");
        layout.loadColumns("LVJobs", list);
        EXPECT_EQ(list.columnWidth(1), c.width) << c.what;
        EXPECT_EQ(list.columnWidth(0), jobWidth) << c.what << ": a missing key keeps the width";
    }
}

class LayoutWindowTest : public UiFixture {};

// Without a layout file the window opens maximised; closing stores column widths, the auto-remove
// choice and the unmaximised geometry, and the next open reads them back.
TEST_F(LayoutWindowTest, TheWindowOpensMaximisedFirstAndKeepsItsLayoutAcrossRuns) {
    defineServers({"news1"});
    openWindow();
    EXPECT_TRUE(window->windowState() & Qt::WindowMaximized) << "no layout.dat: maximised";
    window->jobsFrame().list().setColumnWidth(2, 277);
    window->finishedFrame().autoRemoveAction(1)->setChecked(true);
    window->setWindowState(Qt::WindowNoState);
    window->setGeometry(40, 50, 700, 500);
    const int jobWidth = window->jobsFrame().list().columnWidth(0);
    closeWindow();
    const std::string text = readFile(home.layoutFile());
    EXPECT_NE(text.find("[Frame_JobQueue]"), std::string::npos);
    EXPECT_NE(text.find("LVJobs.Columns.0.Width=" + std::to_string(jobWidth)), std::string::npos) << text;
    EXPECT_NE(text.find("Maximized=0"), std::string::npos);

    // A section nobody writes any more is gone after the next exit.
    writeFile(home.layoutFile(), text + "[FormOld]\r\nX=1\r\n");
    openWindow();
    EXPECT_EQ(window->jobsFrame().list().columnWidth(2), 277);
    EXPECT_TRUE(window->finishedFrame().autoRemoveAction(1)->isChecked());
    // Checked action 1 of the finished frame maps to autoRemoveFiles1 of the finished queue.
    EXPECT_TRUE(engine->finishedQueue().autoRemoveFiles1());
    EXPECT_FALSE(window->windowState() & Qt::WindowMaximized);
    closeWindow();
    EXPECT_EQ(readFile(home.layoutFile()).find("[FormOld]"), std::string::npos);

    // A rectangle beyond the screen is ignored; the window keeps its size.
    std::string moved = readFile(home.layoutFile());
    const size_t at = moved.find("Window.Left=");
    ASSERT_NE(at, std::string::npos);
    // 12 is the length of "Window.Left=", so 99999 goes in front of the stored digits, putting the
    // left edge far off the screen.
    moved.insert(at + 12, "99999");
    writeFile(home.layoutFile(), moved);
    openWindow();
    EXPECT_LT(window->x(), 99999);
}

}  // namespace
