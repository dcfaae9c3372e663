// The binding against the real library and real archives made by rar.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include "common/FileTools.h"
#include "support/RarFixture.h"
#include "support/TestSupport.h"
#include "unpacker/UnRAR.h"

namespace qor {
namespace {

using test::kFolder;
using test::makeRar;
using test::makeTree;
using test::readTree;
using test::TempDir;

// Covers plain names and UTF-8 names of two-, three- and four-byte characters, a name with quotes,
// an ampersand and spaces, a 300000-byte member two folders deep, an empty folder and an empty
// file.
std::map<std::string, std::string> standardTree() {
    return {
        {"hello.txt", "hello\n"},
        {"grüße.txt", "Grüße aus Köln\n"},
        {"日本語/ファイル.txt", "named in UTF-8\n"},
        {"emoji 😀.txt", "four bytes\n"},
        {"it's \"quoted\" & spaced.txt", "odd name\n"},
        {"sub/deep/data.bin", test::noiseBytes(300000, 1)},
        {"sub/empty/", ""},
        {"empty.txt", ""},
    };
}

// What readTree must find after extracting `files` (folders implied).
std::map<std::string, std::string> expectedTree(const std::map<std::string, std::string>& files) {
    std::map<std::string, std::string> out;
    for (const auto& [name, content] : files) {
        std::string n = name;
        const bool folder = !n.empty() && n.back() == '/';
        if (folder) n.pop_back();
        out[n] = folder ? kFolder : content;
        // A name ending in '/' becomes a folder entry without its slash, and every prefix before a
        // '/' is added as a folder. For example, "sub/deep/data.bin" also adds "sub" and
        // "sub/deep" as kFolder.
        for (size_t p = n.find('/'); p != std::string::npos; p = n.find('/', p + 1)) out[n.substr(0, p)] = kFolder;
    }
    return out;
}

std::vector<std::string> fileNames(const std::map<std::string, std::string>& files) {
    // Only file members, in the map's sorted order, so they can be compared with a sorted copy of
    // filenames.
    std::vector<std::string> out;
    for (const auto& [name, content] : files)
        if (name.back() != '/') out.push_back(name);
    return out;
}

class UnRARTest : public ::testing::Test {
protected:
    void SetUp() override { QOR_SKIP_WITHOUT_RAR(); }

    std::string src() const { return tmp.file("src"); }
    std::string out() const { return tmp.file("out"); }

    // Every event as one readable line; archive paths by file name only.
    void record(TUnRAR& u) {
        // For example "error 12 crc.rar broken.bin"; when no destination name is given, the line
        // ends after the archive's file name.
        u.onError = [this](TUnRAR&, int code, const std::string& source, const std::string& dest) {
            events.push_back("error " + std::to_string(code) + " " + extractFileName(source) +
                             (dest.empty() ? "" : " " + dest));
        };
        u.onRefused = [this](TUnRAR&, const std::string& name, const std::string& reason) {
            events.push_back("refused " + name + ": " + reason);
        };
        u.onExtracted = [this](TUnRAR&, const std::string& name, bool folder) {
            events.push_back("extracted " + name + (folder ? "/" : ""));
        };
        u.onVolChange = [this](TUnRAR&, const std::string& name, bool&) {
            events.push_back("volume " + extractFileName(name));
        };
        // Progress is kept apart from events, so tests that compare events exactly do not depend
        // on how often the library reports progress.
        u.onProgress = [this](TUnRAR&, const std::string& archive, const std::string& name, int64_t size,
                              int64_t maxSize, bool&) {
            progress.push_back({extractFileName(archive), name, size, maxSize});
        };
    }

    std::vector<std::string> eventsStartingWith(const std::string& prefix) const {
        std::vector<std::string> r;
        // rfind from position 0 matches the prefix only at the start of the event.
        for (const std::string& e : events)
            if (e.rfind(prefix, 0) == 0) r.push_back(e);
        return r;
    }

    struct Progress {
        std::string archive, name;
        int64_t size, maxSize;
    };

    TempDir tmp;
    std::vector<std::string> events;
    std::vector<Progress> progress;
};

TEST_F(UnRARTest, ExtractsEveryByteFoldersAndUtf8NamesOfOneArchive) {
    const auto files = standardTree();
    makeTree(src(), files);
    const std::string archive = tmp.file("one.rar");
    makeRar(archive, src());

    TUnRAR u;
    record(u);
    ASSERT_TRUE(u.extract(archive, out()));
    // failed and aborted are checked separately from extract's result, since later tests set them
    // independently.
    EXPECT_FALSE(u.failed);
    EXPECT_FALSE(u.aborted);
    EXPECT_EQ(readTree(out()), expectedTree(files));
    std::vector<std::string> names = u.filenames;
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, fileNames(files));  // folders are created but not listed
    EXPECT_EQ(eventsStartingWith("error"), std::vector<std::string>{});
    // The empty folder still gets an extracted event, marked with the trailing slash.
    EXPECT_NE(std::find(events.begin(), events.end(), "extracted sub/empty/"), events.end());
    EXPECT_TRUE(test::leftoverTempFiles(out()).empty());
}

TEST_F(UnRARTest, FolderFlagNotFileAttributesTellsFolders) {
    // Unix archives carry the mode in the attributes: 0664 has the bit a
    // Windows attribute uses for folders. Read-only stays read-only.
    makeTree(src(), {{"shared.txt", "group may write\n"}, {"readonly.txt", "keep\n"}});
    ::chmod(joinPath(src(), "shared.txt").c_str(), 0664);
    ::chmod(joinPath(src(), "readonly.txt").c_str(), 0444);
    const std::string archive = tmp.file("modes.rar");
    makeRar(archive, src());

    TUnRAR u;
    ASSERT_TRUE(u.extract(archive, out()));
    std::vector<std::string> names = u.filenames;
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"readonly.txt", "shared.txt"}));
    struct stat st {};
    ASSERT_EQ(::stat(joinPath(out(), "readonly.txt").c_str(), &st), 0);
    // Only the owner's write bit is checked: it must be off after extraction.
    EXPECT_EQ(st.st_mode & S_IWUSR, 0u);
}

// oldNaming selects the instantiation that renames the volumes, and label becomes the test name's
// suffix.
struct VolumeCase {
    const char* label;
    bool oldNaming;
};

class UnRARVolumeTest : public UnRARTest, public ::testing::WithParamInterface<VolumeCase> {
protected:
    // Makes set.partN.rar volumes (or renames them to set.rar, set.r00 ...)
    // and answers their paths in order.
    std::vector<std::string> makeSet(const std::map<std::string, std::string>& files) {
        makeTree(src(), files);
        const std::string dir = tmp.file("set");
        ensureDir(dir, 0755);
        // -m0 stores the data and -v100k cuts volumes of 100 KB, so the 300000-byte member spans
        // several volumes.
        makeRar(joinPath(dir, "set.rar"), src(), {"-m0", "-v100k"});
        std::vector<std::string> vols;
        // Volumes are collected by counting up from part1 until a number has no file.
        for (int i = 1;; ++i) {
            const std::string v = joinPath(dir, "set.part" + std::to_string(i) + ".rar");
            if (!fileExists(v)) break;
            vols.push_back(v);
        }
        if (GetParam().oldNaming) {
            for (size_t i = 0; i < vols.size(); ++i) {
                char ext[8];
                // The first volume keeps .rar, and volume i from 1 on becomes .r followed by i-1
                // in two digits; for example, the third becomes set.r01.
                std::snprintf(ext, sizeof ext, i == 0 ? ".rar" : ".r%02zu", i - 1);
                const std::string renamed = joinPath(dir, std::string("set") + ext);
                ::rename(vols[i].c_str(), renamed.c_str());
                vols[i] = renamed;
            }
        }
        return vols;
    }
};

TEST_P(UnRARVolumeTest, ExtractsTheWholeSetFromTheFirstVolume) {
    const auto files = standardTree();
    const std::vector<std::string> vols = makeSet(files);
    // At least three volumes, so the run must change volume more than once.
    ASSERT_GE(vols.size(), 3u);

    TUnRAR u;
    record(u);
    ASSERT_TRUE(u.extract(vols[0], out()));
    EXPECT_EQ(readTree(out()), expectedTree(files));
    std::vector<std::string> changes;
    // One volume event is expected for each volume after the first, in order.
    for (size_t i = 1; i < vols.size(); ++i) changes.push_back("volume " + extractFileName(vols[i]));
    EXPECT_EQ(eventsStartingWith("volume"), changes);
    // Progress names the volume being read and counts up to the member's size.
    int64_t last = 0;
    std::string lastArchive;
    for (const Progress& p : progress) {
        if (p.name != "sub/deep/data.bin") continue;
        // Sizes must rise strictly between reports for the member, and each report gives its full
        // size as the maximum.
        EXPECT_GT(p.size, last);
        EXPECT_EQ(p.maxSize, 300000);
        last = p.size;
        lastArchive = p.archive;
    }
    EXPECT_EQ(last, 300000);
    // The member's last report comes from a later volume than the first.
    EXPECT_NE(lastArchive, extractFileName(vols[0]));
}

TEST_P(UnRARVolumeTest, MissingVolumeCanBePointedToOrEndsTheRun) {
    const auto files = standardTree();
    const std::vector<std::string> vols = makeSet(files);
    ensureDir(tmp.file("elsewhere"), 0755);
    const std::string moved = joinPath(tmp.file("elsewhere"), extractFileName(vols[1]));
    // The second volume is moved to another folder, so it is not where the library looks for it.
    ASSERT_EQ(::rename(vols[1].c_str(), moved.c_str()), 0);

    {  // Without a handler the run stops, without an error event.
        TUnRAR u;
        record(u);
        // Without onVolFind the run returns false with aborted set, and no partial data.bin or
        // temporary file is left.
        EXPECT_FALSE(u.extract(vols[0], tmp.file("a")));
        EXPECT_TRUE(u.aborted);
        EXPECT_EQ(eventsStartingWith("error"), std::vector<std::string>{});
        EXPECT_FALSE(fileExists(joinPath(tmp.file("a"), "sub/deep/data.bin")));
        EXPECT_TRUE(test::leftoverTempFiles(tmp.file("a")).empty());
    }
    {  // The user cancels.
        TUnRAR u;
        record(u);
        std::vector<std::string> asked;
        u.onVolFind = [&](TUnRAR&, std::string& name, bool& cont) {
            asked.push_back(name);
            // Setting cont to false answers the question with a cancel.
            cont = false;
        };
        EXPECT_FALSE(u.extract(vols[0], tmp.file("b")));
        EXPECT_TRUE(u.aborted);
        ASSERT_EQ(asked.size(), 1u);
        if (!GetParam().oldNaming) {
            EXPECT_EQ(asked[0], vols[1]);
        }
        EXPECT_EQ(eventsStartingWith("error"), std::vector<std::string>{});
        EXPECT_TRUE(test::leftoverTempFiles(tmp.file("b")).empty());
    }
    {  // The user points to the volume in the other folder; the library
       // looks for the next one beside it, and is pointed back.
        events.clear();
        TUnRAR u;
        record(u);
        std::vector<std::string> asked;
        u.onVolFind = [&](TUnRAR&, std::string& name, bool& cont) {
            asked.push_back(name);
            // The first question is answered with the moved volume, and later ones are sent back
            // to the set's folder under the asked file name. cont turns false after ten questions,
            // so the run cannot keep asking.
            name = asked.size() == 1 ? moved : joinPath(extractFileDir(vols[0]), extractFileName(name));
            cont = asked.size() < 10;
        };
        ASSERT_TRUE(u.extract(vols[0], tmp.file("c")));
        EXPECT_EQ(readTree(tmp.file("c")), expectedTree(files));
        // RAR 5 volumes always count the new way, so for renamed old-style
        // names the library's first guess is its own.
        ASSERT_EQ(asked.size(), 2u);
        if (!GetParam().oldNaming) {
            EXPECT_EQ(asked[0], vols[1]);
        }
        // The second question is asked beside the moved volume, for the third volume's name.
        EXPECT_EQ(asked[1], joinPath(extractFileDir(moved), extractFileName(vols[2])));
    }
}

// Each test of the suite runs once with partN names and once with .rar/.rNN names, named new and
// old after their labels.
INSTANTIATE_TEST_SUITE_P(Naming, UnRARVolumeTest,
                         ::testing::Values(VolumeCase{"new", false}, VolumeCase{"old", true}),
                         [](const auto& info) { return std::string(info.param.label); });

// answer is what the handler replies, ok is extract's expected result, and aborted is the flag the
// component must report.
struct PasswordCase {
    const char* label;
    const char* rarSwitch;  // -p or -hp
    std::string archivePassword;
    std::string answer;
    bool ok;
    std::vector<std::string> errors;  // besides "error" events: the refusal
    bool aborted;
};

class UnRARPasswordTest : public UnRARTest, public ::testing::WithParamInterface<PasswordCase> {};

TEST_P(UnRARPasswordTest, AnswersThePasswordQuestion) {
    const PasswordCase& c = GetParam();
    const std::map<std::string, std::string> files{{"secret.txt", "the secret\n"}, {"dir/more.bin", test::noiseBytes(5000, 2)}};
    makeTree(src(), files);
    const std::string archive = tmp.file("enc.rar");
    // The switch and the password form one argument, for example -psecret.
    makeRar(archive, src(), {c.rarSwitch + c.archivePassword});

    TUnRAR u;
    record(u);
    std::vector<int> maxLens;
    // The handler is given an empty string to fill and a length limit. An empty answer ends the
    // run as aborted, as in files_none and headers_none.
    u.onPasswordNeeded = [&](TUnRAR&, std::string& password, int maxLen) {
        EXPECT_TRUE(password.empty());
        maxLens.push_back(maxLen);
        password = c.answer;
    };
    EXPECT_EQ(u.extract(archive, out()), c.ok);
    EXPECT_EQ(u.aborted, c.aborted);
    ASSERT_FALSE(maxLens.empty());
    // The first question offers 511 characters; longest_accepted uses exactly that many, and
    // too_long uses one more.
    EXPECT_EQ(maxLens[0], 511);
    std::vector<std::string> problems = eventsStartingWith("error");
    for (const std::string& r : eventsStartingWith("refused")) problems.push_back(r);
    EXPECT_EQ(problems, c.errors);
    if (c.ok) {
        EXPECT_EQ(readTree(out()), expectedTree(files));
    } else {
        EXPECT_FALSE(fileExists(joinPath(out(), "secret.txt")));
        EXPECT_FALSE(fileExists(joinPath(out(), "dir/more.bin")));
    }
    EXPECT_TRUE(test::leftoverTempFiles(out()).empty());
}

const std::string kLongest(511, 'k');

// With -p each member fails with code 24 on its own; with -hp the archive cannot be opened, so one
// error comes with no member. A 512-character answer is refused, with an empty name, and the run
// aborts.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnRARPasswordTest,
    ::testing::Values(
        PasswordCase{"files_right", "-p", "secret", "secret", true, {}, false},
        PasswordCase{"headers_right", "-hp", "secret", "secret", true, {}, false},
        PasswordCase{"utf8_right", "-p", "pässwörd€😀", "pässwörd€😀", true, {}, false},
        PasswordCase{"longest_accepted", "-p", kLongest, kLongest, true, {}, false},
        PasswordCase{"files_wrong", "-p", "secret", "wrong", false,
                     {"error 24 enc.rar dir/more.bin", "error 24 enc.rar secret.txt"}, false},
        PasswordCase{"headers_wrong", "-hp", "secret", "wrong", false, {"error 24 enc.rar"}, false},
        PasswordCase{"files_none", "-p", "secret", "", false, {}, true},
        PasswordCase{"headers_none", "-hp", "secret", "", false, {}, true},
        PasswordCase{"too_long", "-p", "secret", std::string(512, 'k'), false,
                     {"refused : password longer than 511 characters"}, true}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(UnRARTest, CrcErrorLeavesNoFileThatLooksCompleteAndTheRestGoesOn) {
    const std::string data = test::noiseBytes(200000, 3);
    makeTree(src(), {{"a.txt", "first\n"}, {"broken.bin", data}, {"z.txt", "last\n"}});
    const std::string archive = tmp.file("crc.rar");
    makeRar(archive, src(), {"-m0"});
    // The 64 bytes from offset 100000 of broken.bin's stored data are the ones aimed at.
    test::flipByteAt(archive, data.substr(100000, 64));

    TUnRAR u;
    record(u);
    EXPECT_FALSE(u.extract(archive, out()));
    EXPECT_TRUE(u.failed);
    EXPECT_FALSE(u.aborted);
    // Only the damaged member fails with 12: a.txt and z.txt on either side are extracted, and
    // broken.bin leaves no file.
    EXPECT_EQ(eventsStartingWith("error"), std::vector<std::string>{"error 12 crc.rar broken.bin"});
    EXPECT_EQ(readTree(out()), (std::map<std::string, std::string>{{"a.txt", "first\n"}, {"z.txt", "last\n"}}));
    std::vector<std::string> names = u.filenames;
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "z.txt"}));
}

TEST_F(UnRARTest, DamagedOrUnreadableArchivesEndWithTheirCodes) {
    const std::string data = test::noiseBytes(100000, 6);
    makeTree(src(), {{"first.txt", "one\n"}, {"second.bin", data}});
    const std::string good = tmp.file("good.rar");
    makeRar(good, src(), {"-m0", "-qo-"});  // no second copy of the headers
    const std::string bytes = test::readFile(good);

    const struct {
        const char* label;
        std::string content;  // of damaged.rar; empty: no such file
        std::vector<std::string> events;
    } cases[] = {
        // A header whose CRC no longer fits its bytes.
        {"header", [&] {
             std::string b = bytes;
             // Changing one letter of the stored name breaks that header's CRC. The library still
             // extracts the member as Second.bin, then reports code 12 for the archive.
             b[b.find("second.bin")] = 'S';
             return b;
         }(),
         {"extracted first.txt", "extracted Second.bin", "error 12 damaged.rar"}},
        // The end of the archive is missing, in the middle of a member's data.
        {"truncated", bytes.substr(0, bytes.find(data.substr(50000, 64))),
         {"extracted first.txt", "error 12 damaged.rar second.bin"}},
        {"no archive", "this is no archive at all", {"error 13 damaged.rar"}},
        {"missing", "", {"error 15 damaged.rar"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        events.clear();
        const std::string archive = tmp.file("damaged.rar");
        // The file is removed first, so a case with no content finds no archive at all (code 15).
        removeFile(archive);
        if (!c.content.empty()) test::writeFile(archive, c.content);
        const std::string dest = joinPath(out(), c.label);
        TUnRAR u;
        record(u);
        EXPECT_FALSE(u.extract(archive, dest));
        EXPECT_TRUE(u.failed);
        EXPECT_EQ(events, c.events);
        EXPECT_TRUE(test::leftoverTempFiles(dest).empty());
        // In every case second.bin is absent from the destination, whether the run stopped before
        // it or failed inside it.
        EXPECT_FALSE(fileExists(joinPath(dest, "second.bin")));
    }
}

struct RefusalCase {
    const char* label;
    std::string reason;
};

TEST_F(UnRARTest, UnsafeMemberNamesAreRefusedAndTheRestGoesOn) {
    // rar never stores such names; the archive is patched after the fact.
    const std::string outside = tmp.file("outside");
    ensureDir(outside, 0755);
    const std::string absName = joinPath(outside, "abs.txt");
    // absStandIn has exactly absName's length: the q's replace all of absName but its last eight
    // characters, "/abs.txt". The stored name can then be patched to absName without changing its
    // size.
    const std::string absStandIn = std::string(absName.size() - 8, 'q') + "/abs.txt";
    makeTree(src(), {{"aa/evil.txt", "dotdot\n"}, {absStandIn, "absolute\n"}, {"good.txt", "good\n"}});
    const std::string archive = tmp.file("evil.rar");
    makeRar(archive, src());
    test::patchRar5Header(archive, "aa/evil.txt", "../evil.txt");
    test::patchRar5Header(archive, absStandIn, absName);

    // The destination is two levels below the temporary folder, so ../evil.txt would land in deep,
    // where the test looks.
    const std::string dest = joinPath(tmp.file("deep"), "out");
    TUnRAR u;
    record(u);
    EXPECT_FALSE(u.extract(archive, dest));
    EXPECT_TRUE(u.failed);
    EXPECT_FALSE(u.aborted);
    std::vector<std::string> refused = eventsStartingWith("refused");
    std::sort(refused.begin(), refused.end());
    EXPECT_EQ(refused, (std::vector<std::string>{"refused ../evil.txt: name with \"..\"",
                                                 "refused " + absName + ": absolute name"}));
    EXPECT_FALSE(fileExists(joinPath(tmp.file("deep"), "evil.txt")));
    EXPECT_TRUE(test::listDir(outside).empty());
    EXPECT_EQ(test::readFile(joinPath(dest, "good.txt")), "good\n");
    // filenames lists only the member that was written.
    EXPECT_EQ(u.filenames, std::vector<std::string>{"good.txt"});
}

TEST_F(UnRARTest, NothingIsWrittenThroughALinkOutsideOrOverAnExistingFile) {
    makeTree(src(), {{"link/x.txt", "through the link\n"},
                     {"mine.txt", "from the archive\n"},
                     {"blocked/y.txt", "under a file\n"},
                     {"inside/z.txt", "through a link that stays inside\n"},
                     {"good.txt", "good\n"}});
    const std::string archive = tmp.file("links.rar");
    makeRar(archive, src());

    const std::string outside = tmp.file("outside");
    ensureDir(outside, 0755);
    ensureDir(joinPath(out(), "real"), 0755);
    // In the destination: a link to a folder outside, a link to a folder inside, a user file with
    // a member's name, and a plain file where the archive has a folder.
    ASSERT_EQ(::symlink(outside.c_str(), joinPath(out(), "link").c_str()), 0);
    ASSERT_EQ(::symlink("real", joinPath(out(), "inside").c_str()), 0);
    test::writeFile(joinPath(out(), "mine.txt"), "the user's own\n");
    test::writeFile(joinPath(out(), "blocked"), "a file, not a folder\n");

    TUnRAR u;
    record(u);
    EXPECT_FALSE(u.extract(archive, out()));
    std::vector<std::string> refused = eventsStartingWith("refused");
    std::sort(refused.begin(), refused.end());
    // A folder member and each file under it are refused separately, one line each.
    EXPECT_EQ(refused, (std::vector<std::string>{
                           "refused blocked/y.txt: a file is in the way of the folder \"" + joinPath(out(), "blocked") + "\"",
                           "refused blocked: a file is in the way of the folder",
                           "refused inside/z.txt: path through a symbolic link",
                           "refused inside: a symbolic link is in the way of the folder",
                           "refused link/x.txt: path through a symbolic link outside the destination",
                           "refused link: a symbolic link is in the way of the folder",
                           "refused mine.txt: file exists, not overwritten",
                       }));
    // Nothing was written through the outward link.
    EXPECT_TRUE(test::listDir(outside).empty());
    // The user's files and links are as they were.
    const auto tree = readTree(out());
    EXPECT_EQ(tree, (std::map<std::string, std::string>{{"blocked", "a file, not a folder\n"},
                                                        {"good.txt", "good\n"},
                                                        {"inside", "-> real"},
                                                        {"link", "-> " + outside},
                                                        {"mine.txt", "the user's own\n"},
                                                        {"real", kFolder}}));
}

TEST_F(UnRARTest, LinkMembersMustStayInsideTheDestination) {
    makeTree(src(), {{"sub/file.txt", "target\n"}});
    // Two relative links that resolve inside (sub/up goes back into sub), one absolute link and
    // one that climbs out of the tree. -ol stores them as links.
    ASSERT_EQ(::symlink("sub/file.txt", joinPath(src(), "ok").c_str()), 0);
    ASSERT_EQ(::symlink("../sub", joinPath(src(), "sub/up").c_str()), 0);
    ASSERT_EQ(::symlink("/etc/passwd", joinPath(src(), "abs").c_str()), 0);
    ASSERT_EQ(::symlink("../../outside", joinPath(src(), "esc").c_str()), 0);
    const std::string archive = tmp.file("symlinks.rar");
    makeRar(archive, src(), {"-ol"});

    TUnRAR u;
    record(u);
    // The refusals make extract return false, while the two inward links are still created.
    EXPECT_FALSE(u.extract(archive, out()));
    std::vector<std::string> refused = eventsStartingWith("refused");
    std::sort(refused.begin(), refused.end());
    EXPECT_EQ(refused, (std::vector<std::string>{"refused abs: link to an absolute path",
                                                 "refused esc: link target outside the destination"}));
    const auto tree = readTree(out());
    EXPECT_EQ(tree.at("ok"), "-> sub/file.txt");
    EXPECT_EQ(tree.at("sub/up"), "-> ../sub");
    EXPECT_EQ(tree.count("abs"), 0u);
    EXPECT_EQ(tree.count("esc"), 0u);
}

TEST_F(UnRARTest, CancelFromProgressStopsAndRemovesThePartialFile) {
    makeTree(src(), {{"big.bin", test::noiseBytes(3000000, 4)}});
    const std::string archive = tmp.file("big.rar");
    makeRar(archive, src(), {"-m0"});

    TUnRAR u;
    record(u);
    // Answering false at the first progress report stops the run. No event is recorded, and the
    // partial big.bin is removed.
    u.onProgress = [](TUnRAR&, const std::string&, const std::string&, int64_t, int64_t, bool& cont) { cont = false; };
    EXPECT_FALSE(u.extract(archive, out()));
    EXPECT_TRUE(u.aborted);
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(readTree(out()).empty());
}

TEST_F(UnRARTest, AHandlerThatThrowsDoesNotUnwindThroughTheLibrary) {
    makeTree(src(), {{"big.bin", test::noiseBytes(3000000, 5)}});
    const std::string archive = tmp.file("big.rar");
    makeRar(archive, src(), {"-m0"});

    TUnRAR u;
    u.onProgress = [](TUnRAR&, const std::string&, const std::string&, int64_t, int64_t, bool&) {
        throw std::runtime_error("handler failed");
    };
    // The caller of extract sees the handler's own exception type, and no output is left behind.
    EXPECT_THROW(u.extract(archive, out()), std::runtime_error);
    EXPECT_TRUE(readTree(out()).empty());
    // The component is usable again afterwards.
    u.onProgress = nullptr;
    EXPECT_TRUE(u.extract(archive, tmp.file("again")));
}

TEST(UnRARLibraryTest, MissingOrIncompleteLibraryNamesThePackage) {
    TempDir tmp;
    const std::pair<const char*, const char*> cases[] = {
        {"libqor-no-such-unrar.so.5", "\"libqor-no-such-unrar.so.5\" cannot be loaded"},
        {"libm.so.6", "lacks the entry point \"RAROpenArchive\""},  // loads, but is no UnRAR
    };
    for (const auto& [library, why] : cases) {
        // TUnRAR takes the name of the library to load. extract reports a load failure as
        // EUnRARLoadError, whose message also names the package to install.
        TUnRAR u(library);
        try {
            u.extract(tmp.file("x.rar"), tmp.file("out"));
            ADD_FAILURE() << library << ": no exception";
        } catch (const EUnRARLoadError& e) {
            EXPECT_NE(std::string(e.what()).find(why), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("Install the package libunrar5."), std::string::npos) << e.what();
        }
    }
}

TEST(UnRARErrorTextTest, EveryCodeHasItsText) {
    const std::pair<int, const char*> cases[] = {
        {10, "end of archive reached"},
        {11, "not enough memory available"},
        {12, "bad archive data (damaged/incomplete?)"},
        {13, "bad archive file"},
        {14, "unknown format"},
        {15, "file open error"},
        {16, "file create error (disk full?)"},
        {17, "file close error (disk full?)"},
        {18, "file read error"},
        {19, "file write error (disk full?)"},
        {20, "buffer too small"},
        {21, "unknown error"},
        {24, "wrong password"},
        {0, "unknown error"},
        {-1, "unknown error"},
    };
    // 0 and -1 have no text of their own and give "unknown error", the same as code 21.
    for (const auto& [code, text] : cases) EXPECT_EQ(unrarErrorText(code), text) << code;
}

}  // namespace
}  // namespace qor
