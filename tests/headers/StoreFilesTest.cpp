/*
 * Exercises the header database's on-disk stores: the FID counter, lowest and highest article
 * numbers, file records, the file index, free subject slots and the line-based subject, sender and
 * newsgroup lists. It also checks the size formatter. Most tests open a store on a file in a
 * TempDir, change it, flush, and compare the raw bytes with little-endian encodings built from
 * le32, le64 and recordBytes. Rules checked across the stores: a file of impossible size fails to
 * open and stays untouched, an empty or missing file opens as an empty store, and clear truncates
 * at once. Close removes empty files and never writes, and a failed flush keeps the previous file
 * whole.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <set>

#include "common/FileTools.h"
#include "common/SizeText.h"
#include "headers/HeadersTestSupport.h"
#include "headers/MH_FID.h"
#include "headers/MH_Files.h"
#include "headers/MH_FilesIdx.h"
#include "headers/MH_MinMax.h"
#include "headers/MH_Newsgroups.h"
#include "headers/MH_Senders.h"
#include "headers/MH_Subjects.h"
#include "headers/MH_SubjectsFree.h"
#include "support/TestSupport.h"

using namespace qor;
using qor::test::le32;
using qor::test::le64;
using qor::test::readFile;
using qor::test::TempDir;
using qor::test::writeFile;

namespace {

// Article numbers this large show that the 64-bit fields come back from disk without being cut to
// 32 bits.
constexpr int64_t kBig = 5'000'000'000LL;  // beyond 2^32

// Builds the expected FILES.DAT record: 4+4+8+4+4+8+8+8 bytes of little-endian fields and then
// three single bytes, 51 bytes in all. The round-trip test compares it against one kRecordSize
// slice of the file.
std::string recordBytes(int32_t fid, int32_t total, int64_t low, int32_t sender, int32_t subject, int64_t high,
                        double date, int64_t size, uint8_t state, uint8_t compl_, uint8_t hidden) {
    // The double's bit pattern is copied with memcpy rather than read through a cast pointer, so
    // the same eight IEEE bytes are written without breaking aliasing rules.
    uint64_t bits;
    std::memcpy(&bits, &date, 8);
    return le32(fid) + le32(total) + le64(low) + le32(sender) + le32(subject) + le64(high) +
           le64(static_cast<int64_t>(bits)) + le64(size) + std::string(1, char(state)) + std::string(1, char(compl_)) +
           std::string(1, char(hidden));
}

// Opens a store on a file with the given content; answers the error text
// or "" when it opened.
template <class Store>
std::string openWith(Store& s, const std::string& path, const std::string* content) {
    // A null content leaves whatever is at the path, or nothing, so open sees the file as it
    // already is.
    if (content) writeFile(path, *content);
    try {
        s.open(path);
        return "";
    } catch (const EMH_Error& e) {
        return e.what();
    }
}

}  // namespace

// Each bad size must be refused with the same message and leave the store closed. FID.DAT and
// MINMAX.DAT must hold exactly one value: 8 bytes, two whole FID words, still counts as damaged.
// FILES.DAT is probed one byte either side of its 51-byte record.
TEST(StoreFiles, SizesThatDoNotFitTheLayoutAreDamaged) {
    TempDir dir;
    const std::string f39(39, 'x');
    struct Case {
        const char* name;
        std::function<std::unique_ptr<TMH_Store>()> make;
        // FILES.DAT gives 0, so for it only the empty file is tried and the 0x01 filler is never
        // opened as a record.
        size_t goodSize;  // besides 0
        std::vector<size_t> badSizes;
    } cases[] = {
        {"FID.DAT", [] { return std::make_unique<TMH_FID>(); }, 4, {3, 5, 8}},
        {"MINMAX.DAT", [] { return std::make_unique<TMH_MinMax>(); }, 16, {8, 15, 17}},
        {"FILES.DAT", [] { return std::make_unique<TMH_Files>(); }, 0, {39, 50, 52}},
        {"FILESIDX.DAT", [] { return std::make_unique<TMH_FilesIdx>(); }, 8, {3, 5, 7}},
        {"SUBJECTSFREE.DAT", [] { return std::make_unique<TMH_SubjectsFree>(); }, 8, {1, 6}},
    };
    for (const Case& c : cases) {
        const std::string path = dir.file(c.name);
        for (size_t bad : c.badSizes) {
            auto s = c.make();
            const std::string content(bad, '\x01');
            const std::string err = openWith(*s, path, &content);
            EXPECT_EQ(err, "File is damaged or invalid: " + path) << c.name << " size " << bad;
            EXPECT_FALSE(s->isOpen());
            EXPECT_EQ(readFile(path), content) << "a damaged file stays untouched";
        }
        // An empty file opens as an empty store; closing deletes it again.
        auto s = c.make();
        const std::string empty;
        EXPECT_EQ(openWith(*s, path, &empty), "") << c.name;
        EXPECT_TRUE(s->isOpen());
        s->close();
        EXPECT_FALSE(fileExists(path)) << c.name;
        if (c.goodSize) {
            const std::string good(c.goodSize, '\x01');
            // This writes the good content over the path that the close just removed, reusing the
            // closed store.
            EXPECT_EQ(openWith(*s, path, &good), "") << c.name;
        }
    }
}

TEST(StoreFiles, MissingFileIsCreatedEmptyWithItsFolders) {
    TempDir dir;
    TMH_Subjects s;
    // open creates the missing folders a/b and an empty file instead of failing.
    s.open(dir.file("a/b/SUBJECTS.DAT"));
    EXPECT_TRUE(s.isOpen());
    EXPECT_EQ(readFile(dir.file("a/b/SUBJECTS.DAT")), "");
    EXPECT_EQ(s.count(), 0);
}

// setValue writes a mark kReserve ahead rather than each value, so values up to the mark cost no
// write. Passing the mark writes a new one two reserves further: after setValue(kReserve + 1) the
// file holds kReserve + 2*kReserve = 3*kReserve. A reopen after a drop therefore starts past every
// value set before it.
TEST(StoreFiles, FidCountsUpAndNeverRepeatsAfterACrash) {
    TempDir dir;
    const std::string path = dir.file("FID.DAT");
    {
        TMH_FID f;
        f.open(path);
        EXPECT_EQ(f.value(), 0);
        f.setValue(1);
        // The file holds a mark ahead of the value, written at once.
        EXPECT_EQ(readFile(path), le32(TMH_FID::kReserve));
        for (int32_t v = 2; v <= 100; ++v) f.setValue(v);
        EXPECT_EQ(readFile(path), le32(TMH_FID::kReserve)) << "no write per FID";
        f.setValue(TMH_FID::kReserve + 1);
        EXPECT_EQ(readFile(path), le32(3 * TMH_FID::kReserve)) << "the next reserve is twice as large";
        // Dropped without a flush, as in a crash.
    }
    {
        TMH_FID f;
        f.open(path);
        EXPECT_GT(f.nextValue(), TMH_FID::kReserve + 1);
        f.setValue(7);
        f.flush();
        EXPECT_EQ(readFile(path), le32(7)) << "a clean flush writes the exact value";
        // After INT32_MAX the next value wraps round to 1, not to 0 or a negative number.
        f.setValue(INT32_MAX);
        EXPECT_EQ(f.nextValue(), 1);
        // Zero is stored as an empty file, written at once without a flush.
        f.setValue(0);
        EXPECT_EQ(readFile(path), "");
    }
}

TEST(StoreFiles, MinMaxKeepsNumbersBeyond32Bits) {
    TempDir dir;
    const std::string path = dir.file("MINMAX.DAT");
    TMH_MinMax m;
    m.open(path);
    m.setLowest(3);
    m.setHighest(kBig);
    m.flush();
    // The two values are stored as little-endian 64-bit numbers, 16 bytes, the one size MINMAX.DAT
    // accepts.
    EXPECT_EQ(readFile(path), le64(3) + le64(kBig));
    m.close();
    m.open(path);
    EXPECT_EQ(m.lowest(), 3);
    EXPECT_EQ(m.highest(), kBig);
    m.setLowest(3);
    // The store was just reopened, so changed was false; setting the value it already holds keeps
    // it false.
    EXPECT_FALSE(m.changed()) << "setting the same value changes nothing";
    m.setLowest(0);
    m.setHighest(0);
    m.flush();
    EXPECT_EQ(readFile(path), "");
}

TEST(StoreFiles, FilesRoundTripInFidOrderWithTheWideLayout) {
    TempDir dir;
    const std::string path = dir.file("FILES.DAT");
    TMH_Files f;
    f.open(path);
    // Added out of order, far apart (different blocks).
    for (int32_t fid : {70000, 3, 5000, 1, INT32_MAX}) f.putNew(fid, 1, fid % 7, 20, kBig + fid, 45000.5, 750000, 2);
    // The two updates widen fid 3's range down to kBig - 10 and up to kBig + 99. The date stays
    // 45001.0 although the later update carried 44000.0.
    f.update(3, kBig - 10, 0, 45001.0);
    f.update(3, kBig + 99, 1, 44000.0);
    f.setState(3, 3);
    f.setHidden(3, 1);
    // update answers false for a fid that has no record.
    EXPECT_FALSE(f.update(2, 1, 0, 0));
    f.flush();

    const std::string data = readFile(path);
    // Five records with no gaps although the fids lie far apart. Fid 3's record sits at offset
    // kRecordSize, second after fid 1, so the file is written in fid order.
    ASSERT_EQ(data.size(), 5 * TMH_Files::kRecordSize);
    EXPECT_EQ(data.substr(TMH_Files::kRecordSize, TMH_Files::kRecordSize),
              recordBytes(3, 20, kBig - 10, 1, 3, kBig + 99, 45001.0, 15000000, 3, 1, 1));
    f.close();

    f.open(path);
    EXPECT_EQ(f.count(), 5);
    std::vector<int32_t> seen;
    TMH_Files::TItem it;
    // next takes a fid and yields the record after it, so feeding back it.fid walks the whole
    // store.
    for (bool ok = f.first(it); ok; ok = f.next(it.fid, it)) seen.push_back(it.fid);
    EXPECT_EQ(seen, (std::vector<int32_t>{1, 3, 5000, 70000, INT32_MAX}));
    seen.clear();
    for (bool ok = f.last(it); ok; ok = f.previous(it.fid, it)) seen.push_back(it.fid);
    EXPECT_EQ(seen, (std::vector<int32_t>{INT32_MAX, 70000, 5000, 3, 1}));
    ASSERT_TRUE(f.get(3, it));
    EXPECT_EQ(it.lowestArticle, kBig - 10);
    EXPECT_EQ(it.highestArticle, kBig + 99);
    EXPECT_EQ(it.date, 45001.0);
    EXPECT_EQ(it.size, 20 * 750000);

    // A record put anew over an old one keeps state and hidden.
    f.putNew(3, 9, 9, 2, 5, 1.0, int64_t(1) << 31, 2);
    ASSERT_TRUE(f.get(3, it));
    EXPECT_EQ(it.state, 3);
    EXPECT_EQ(it.hidden, 1);
    EXPECT_EQ(it.size, int64_t(1) << 32) << "the size is a 64-bit product";
}

TEST(StoreFiles, WalkSurvivesDeletingBehindTheCursor) {
    TMH_Files f;
    for (int32_t fid = 1; fid <= 10000; ++fid) f.putNew(fid, 0, fid, 1, fid, 0, 1, 0);
    TMH_Files::TItem it;
    int visited = 0;
    for (bool ok = f.last(it); ok; ok = f.previous(it.fid, it)) {
        int32_t subject;
        // Removing the record under the cursor must not stop previous from finding the next lower
        // fid. remove reports the subject index, which here equals the fid passed to putNew.
        ASSERT_TRUE(f.remove(it.fid, subject));
        EXPECT_EQ(subject, it.fid);
        ++visited;
    }
    EXPECT_EQ(visited, 10000);
    EXPECT_EQ(f.count(), 0);
    EXPECT_FALSE(f.first(it));
    // On an empty store both directions answer false. previous takes a 64-bit fid, and INT32_MAX +
    // 2 must not wrap to a small number.
    EXPECT_FALSE(f.next(-1, it));
    EXPECT_FALSE(f.previous(int64_t(INT32_MAX) + 2, it));
}

TEST(StoreFiles, ScatteredAndCrowdedFidsWalkInOrder) {
    TMH_Files f;
    std::set<int32_t> fids;
    uint32_t x = 12345;
    for (int i = 0; i < 3000; ++i) {
        // Linear congruential step with a fixed seed; unsigned arithmetic wraps modulo 2^32, so
        // the same fids come on every run.
        x = x * 1103515245u + 12345u;
        // Most land in two blocks (they turn into arrays), some far apart.
        const int32_t fid = i % 10 == 0 ? static_cast<int32_t>(x % INT32_MAX) + 1 : static_cast<int32_t>(x % 8192) + 1;
        // The generator can repeat a fid; putNew on an existing fid keeps a single record, which
        // the count check against the set confirms.
        f.putNew(fid, 0, 0, 1, fid, 0, 1, 0);
        fids.insert(fid);
    }
    auto walk = [&] {
        std::vector<int32_t> seen;
        // nextItem answers the record after the given fid, or null past the end. Starting at 0
        // reaches the smallest fid, since every fid here is at least 1.
        for (const TMH_Files::TItem* it = f.nextItem(0); it; it = f.nextItem(it->fid)) seen.push_back(it->fid);
        return seen;
    };
    EXPECT_EQ(walk(), std::vector<int32_t>(fids.begin(), fids.end()));
    EXPECT_EQ(f.count(), static_cast<int64_t>(fids.size()));
    int32_t subject;
    // Removes every other fid in ascending order: erase moves to the next fid, which is then
    // skipped, so {1,2,3,4} loses 1 and 3.
    for (auto it = fids.begin(); it != fids.end();) {
        EXPECT_TRUE(f.remove(*it, subject));
        it = fids.erase(it);
        if (it != fids.end()) ++it;
    }
    EXPECT_EQ(walk(), std::vector<int32_t>(fids.begin(), fids.end()));
    TMH_Files::TItem last;
    ASSERT_TRUE(f.last(last));
    EXPECT_EQ(last.fid, *fids.rbegin());
}

TEST(StoreFiles, FilesWithImpossibleFidsAreDamaged) {
    TempDir dir;
    const std::string path = dir.file("FILES.DAT");
    const std::string good = recordBytes(5, 1, 1, 0, 0, 1, 0, 0, 0, 0, 0);
    // Fid 0, a negative fid, and the same fid twice each make the file damaged.
    for (const std::string& content : {recordBytes(0, 1, 1, 0, 0, 1, 0, 0, 0, 0, 0),
                                       recordBytes(-4, 1, 1, 0, 0, 1, 0, 0, 0, 0, 0), good + good}) {
        TMH_Files f;
        EXPECT_EQ(openWith(f, path, &content), "File is damaged or invalid: " + path);
    }
}

TEST(StoreFiles, FilesIdxPositionsAreChecked) {
    TempDir dir;
    const std::string path = dir.file("FILESIDX.DAT");
    TMH_FilesIdx x;
    x.open(path);
    // insert takes a position from 0 to count, and 0 prepends.
    x.insert(0, 10);
    x.insert(1, 30);
    x.insert(1, 20);
    x.insert(x.count(), 40);  // at count: appends
    EXPECT_EQ(x.values(), (std::vector<int32_t>{10, 20, 30, 40}));
    try {
        // One past count is out of range and throws, with the file path in the message.
        x.insert(x.count() + 1, 50);
        FAIL();
    } catch (const EMH_IndexOutOfRange& e) {
        EXPECT_EQ(std::string(e.what()), "Index error in file " + path + ". (damaged or invalid?)");
    }
    EXPECT_THROW(x.item(4), EMH_IndexOutOfRange);
    EXPECT_THROW(x.item(-1), EMH_IndexOutOfRange);
    EXPECT_THROW(x.insert(-1, 1), EMH_IndexOutOfRange);
    // The list now holds 30 twice: [30, 10, 20, 30, 40].
    x.insert(0, 30);
    x.remove(30);  // the last one goes
    EXPECT_EQ(x.values(), (std::vector<int32_t>{30, 10, 20, 40}));
    x.remove(99);
    x.flush();
    EXPECT_EQ(readFile(path), le32(30) + le32(10) + le32(20) + le32(40));
}

TEST(StoreFiles, FilesIdxSettlesQueuedChangesInKeyOrder) {
    TMH_FilesIdx x;
    std::set<int32_t> live = {5, 1, 9, 3, 7};
    // Key order: descending FID.
    x.setOrder([&](int32_t f) {
        TMH_SortKey k;
        k.fid = f;
        k.totalParts = -f;
        k.exists = live.count(f) != 0;
        return k;
    });
    x.replace({9, 7, 5});
    // addLater and removeLater only queue; values() applies the queue first, so 1 and 3 show up
    // and 7 is gone.
    x.addLater(1);
    x.addLater(3);
    x.removeLater(7);
    live.erase(7);
    EXPECT_EQ(x.values(), (std::vector<int32_t>{9, 5, 3, 1}));
    // Removed and re-added before the merge: kept once.
    x.removeLater(5);
    x.addLater(5);
    // Queued and removed again before the merge: gone.
    live.insert(8);
    x.addLater(8);
    x.removeLater(8);
    live.erase(8);
    EXPECT_EQ(x.values(), (std::vector<int32_t>{9, 5, 3, 1}));
    // A stored order that is wrong is sorted at the first merge.
    x.replace({1, 9, 3});
    live.insert(4);
    x.addLater(4);
    // After the merge sorts the out-of-order stored list, 4 lands between 9 and 3.
    EXPECT_EQ(x.values(), (std::vector<int32_t>{9, 4, 3, 1}));
}

TEST(StoreFiles, SubjectsFreeStaysSortedAndUnique) {
    TempDir dir;
    const std::string path = dir.file("SUBJECTSFREE.DAT");
    TMH_SubjectsFree s;
    s.open(path);
    // The duplicate is dropped and the list kept ascending, so 7, 2, 9, 2 writes 2, 7, 9.
    for (int32_t l : {7, 2, 9, 2}) s.add(l);
    s.flush();
    EXPECT_EQ(readFile(path), le32(2) + le32(7) + le32(9));
    s.add(7);  // already listed: only the changed flag
    EXPECT_TRUE(s.changed());
    EXPECT_EQ(s.count(), 3);
    int32_t last = 0;
    ASSERT_TRUE(s.last(last));
    EXPECT_EQ(last, 9);
    s.remove(9);
    s.remove(9);
    EXPECT_EQ(s.values(), (std::vector<int32_t>{2, 7}));
}

TEST(StoreFiles, TextStoresKeepOneEntryPerLine) {
    TempDir dir;
    const std::string path = dir.file("SUBJECTS.DAT");
    // CRLF, LF and a lone CR all end a line, and a last line without a terminator still counts,
    // giving four entries.
    writeFile(path, "one\r\ntwo\nthree\rfour");
    TMH_Subjects s;
    s.open(path);
    ASSERT_EQ(s.count(), 4);
    EXPECT_EQ(s.get(3), "four");
    EXPECT_EQ(s.get(4), "") << "out of range reads empty";
    EXPECT_EQ(s.get(-1), "");
    // Free text with line breaks and control characters stays one line; the
    // part marker stays.
    EXPECT_EQ(s.add("evil\r\nsubject\t\x01 (\x1f)"), 4);
    s.put(0, "x\ny");
    s.add("");
    s.flush();
    // Each CR, LF, tab and 0x01 became a space, so "\r\n" leaves two spaces, while 0x1f is kept.
    // Every entry is written with CRLF, the empty one too.
    EXPECT_EQ(readFile(path), "x y\r\ntwo\r\nthree\r\nfour\r\nevil  subject   (\x1f)\r\n\r\n");
    s.close();
    s.open(path);
    EXPECT_EQ(s.count(), 6);
    EXPECT_EQ(s.get(5), "");
}

TEST(StoreFiles, SendersAndNewsgroupsAreFoundWithoutRegardToCase) {
    TempDir dir;
    writeFile(dir.file("SENDERS.DAT"), "Poster <p@x>\r\nPOSTER <P@X>\r\n");
    TMH_Senders s;
    s.open(dir.file("SENDERS.DAT"));
    // Case is ignored; both stored lines match and the lower index, 0, is answered.
    EXPECT_EQ(s.indexOfOrAdd("poster <p@X>"), 0) << "the first of equal lines";
    EXPECT_EQ(s.indexOfOrAdd("other"), 2);
    EXPECT_EQ(s.indexOfOrAdd("OTHER"), 2);
    // The text is cleaned to "a  b" before the lookup, so the second call finds the stored entry
    // instead of adding another.
    EXPECT_EQ(s.indexOfOrAdd("a\r\nb"), 3);
    EXPECT_EQ(s.indexOfOrAdd("a\r\nb"), 3) << "looked up as it is stored";
    EXPECT_EQ(s.get(3), "a  b");
    EXPECT_EQ(s.count(), 4);

    TMH_Newsgroups ng;
    ng.open(dir.file("NG.DAT"));
    EXPECT_EQ(ng.indexOfOrAdd("alt.binaries.a"), 0);
    EXPECT_EQ(ng.indexOfOrAdd("ALT.binaries.A"), 0);
    ng.flush();
    EXPECT_EQ(readFile(dir.file("NG.DAT")), "alt.binaries.a\r\n");
    // A single group is held in memory only; the file stays as it was.
    ng.setSingle("alt.test");
    EXPECT_EQ(ng.lines(), (std::vector<std::string>{"alt.test"}));
    EXPECT_FALSE(ng.changed());
    ng.flush();
    EXPECT_EQ(readFile(dir.file("NG.DAT")), "alt.binaries.a\r\n");
}

TEST(StoreFiles, ClearThenFlushLeavesEveryFileEmptyAndCloseDeletesThem) {
    TempDir dir;
    TMH_FID fid;
    TMH_MinMax mm;
    TMH_Files files;
    TMH_FilesIdx idx;
    TMH_SubjectsFree sf;
    TMH_Subjects subj;
    std::vector<TMH_Store*> all = {&fid, &mm, &files, &idx, &sf, &subj};
    const std::vector<std::string> names = {"FID.DAT", "MINMAX.DAT", "FILES.DAT", "FILESIDX.DAT", "SUBJECTSFREE.DAT",
                                            "SUBJECTS.DAT"};
    for (size_t i = 0; i < all.size(); ++i) all[i]->open(dir.file(names[i]));
    fid.setValue(9);
    mm.setHighest(4);
    files.putNew(1, 0, 0, 1, 1, 0, 0, 0);
    idx.insert(0, 1);
    sf.add(3);
    subj.add("s");
    // All six stores hold content on disk before clear, so each truncation below is visible.
    for (TMH_Store* s : all) s->flush();
    for (const std::string& n : names) EXPECT_NE(readFile(dir.file(n)), "") << n;
    for (TMH_Store* s : all) {
        s->clear();
        EXPECT_TRUE(s->changed());
    }
    for (const std::string& n : names) EXPECT_EQ(readFile(dir.file(n)), "") << "clear truncates " << n;
    for (TMH_Store* s : all) s->flush();
    for (const std::string& n : names) EXPECT_EQ(readFile(dir.file(n)), "") << n;
    for (TMH_Store* s : all) s->close();
    EXPECT_TRUE(qor::test::listDir(dir.path()).empty());
}

TEST(StoreFiles, CloseNeverWrites) {
    TempDir dir;
    TMH_Subjects s;
    s.open(dir.file("SUBJECTS.DAT"));
    s.add("kept");
    s.flush();
    // "lost" is never flushed, and close drops it.
    s.add("lost");
    s.close();
    EXPECT_EQ(readFile(dir.file("SUBJECTS.DAT")), "kept\r\n");
}

TEST(StoreFiles, AFailedFlushLeavesThePreviousFileWhole) {
    TempDir dir;
    const std::string path = dir.file("SUBJECTS.DAT");
    TMH_Subjects s;
    s.open(path);
    s.add("first");
    s.flush();
    for (int i = 0; i < 1000; ++i) s.add("a long subject line that makes the file grow beyond the limit");
    {
        // While the limit is in force, writing the grown file fails with EFileError.
        qor::test::FileSizeLimit limit(4096);
        EXPECT_THROW(s.flush(), EFileError);
    }
    EXPECT_EQ(readFile(path), "first\r\n");
    EXPECT_EQ(qor::test::listDir(dir.path()), std::vector<std::string>{"SUBJECTS.DAT"}) << "no temporary file left";
    // changed stays true after the failure, so the next flush still writes the unsaved lines.
    EXPECT_TRUE(s.changed());
    s.flush();  // room again: the next flush writes everything
    EXPECT_EQ(s.count(), 1001);
    // "first\r\n" is 7 bytes, and each added line is 61 characters plus CRLF, 63 bytes, giving 7 +
    // 1000*63.
    EXPECT_EQ(readFile(path).size(), 7u + 1000 * 63);
}

// A unit is chosen once the value reaches 1000 of the smaller one, but the division is by 1024. So
// 1000 gives 0.98, shown as "1.0 KB", and 1e9 / 2^30 = 0.93 gives "0.9 GB". Values such as 999
// show as plain numbers.
TEST(SizeText, ThresholdsAreDecimalAndDivisorsBinary) {
    const struct {
        double v;
        const char* text;
    } cases[] = {
        {0, "0"},
        {999, "999"},
        {1000, "1.0 KB"},
        {999999, "976.6 KB"},
        {1e6, "1.0 MB"},
        {1048576, "1.0 MB"},
        {999999999, "953.7 MB"},
        {1e9, "0.9 GB"},
        {5e11, "465.7 GB"},
        {1e12, "0.9 TB"},
        {1099511627776.0 * 2500, "2,500.0 TB"},
    };
    for (const auto& c : cases) EXPECT_EQ(sizeText(c.v), c.text) << c.v;
    // Prints the given number of decimals, groups thousands with commas and keeps the minus sign.
    EXPECT_EQ(formatNumber(1234567.891, 2), "1,234,567.89");
    EXPECT_EQ(formatNumber(-1234, 0), "-1,234");
}
