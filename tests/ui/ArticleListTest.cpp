// The article list and its frames, offscreen, on real header databases:
// rows painted from a database that changes under them, snapshots and
// sorts on their threads with the selection kept, filter buttons, and the
// selection handed over as download lists.
#include <QAction>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QTimer>
#include <QLineEdit>
#include <QSignalSpy>
#include <QSpinBox>
#include <QToolButton>
#include <set>

#include "articles/DownloadList.h"
#include "common/DateTime.h"
#include "download/Job_DownloadArticles.h"
#include "headers/NGHeaders.h"
#include "jobs/Job_GetGroupHeaders.h"
#include "jobs/Job_GetMsg.h"
#include "jobs/Job_GetMsgHeaders.h"
#include "ui/FormPartList.h"
#include "ui/FrameArticles.h"
#include "ui/FrameNGArticles.h"
#include "ui/FrmHeaderRange.h"
#include "ui/LVMessageHeaders.h"
#include "ui/SBHighlight.h"
#include "UiFixture.h"

using namespace qor;
using namespace qor::ui;
using namespace qor::ui::test;

namespace {

// Control byte that takes the place of each "%" of a Post's subject when it is filed; the list
// drops it when it shows the subject (see the first test).
constexpr char kMarker = '\x1f';

// One posted file for a database: subject with the marker, parts filed
// (missing ones left out), sizes and dates of its own.
struct Post {
    // Defaults: a one-part file of 1000 bytes per part dated 45000.5, which is the date of day
    // 45000 at noon, since a fraction of 0.75 shows as 18:00:00.
    Post(std::string subject, std::string sender = "poster <p@x>", int32_t total = 1, std::vector<int32_t> parts = {},
         int64_t partBytes = 1000, double date = 45000.5)
        : subject(std::move(subject)),
          sender(std::move(sender)),
          total(total),
          parts(std::move(parts)),
          partBytes(partBytes),
          date(date) {}
    std::string subject;  // "%" stands for the part marker
    std::string sender;
    int32_t total;
    std::vector<int32_t> parts;  // filed parts; empty: all
    int64_t partBytes;
    // Day number plus the fraction of the day.
    double date;
};

// Replaces every "%" with kMarker; any other character is kept.
std::string stored(const std::string& subject) {
    std::string s = subject;
    for (char& c : s)
        if (c == '%') c = kMarker;
    return s;
}

// Files the posts; answers the FID of each.
std::vector<int32_t> fill(TNGHeaders& db, const std::vector<Post>& posts, int64_t& article) {
    // Every part listed is filed as its own header with the next article number (the counter is
    // passed by reference, so numbering goes on across calls) and a Message-ID built from that
    // number. A duplicate part number is filed twice. The FID kept for a post is the one of its
    // last part; a post that files nothing keeps 0.
    std::vector<int32_t> fids;
    for (const Post& p : posts) {
        std::vector<int32_t> parts = p.parts;
        if (parts.empty())
            for (int32_t i = 1; i <= p.total; ++i) parts.push_back(i);
        int32_t fid = 0;
        for (int32_t n : parts) {
            ++article;
            const TMH_AddResult r = db.addHeader(p.total, article, p.partBytes, "id" + std::to_string(article) + "@x",
                                                 p.date, n, stored(p.subject), p.sender);
            fid = r.fid;
        }
        fids.push_back(fid);
    }
    return fids;
}

// One header database in a temporary directory and a shown list of 900×400 that reads from it
// through the Qt dispatcher.
class ListFixture : public ::testing::Test {
protected:
    void SetUp() override {
        db.open(dir.file("db"));
        db.setNewsgroup("alt.test");
        list = std::make_unique<TLVMessageHeaders>(dispatcher);
        list->resize(900, 400);
        list->show();
    }
    // The list is destroyed before the database is closed, since the list reads rows from it.
    void TearDown() override {
        list.reset();
        db.close();
    }
    std::vector<int32_t> add(const std::vector<Post>& posts) { return fill(db, posts, article); }
    // Points the list at the database, starts the snapshot on its threads and waits until it has
    // been built, so the rows can be checked right after. The defaults take all categories, no
    // hidden files and no sort.
    void snapshot(int sortCode = kSortNone, TCategorySet set = kAllCategories, bool hidden = false) {
        list->setDatabase(&db);
        list->startCategorySnapshot(set, hidden, sortCode);
        list->waitForThreads();
    }
    void resort(int code) {
        list->resort(code);
        list->waitForThreads();
    }
    std::vector<std::string> subjects() const {
        std::vector<std::string> out;
        for (int64_t r = 0; r < list->count(); ++r) out.push_back(list->cellText(r, 1).toStdString());
        return out;
    }

    qor::test::TempDir dir;
    TQtDispatcher dispatcher;
    TNGHeaders db;
    // The first header filed gets article number 1001.
    int64_t article = 1000;
    std::unique_ptr<TLVMessageHeaders> list;
};

TEST_F(ListFixture, RowsArePaintedFromTheDatabaseAsItStandsNow) {
    // The first post files all 9 parts at 1000 bytes each; 9000 / 1024 is about 8.79, which the
    // size column shows as "8.8 KB".
    const auto fids = add({{"[1/3] - \"Movie.part07.rar\" yEnc %", "a <a@x>", 9, {}, 1000, 45000.75},
                           {"notes.txt", "b <b@x>", 1, {}, 2048, 45001.0}});
    // Sorted by subject, "[" comes before "n", so the first post is row 0.
    snapshot(sortCode(kSortSubject, false));
    ASSERT_EQ(list->count(), 2);
    EXPECT_EQ(list->cellText(0, 1), "[1/3] - \"Movie.part07.rar\" yEnc ");
    EXPECT_EQ(list->cellText(0, 2), "Movie.part07.rar");
    EXPECT_EQ(list->cellText(0, 3), "9");
    EXPECT_EQ(list->cellText(0, 4), "8.8 KB");
    EXPECT_EQ(list->cellText(0, 6), "a <a@x>");
    // A date at midnight shows no time.
    EXPECT_EQ(list->cellText(1, 5), articleDateText(45001.0));
    EXPECT_FALSE(articleDateText(45001.0).contains(':'));
    EXPECT_TRUE(articleDateText(45000.75).contains("18:00:00"));

    // The database changes under the list: the next paint shows it.
    db.setState(fids[1], 3);
    db.setHidden(fids[1], 1);
    EXPECT_EQ(list->headersModel().data(list->headersModel().index(1, 0), TMessageHeadersModel::kCategoryRole).toInt(),
              kCatProcessedFiles);
    EXPECT_TRUE(list->headersModel().data(list->headersModel().index(1, 0), TMessageHeadersModel::kHiddenRole).toBool());

    // A file deleted after the snapshot paints with the defaults of an unknown FID.
    db.deleteFile(fids[0]);
    EXPECT_EQ(list->cellText(0, 1), "");
    EXPECT_EQ(list->cellText(0, 3), "0");
    EXPECT_EQ(list->infoTip(1).contains("   Parts: 1   "), true);
}

TEST_F(ListFixture, APaintReadsEachVisibleRowOnceAndNoOthers) {
    std::vector<Post> posts;
    for (int i = 0; i < 5000; ++i) posts.push_back({"file " + std::to_string(i) + " %", "s <s@x>", 2});
    add(posts);
    snapshot(sortCode(kSortSubject, false));
    ASSERT_EQ(list->count(), 5000);
    // The first grab paints once, so the second grab counts only the reads of one paint. The limit
    // is the whole rows that fit plus two for partly shown rows at the top and bottom.
    list->grab();
    const int64_t before = list->rowReads();
    list->grab();
    const int64_t reads = list->rowReads() - before;
    const int visible = list->viewport()->height() / list->verticalHeader()->defaultSectionSize() + 2;
    EXPECT_GT(reads, 0);
    EXPECT_LE(reads, visible);
}

TEST_F(ListFixture, ARebuildKeepsUpToAThousandSelectedRowsAndTheFocus) {
    std::vector<Post> posts;
    // The sizes rise with the index, from 1000 to 2499, so a sort by size moves each row to a
    // place of its own.
    for (int i = 0; i < 1500; ++i) posts.push_back({"f" + std::to_string(10000 + i), "s", 1, {}, 1000 + i});
    const auto fids = add(posts);
    snapshot(sortCode(kSortSubject, false));

    // Rows 10..19 and 30, focus on 15; after a re-sort by size (descending)
    // the same files are selected wherever they went.
    std::vector<int64_t> rows;
    for (int64_t r = 10; r < 20; ++r) rows.push_back(r);
    rows.push_back(30);
    list->selectRows(rows, 15);
    std::set<int32_t> chosen;
    for (int64_t r : rows) chosen.insert(list->fidAt(r));
    const int32_t focusFid = list->fidAt(15);
    resort(sortCode(kSortSize, true));
    EXPECT_EQ(list->sortCode(), sortCode(kSortSize, true));
    std::set<int32_t> after;
    for (int64_t r : list->selectedRows()) after.insert(list->fidAt(r));
    EXPECT_EQ(after, chosen);
    ASSERT_GE(list->focusedRow(), 0);
    EXPECT_EQ(list->fidAt(list->focusedRow()), focusFid);

    // A new snapshot without some of them keeps the rest.
    db.setHidden(list->fidAt(list->selectedRows().front()), 1);
    // One of the eleven selected files is hidden and drops out of the snapshot; the other ten stay
    // selected.
    list->startCategorySnapshot(kAllCategories, false, sortCode(kSortSize, true));
    list->waitForThreads();
    EXPECT_EQ(list->selectedCount(), 10);

    // 1001 rows: nothing is kept.
    std::vector<int64_t> many;
    for (int64_t r = 0; r < 1001; ++r) many.push_back(r);
    list->selectRows(many);
    ASSERT_EQ(list->selectedCount(), 1001);
    resort(sortCode(kSortSize, false));
    EXPECT_EQ(list->selectedCount(), 0);
    // 1499, because the file hidden above is still left out.
    EXPECT_EQ(list->count(), 1499);
    (void)fids;
}

TEST_F(ListFixture, SortsBreakTiesBySubjectThenSenderThenNewestFirst) {
    // All of one size: the size column leaves the order to the tie-breaks.
    add({{"b", "x", 1, {}, 500, 45000.0},
         {"a", "y", 1, {}, 500, 45000.0},
         {"a", "x", 1, {}, 500, 45001.0},
         {"a", "x", 1, {}, 500, 45002.0},
         {"c", "x", 1, {}, 900, 45000.0}});
    snapshot(kSortNone);
    for (bool descending : {false, true}) {
        SCOPED_TRACE(descending);
        resort(sortCode(kSortSize, descending));
        std::vector<std::string> order;
        for (int64_t r = 0; r < list->count(); ++r)
            order.push_back(list->cellText(r, 1).toStdString() + "/" + list->cellText(r, 6).toStdString() + "/" +
                            list->cellText(r, 5).toStdString());
        const std::string d2 = articleDateText(45002.0).toStdString(), d1 = articleDateText(45001.0).toStdString(),
                          d0 = articleDateText(45000.0).toStdString();
        std::vector<std::string> ties{"a/x/" + d2, "a/x/" + d1, "a/y/" + d0, "b/x/" + d0};
        std::vector<std::string> want = ties;
        if (descending)
            want.insert(want.begin(), "c/x/" + d0);
        else
            want.push_back("c/x/" + d0);
        EXPECT_EQ(order, want);
    }
}

// Each case gives the current sort code and the column clicked, and the code that the click leads
// to.
TEST(ArticleListSortCodes, AColumnClickTogglesItsOwnSortAndStartsDateNewestFirst) {
    struct Case {
        int current, column, want;
    } cases[] = {
        {sortCode(kSortDate, true), kSortDate, sortCode(kSortDate, false)},    // newsgroup start: newest first
        {sortCode(kSortDate, false), kSortDate, sortCode(kSortDate, true)},
        {sortCode(kSortSubject, false), kSortDate, sortCode(kSortDate, true)},  // first click on "Date"
        {sortCode(kSortSubject, false), kSortSubject, sortCode(kSortSubject, true)},
        {sortCode(kSortDate, true), kSortSize, sortCode(kSortSize, false)},
        {kSortNone, kSortSender, sortCode(kSortSender, false)},
        {kSortNone, kSortCategory, sortCode(kSortCategory, false)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TLVMessageHeaders::clickedSortCode(c.current, c.column), c.want) << c.current << " " << c.column;
}

// The second argument decides whether the rows leave the list at once: with false the row stays,
// with true both rows leave and the selection is emptied.
TEST_F(ListFixture, HiddenRowsLeaveAListThatDoesNotShowThemAndStayInOneThatDoes) {
    add({{"one"}, {"two"}, {"three"}});
    snapshot(sortCode(kSortSubject, false));
    list->selectRows({0});
    list->setHiddenOfSelected(1, false);
    EXPECT_EQ(list->count(), 3);
    list->selectRows({1, 2});
    list->setHiddenOfSelected(1, true);
    EXPECT_EQ(list->count(), 1);
    EXPECT_EQ(list->selectedCount(), 0);
    EXPECT_EQ(subjects(), std::vector<std::string>{"one"});
    // Not shown any more once the list is built anew, unless hidden files are asked for.
    snapshot(sortCode(kSortSubject, false));
    EXPECT_EQ(list->count(), 0);
    snapshot(sortCode(kSortSubject, false), kAllCategories, true);
    EXPECT_EQ(list->count(), 3);
}

TEST_F(ListFixture, HandOverTakesOneFileOfAnyStateButOnlyUnprocessedOnesOfSeveral) {
    // "a" is complete in 3 parts, "b" lacks part 3 of 4, and "c" is processed (state 3) and
    // reported as downloading.
    const auto fids = add({{"a %", "s", 3}, {"b %", "s", 4, {1, 2, 4}}, {"c"}});
    db.setState(fids[2], 3);
    snapshot(sortCode(kSortSubject, false));
    list->onIsDownloading = [&](int32_t fid) { return fid == fids[2]; };
    list->selectAll();
    ASSERT_EQ(list->selectedCount(), 3);
    TDownloadList dl;
    list->addSelectedToDownloadList(dl);
    // Of several rows "c" is left out because it is processed; the two files that are taken keep
    // the order of their rows.
    ASSERT_EQ(dl.count(), 2u);
    EXPECT_EQ(dl.item(0).fileId, fids[0]);
    EXPECT_EQ(dl.item(1).fileId, fids[1]);
    EXPECT_EQ(list->selectedCount(), 0) << "the visited rows are deselected";
    EXPECT_EQ(dl.newsgroups, std::vector<std::string>{"alt.test"});
    // The file with a missing part hands over its known parts and an empty third.
    const TDLFileInfo& b = dl.item(1);
    ASSERT_EQ(b.parts.count(), 4u);
    EXPECT_EQ(b.parts.item(0).count(), 1u);
    EXPECT_EQ(b.parts.item(2).count(), 0u);
    EXPECT_EQ(b.parts.item(3).count(), 1u);

    // The processed file alone is taken.
    list->selectRows({2});
    // The same list is reused and afterwards holds only this hand-over's one file. A single row is
    // taken whatever its state, and it stays selected.
    list->addSelectedToDownloadList(dl);
    ASSERT_EQ(dl.count(), 1u);
    EXPECT_EQ(dl.item(0).fileId, fids[2]);
    EXPECT_EQ(list->selectedCount(), 1);
    EXPECT_TRUE(list->headersModel().data(list->headersModel().index(2, 0), TMessageHeadersModel::kDownloadingRole).toBool());
}

TEST_F(ListFixture, TypingInTheListGoesToTheSearchNotARowWalk) {
    add({{"alpha"}, {"beta"}});
    snapshot(sortCode(kSortSubject, false));
    // Each key comes out as one typeAhead signal carrying its character.
    QSignalSpy typed(list.get(), &TLVMessageHeaders::typeAhead);
    list->setFocus();
    QTest::keyClicks(list.get(), "be");
    ASSERT_EQ(typed.count(), 2);
    EXPECT_EQ(typed.at(0).at(0).toString(), "b");
    EXPECT_EQ(typed.at(1).at(0).toString(), "e");
}

TEST_F(ListFixture, SummaryAndSendersOfTheSelection) {
    // Size: 2 × 1000 + 500 + 10 = 2510 bytes; parts: 2 + 1 + 1 = 4. "Ann <a@x>" and "ann <A@X>"
    // differ only in letter case and count as one sender, kept in the first spelling.
    add({{"a %", "Ann <a@x>", 2, {}, 1000}, {"b", "ann <A@X>", 1, {}, 500}, {"c", "Bob <b@x>", 1, {}, 10}});
    snapshot(sortCode(kSortSubject, false));
    list->selectAll();
    const TSelectionSummary s = list->selectionSummary();
    EXPECT_EQ(s.count, 3);
    EXPECT_EQ(s.parts, 4);
    EXPECT_EQ(s.size, 2510);
    EXPECT_EQ(s.groups, std::vector<std::string>{"alt.test"});
    EXPECT_EQ(list->selectedSenders(), (std::vector<std::string>{"Ann <a@x>", "Bob <b@x>"}));
    // Several rows selected give no subject; one row gives its own.
    EXPECT_EQ(list->selectedSubject(), "");
    list->selectRows({1});
    EXPECT_EQ(list->selectedSubject(), "b");
}

TEST(HeaderRangeDialog, CountsWhatIsNotHeldAndTakesOnlyARangeInsideTheServers) {
    TGroupHeadersRange r;
    // Article numbers past 2^31 make sure the counts and the dialog's fields work in 64 bits.
    r.serverFirst = 3'000'000'000;  // past 2^31
    r.serverLast = 3'000'001'000;
    r.heldLow = 3'000'000'100;
    r.heldHigh = 3'000'000'199;
    r.rangeLow = r.heldLow;
    r.rangeHigh = r.heldHigh;
    struct {
        int64_t first, last, want;
    } counts[] = {
        {3'000'000'000, 3'000'001'000, 901},  // around the held range
        {3'000'000'150, 3'000'000'300, 101},  // overlapping its top
        {3'000'000'100, 3'000'000'199, 0},    // the held range itself
        {3'000'000'500, 3'000'000'599, 100},  // apart from it
        {5, 4, 0},
    };
    for (const auto& c : counts) EXPECT_EQ(TFormHeaderRange::toDownload(r, c.first, c.last), c.want) << c.first;
    TGroupHeadersRange none = r;
    // Held bounds of 0 count as nothing held, so the whole 100 numbers are counted.
    none.heldLow = none.heldHigh = 0;
    EXPECT_EQ(TFormHeaderRange::toDownload(none, 3'000'000'100, 3'000'000'199), 100);

    // The dialog starts from the proposal rangeLow..rangeHigh; it is the held range here, so
    // nothing is left to fetch.
    TFormHeaderRange dialog("alt.test", r);
    EXPECT_EQ(dialog.fromEdit()->text(), "3000000100") << "preset to the proposal";
    EXPECT_EQ(dialog.toDownloadLabel()->text(), "0");
    struct {
        const char* from;
        const char* to;
        bool ok;
        int64_t first, last;
    } takes[] = {
        {"3000000050", "3000000060", true, 3'000'000'050, 3'000'000'060},
        {"1", "9999999999", true, 3'000'000'000, 3'000'001'000},  // clamped
        {"3000000060", "3000000050", false, 0, 0},
        {"x", "3000000050", false, 0, 0},
        {"", "", false, 0, 0},
    };
    for (const auto& t : takes) {
        dialog.fromEdit()->setText(t.from);
        dialog.toEdit()->setText(t.to);
        int64_t first = 0, last = 0;
        QString message;
        ASSERT_EQ(dialog.takeRange(first, last, message), t.ok) << t.from << " " << t.to;
        if (t.ok) {
            EXPECT_EQ(first, t.first);
            EXPECT_EQ(last, t.last);
        } else {
            EXPECT_EQ(message, "Please enter a valid range");
        }
    }
    // all() moves the upper bound to serverLast, and reset() moves it back to rangeHigh.
    dialog.all();
    EXPECT_EQ(dialog.toEdit()->text(), "3000001000");
    dialog.reset();
    EXPECT_EQ(dialog.toEdit()->text(), "3000000199");
}

TEST(HeaderRangeDialog, CancelOrAWindowGoneAsksForNothing) {
    TGroupHeadersRange r;
    r.serverFirst = 1;
    r.serverLast = 100;
    r.rangeLow = 1;
    r.rangeHigh = 100;
    // The timer fires once the dialog's modal loop runs and rejects the dialog, the way a cancel
    // would; ask must then clear the range it returns.
    QTimer::singleShot(0, [] {
        if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget())) d->reject();
    });
    TFormHeaderRange::ask(nullptr, "alt.test", r);
    EXPECT_EQ(r.rangeLow, 0);
    EXPECT_EQ(r.rangeHigh, 0);
}

// --- the newsgroup frame in the window ---

class NGFrameTest : public UiFixture {
protected:
    void SetUp() override {
        // Port 1 is meant to have no listener, so jobs only wait in the queue. Automatic header
        // download is turned off, so entering a group queues nothing unless a test asks for it.
        defineServers({"local"}, 1);  // nothing listens: header jobs only queue
        openWindow();
        window->selectServer("local");
        frame().autoDownloadAction()->setChecked(false);
    }
    TFrame_NGArticles& frame() { return window->ngArticlesFrame(); }
    TNGHeaders& db() { return *dynamic_cast<TNGHeaders*>(frame().database()); }
    // Entering the group opens its database in the frame; the posts are filed into that database
    // and then the list is rebuilt.
    void open(const std::vector<Post>& posts) {
        frame().selectGroup("local", "alt.test");
        ASSERT_NE(frame().database(), nullptr);
        fids = fill(db(), posts, article);
        refresh();
    }
    void refresh() {
        frame().requestSnapshot();
        frame().list().waitForThreads();
    }
    std::set<std::string> shown() {
        std::set<std::string> out;
        TLVMessageHeaders& l = frame().list();
        for (int64_t r = 0; r < l.count(); ++r) out.insert(l.cellText(r, 1).toStdString());
        return out;
    }
    std::vector<int32_t> fids;
    // Article numbers start at 2 for this fixture.
    int64_t article = 1;
};

TEST_F(NGFrameTest, EachFilterButtonShowsItsCategory) {
    // One file per category: complete, duplicated part, missing part, then states 1, 2, 3.
    open({{"complete %", "s", 2},
          {"dupes %", "s", 2, {1, 1, 2}},
          {"missing %", "s", 3, {1, 3}},
          {"gone"},
          {"empty"},
          {"files"}});
    db().setState(fids[3], 1);
    db().setState(fids[4], 2);
    db().setState(fids[5], 3);
    refresh();
    const std::vector<std::string> names{"complete ", "dupes ", "missing ", "gone", "empty", "files"};
    EXPECT_EQ(shown().size(), 6u);
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        for (int j = 0; j < 6; ++j) frame().filterButton(j)->setChecked(j == i);
        frame().list().waitForThreads();
        EXPECT_EQ(shown(), std::set<std::string>{names[static_cast<size_t>(i)]});
    }
    // No category at all: nothing.
    frame().filterButton(0)->setChecked(false);
    for (int j = 0; j < 6; ++j) frame().filterButton(j)->setChecked(false);
    frame().list().waitForThreads();
    EXPECT_EQ(frame().list().count(), 0);

    // Hidden files need the last button.
    for (int j = 0; j < 6; ++j) frame().filterButton(j)->setChecked(true);
    db().setHidden(fids[0], 1);
    refresh();
    EXPECT_EQ(shown().count("complete "), 0u);
    frame().filterButton(TFrame_Articles::kFilterButtons - 1)->setChecked(true);
    frame().list().waitForThreads();
    EXPECT_EQ(shown().count("complete "), 1u);
}

TEST_F(NGFrameTest, SizeSearchAndDateControlsBecomeTheFilter) {
    // The size fields are in KiB: 100 becomes a minimum of 100 × 1024 bytes. A maximum of 0 sets
    // no upper bound, since the 200 KiB file is still shown. Emitting editingFinished is what
    // applies the fields.
    open({{"small", "s", 1, {}, 50 * 1024}, {"big", "s", 1, {}, 200 * 1024}});
    frame().sizeFrom()->setValue(100);
    frame().sizeTo()->setValue(0);
    emit frame().sizeFrom()->editingFinished();
    const TSnapshotFilter f = frame().filter();
    EXPECT_EQ(f.sizeMin, 100 * 1024);
    EXPECT_EQ(f.sizeMax, 0);
    frame().list().waitForThreads();
    EXPECT_EQ(shown(), std::set<std::string>{"big"});

    struct DateCase {
        int entry;
        double from, to;
    } cases[] = {{0, 0, 0},    {1, 0, 0},     {2, 100, 0},  {3, 99, 0},  {5, 94, 0},
                 {9, 11, 0},   {10, 0, 0},    {11, 0, 70},  {13, 0, 10}};
    for (const DateCase& c : cases) {
        // Both bounds start at -1, so a bound that dateBounds leaves unwritten shows up as a
        // mismatch; the entries are computed against day 100.
        double from = -1, to = -1;
        TFrame_NGArticles::dateBounds(c.entry, 100, from, to);
        EXPECT_EQ(from, c.from) << TFrame_NGArticles::dateEntries().at(c.entry).toStdString();
        EXPECT_EQ(to, c.to) << c.entry;
    }
}

TEST_F(NGFrameTest, SearchThisSubjectWithWildcardDigitsAndTypeAhead) {
    open({{"Movie.part07.rar %", "s", 9}, {"Other.part01.rar %", "s", 9}, {"Movie.part08.rar %", "s", 9}});
    TLVMessageHeaders& l = frame().list();
    for (int64_t r = 0; r < l.count(); ++r)
        if (l.cellText(r, 1) == "Movie.part07.rar ") l.selectRows({r});
    // The subject's digits become "?" wildcards, so "07" matches any two digits and the other part
    // of the same set is found too.
    frame().useSelectedSubject(true, true);
    EXPECT_EQ(frame().searchBox()->text(), "Movie.part??.rar ");
    l.waitForThreads();
    EXPECT_EQ(shown(), (std::set<std::string>{"Movie.part07.rar ", "Movie.part08.rar "}));

    // Typing waits for a pause, then filters.
    frame().searchBox()->setText("Other");
    // Typing in the box does not filter at once; the snapshot starts after a pause and must finish
    // within 5 s.
    EXPECT_EQ(l.count(), 2) << "not at once";
    ASSERT_TRUE(waitFor([&] { return !l.busy() && l.count() == 1; }, 5000));
    EXPECT_EQ(shown(), std::set<std::string>{"Other.part01.rar "});
}

TEST_F(NGFrameTest, DownloadQueuesAJobForTheUnprocessedFilesOfTheSelection) {
    // The processed file "c" is left out of a selection of several, so the job holds two files.
    open({{"a %", "s", 2}, {"b"}, {"c"}});
    db().setState(fids[2], 3);
    refresh();
    frame().list().selectAll();
    frame().action(TFrame_Articles::CmdDownload)->trigger();
    ASSERT_EQ(engine->jobQueue().count(), 1u);
    const auto* job = dynamic_cast<const TJob_DownloadArticles*>(&engine->jobQueue().item(0));
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(job->filesTotal(), 2);
    EXPECT_EQ(job->sourceName, "alt.test");
    EXPECT_EQ(frame().list().selectedCount(), 0);
    // The list asks the queue which files a job holds.
    EXPECT_TRUE(window->isDownloading(frame(), fids[0]));
    EXPECT_FALSE(window->isDownloading(frame(), fids[2]));
}

TEST_F(NGFrameTest, LaterAddsTheJobInactiveAndNowStartsIt) {
    open({{"a"}, {"b"}});
    frame().list().selectRows({0});
    frame().download(TFrame_Articles::ModeLater);
    ASSERT_EQ(engine->jobQueue().count(), 1u);
    EXPECT_EQ(engine->jobQueue().item(0).state(), TJobState::Deactivated);
    // ModeLater queues the job deactivated; the selection is not cleared here, unlike the download
    // command above.
    EXPECT_EQ(frame().list().selectedCount(), 1) << "one row stays selected";
}

TEST_F(NGFrameTest, DoubleClickViewsOnePartFilesOrDownloadsThemAsTheSettingSays) {
    open({{"single"}, {"multi %", "s", 3, {1, 3}}});
    int views = 0, downloads = 0;
    QObject::connect(&frame(), &TFrame_Articles::viewArticle, [&] { ++views; });
    QObject::connect(&frame(), &TFrame_Articles::downloadArticles, [&] { ++downloads; });
    TLVMessageHeaders& l = frame().list();
    auto rowOf = [&](const QString& subject) {
        for (int64_t r = 0; r < l.count(); ++r)
            if (l.cellText(r, 1) == subject) return r;
        return int64_t{-1};
    };
    // Views go to the window, which makes a job of them: keep the queue out of it.
    QObject::disconnect(&frame(), nullptr, window.get(), nullptr);
    struct Case {
        int mode;
        const char* subject;
        bool view;
    } cases[] = {{0, "single", true}, {1, "single", false}, {0, "multi ", true}, {1, "multi ", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.subject) + " " + std::to_string(c.mode));
        engine->settings().dbClickMode1 = static_cast<uint8_t>(c.mode);
        views = downloads = 0;
        l.selectRows({rowOf(c.subject)});
        l.setFocus();
        QTest::keyClick(&l, Qt::Key_Return);
        EXPECT_EQ(views, c.view ? 1 : 0);
        EXPECT_EQ(downloads, c.view ? 0 : 1);
    }
}

TEST_F(NGFrameTest, ViewingFetchesAOnePartFileAtOnceAndOpensThePartListForOthers) {
    open({{"single"}, {"multi %", "s", 3, {1, 3}}});
    TLVMessageHeaders& l = frame().list();
    auto select = [&](const QString& subject) {
        for (int64_t r = 0; r < l.count(); ++r)
            if (l.cellText(r, 1) == subject) l.selectRows({r});
    };
    select("single");
    // A one-part file gets a TJob_GetMsg aimed at its group, article and file; with true the job
    // is a TJob_GetMsgHeaders instead.
    frame().viewSelected(false);
    ASSERT_EQ(engine->jobQueue().count(), 1u);
    const auto* msg = dynamic_cast<const TJob_GetMsg*>(&engine->jobQueue().item(0));
    ASSERT_NE(msg, nullptr);
    EXPECT_EQ(msg->source.groupToSelect, "alt.test");
    EXPECT_GT(msg->source.articleNumber, 0);
    EXPECT_EQ(msg->source.fileNumber, fids[0]);
    frame().viewSelected(true);
    ASSERT_EQ(engine->jobQueue().count(), 2u);
    EXPECT_NE(dynamic_cast<const TJob_GetMsgHeaders*>(&engine->jobQueue().item(1)), nullptr);

    select("multi ");
    frame().viewSelected(false);
    EXPECT_EQ(engine->jobQueue().count(), 2u) << "no job for a file of several parts";
    EXPECT_TRUE(window->partListWindow().isVisible());
}

TEST_F(NGFrameTest, TheFirstEntryIntoAGroupFetchesItsNewHeadersOnlyOnce) {
    // With automatic download on, the first entry into a group queues one job for its new headers
    // and tells so in the blink text.
    frame().autoDownloadAction()->setChecked(true);
    frame().selectGroup("local", "alt.first");
    ASSERT_EQ(engine->jobQueue().count(), 1u);
    const auto* job = dynamic_cast<const TJob_GetGroupHeaders*>(&engine->jobQueue().item(0));
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(job->mode, TGroupHeadersMode::New);
    EXPECT_EQ(frame().blinkText(), "(local - alt.first) - Header download added to queue");
    // A second job of the same group is refused, and a second entry asks for none.
    EXPECT_FALSE(frame().downloadHeaders(TGroupHeadersMode::New));
    EXPECT_EQ(frame().blinkText(), "Header donwload already running on this newsgroup");
    frame().selectGroup("local", "");
    frame().selectGroup("local", "alt.first");
    EXPECT_EQ(engine->jobQueue().count(), 1u);
    EXPECT_EQ(frame().statusPanels().panelText(0), "alt.first");
    frame().selectGroup("local", "");
    EXPECT_EQ(frame().statusPanels().panelText(0), "<no newsgroup selected>");
}

TEST_F(NGFrameTest, AHeaderDownloadOfTheShownGroupRebuildsTheListAtTicksKeepingSelectionAndFocus) {
    open({{"a"}, {"b"}});
    TFrame_NGArticles& f = frame();
    TLVMessageHeaders& l = f.list();
    const auto rowOf = [&](int32_t fid) {
        for (int64_t r = 0; r < l.count(); ++r)
            if (l.fidAt(r) == fid) return r;
        return int64_t(-1);
    };
    EXPECT_FALSE(f.liveRefreshing());
    EXPECT_FALSE(f.liveRefreshTick());
    EXPECT_FALSE(f.liveRefreshTimer()->isActive());

    // The job's start and end switch it on and off (letter case of the names
    // aside); the queue is off, so only the test starts and ends the job.
    engine->jobQueue().setActive(false);
    ASSERT_TRUE(f.downloadHeaders(TGroupHeadersMode::New));
    auto& job = dynamic_cast<TJob_GetGroupHeaders&>(engine->jobQueue().item(0));
    job.onStarted(job);
    EXPECT_TRUE(f.liveRefreshing());
    EXPECT_TRUE(f.liveRefreshTimer()->isActive());
    EXPECT_EQ(f.liveRefreshTimer()->interval(), TFrame_NGArticles::kLiveRefreshMs);
    l.waitForThreads();
    job.onFinished(job);
    EXPECT_FALSE(f.liveRefreshing());
    EXPECT_FALSE(f.liveRefreshTimer()->isActive());
    l.waitForThreads();

    // Server and group names are matched regardless of letter case.
    f.headerDownloadStarted("LOCAL", "Alt.Test");
    ASSERT_TRUE(f.liveRefreshing());
    l.selectRows({rowOf(fids[0])}, rowOf(fids[1]));
    // The first tick rebuilds; while that runs, no tick starts another.
    EXPECT_TRUE(f.liveRefreshTick());
    EXPECT_TRUE(l.busy());
    EXPECT_FALSE(f.liveRefreshTick());
    l.waitForThreads();
    // Nothing new filed: nothing to rebuild.
    EXPECT_FALSE(f.liveRefreshTick());

    // Files filed meanwhile appear at the next tick; selection and focus stay.
    fill(db(), {{"c"}, {"d"}}, article);
    // New files show only after a tick; until then the list keeps its two rows.
    EXPECT_EQ(l.count(), 2);
    EXPECT_TRUE(f.liveRefreshTick());
    l.waitForThreads();
    EXPECT_EQ(l.count(), 4);
    ASSERT_EQ(l.selectedRows().size(), 1u);
    EXPECT_EQ(l.fidAt(l.selectedRows().front()), fids[0]);
    ASSERT_GE(l.focusedRow(), 0);
    EXPECT_EQ(l.fidAt(l.focusedRow()), fids[1]);

    // A re-sort running is not cut short by a tick.
    fill(db(), {{"e"}}, article);
    l.resort(sortCode(kSortSubject, true));
    EXPECT_FALSE(f.liveRefreshTick());
    l.waitForThreads();
    EXPECT_EQ(l.sortCode(), sortCode(kSortSubject, true));
    EXPECT_TRUE(f.liveRefreshTick());
    l.waitForThreads();
    EXPECT_EQ(l.count(), 5);

    // A selection too large to be kept waits for the download's end.
    std::vector<Post> many;
    for (int i = 0; i < 1000; ++i) many.push_back({"m" + std::to_string(i)});
    fill(db(), many, article);
    ASSERT_TRUE(f.liveRefreshTick());
    l.waitForThreads();
    ASSERT_EQ(l.count(), 1005);
    l.selectAll();
    fill(db(), {{"f"}}, article);
    // 1005 selected rows are more than the thousand a rebuild keeps, so ticks wait; once the
    // selection is cleared, the next tick rebuilds.
    EXPECT_FALSE(f.liveRefreshTick());
    EXPECT_EQ(l.selectedCount(), 1005);
    l.clearSelection();
    EXPECT_TRUE(f.liveRefreshTick());
    l.waitForThreads();
    EXPECT_EQ(l.count(), 1006);

    // Another group's download leaves the shown list alone.
    f.headerDownloadEnded("local", "alt.test");
    f.headerDownloadStarted("local", "alt.other");
    // The timer runs for any group's header download, but ticks rebuild only when it is the shown
    // group, so the new file "g" stays out of the list.
    EXPECT_TRUE(f.liveRefreshTimer()->isActive());
    fill(db(), {{"g"}}, article);
    EXPECT_FALSE(f.liveRefreshing());
    EXPECT_FALSE(f.liveRefreshTick());
    f.headerDownloadEnded("local", "alt.other");
    EXPECT_FALSE(f.liveRefreshTimer()->isActive());
}

TEST_F(NGFrameTest, CommandsFollowTheSelection) {
    open({{"a"}, {"b"}});
    TFrame_Articles& f = frame();
    // Download needs a selection; Select All turns off once all rows are selected, and View turns
    // off once more than one row is.
    EXPECT_FALSE(f.action(TFrame_Articles::CmdDownload)->isEnabled());
    EXPECT_TRUE(f.action(TFrame_Articles::CmdSelectAll)->isEnabled());
    EXPECT_TRUE(f.action(TFrame_Articles::CmdCreateArticle)->isEnabled());
    f.list().selectRows({0});
    EXPECT_TRUE(f.action(TFrame_Articles::CmdDownload)->isEnabled());
    EXPECT_TRUE(f.action(TFrame_Articles::CmdView)->isEnabled());
    EXPECT_EQ(f.statusPanels().panelText(1), "Articles: 2");
    EXPECT_EQ(f.statusPanels().panelText(2), "Selected: 1");
    f.list().selectAll();
    EXPECT_FALSE(f.action(TFrame_Articles::CmdView)->isEnabled());
    EXPECT_FALSE(f.action(TFrame_Articles::CmdSelectAll)->isEnabled());
    EXPECT_EQ(f.statusPanels().panelText(2), "Selected: 2");
    // Processed, then back.
    f.setStateOfSelected(3);
    // Setting the state changes the files only: both are still counted in the statistics.
    EXPECT_EQ(db().getStatistics().files, 2);
    TMH_Display d;
    db().getDisplay(fids[0], d);
    EXPECT_EQ(d.state, 3);
    f.setStateOfSelected(0);
    db().getDisplay(fids[0], d);
    EXPECT_EQ(d.state, 0);
    QString info;
    // The info command hands its text to showInfo, which the test replaces to capture it.
    f.showInfo = [&](const QString& text) { info = text; };
    f.action(TFrame_Articles::CmdInfo)->trigger();
    EXPECT_TRUE(info.contains("Selected articles: 2")) << info.toStdString();
}

}  // namespace
