/*
 * Tests TServerDefs, a list of server definitions whose names match regardless of case. The tests
 * cover default values, a round trip through an INI-like file with scrambled logins, and how a
 * damaged file is read and copied aside. They also cover the login scrambling helpers and the name
 * and field checks shared by the editors and the CLI. Files live in a fresh TempDir, and
 * SeededRandom makes each scrambled save repeatable.
 */
#include <gtest/gtest.h>
#include <functional>
#include <set>
#include <sys/stat.h>

#include "servers/ServerDefs.h"
#include "support/TestSupport.h"

using namespace qor;
using qor::test::TempDir;

// A new definition starts from fixed defaults, e.g. port 119, 4 connections, a time limit of 3 and
// 2 retries.
TEST(ServerDefs, ResetValuesAndAdd) {
    TServerDefs defs;
    TServerDef& a = defs.add("News1");
    EXPECT_EQ(a.port, 119);
    EXPECT_EQ(a.maxConnections, 4);
    EXPECT_EQ(a.timeout, 3);
    EXPECT_EQ(a.timeoutRetries, 2);
    EXPECT_TRUE(a.isSearchServer);
    EXPECT_TRUE(a.xpatSupported);
    EXPECT_TRUE(a.compress);
    EXPECT_FALSE(a.secure);
    // Adding a name that differs only in case returns the existing entry instead of a second one.
    EXPECT_EQ(&defs.add("NEWS1"), &a);  // existing name in any case
    EXPECT_EQ(defs.count(), 1u);
    defs.add("b");
    // Names come back in the order added and keep the spelling used when first added.
    EXPECT_EQ(defs.getNames(), (std::vector<std::string>{"News1", "b"}));
    // Removal matches regardless of case, and the remaining entry moves down to index 0.
    defs.remove("news1");
    EXPECT_EQ(defs.indexOf("b"), 0);
}

TEST(ServerDefs, FileRoundTripIsPrivateAndScrambled) {
    TempDir dir;
    TServerDefs defs;
    TServerDef& d = defs.add("news1");
    d.host = "news.example.net";
    d.port = 563;
    d.secure = true;
    d.userName = "user";
    // At 41 characters the password is longer than the padding, so the scrambled form must carry
    // more than the padded width.
    d.password = std::string(40, 'p') + "!";  // longer than the padding
    d.maxConnections = 8;
    d.pinSHA256 = "ab12";
    TServerDef& e = defs.add("news2");
    e.host = "second.example.net";
    e.allowUntrusted = true;
    e.isSearchServer = false;
    e.compress = false;
    e.pipelineDepth = 1;
    SeededRandom random(7);
    defs.saveToFile(dir.file("sub/servers.dat"), random);
    struct stat st {};
    ASSERT_EQ(::stat(dir.file("sub/servers.dat").c_str(), &st), 0);
    // Only the owner may read or write the saved file.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string text = qor::test::readFile(dir.file("sub/servers.dat"));
    // Neither the user name nor any run of the password appears in plain text.
    EXPECT_EQ(text.find("user"), std::string::npos);
    EXPECT_EQ(text.find("pppp"), std::string::npos);
    // Lines end in CRLF, and a section opens with its name, Host and Port, followed by the
    // scrambled login keys.
    EXPECT_EQ(text.rfind("[news1]\r\nHost=news.example.net\r\nPort=563\r\nL1=", 0), 0u);

    TServerDefs back;
    back.loadFromFile(dir.file("sub/servers.dat"));
    ASSERT_EQ(back.count(), 2u);
    const TServerDef& b = back.item(0);
    EXPECT_EQ(b.host, "news.example.net");
    EXPECT_EQ(b.port, 563);
    EXPECT_TRUE(b.secure);
    EXPECT_EQ(b.userName, "user");
    EXPECT_EQ(b.password, d.password);
    EXPECT_EQ(b.maxConnections, 8);
    EXPECT_EQ(b.pinSHA256, "ab12");
    EXPECT_FALSE(b.allowUntrusted);
    EXPECT_TRUE(back.item(1).allowUntrusted);
    EXPECT_FALSE(back.item(1).isSearchServer);
    EXPECT_TRUE(b.compress);
    EXPECT_FALSE(back.item(1).compress);
    EXPECT_NE(text.find("\r\nCompress=0\r\n"), std::string::npos);
    // pipelineDepth was never set for news1, so the default of 2 was saved and read back.
    EXPECT_EQ(b.pipelineDepth, 2);
    EXPECT_EQ(back.item(1).pipelineDepth, 1);
}

TEST(ServerDefs, ReadingDefaultsAndMerging) {
    TempDir dir;
    qor::test::writeFile(dir.file("servers.dat"),
                         "[a]\nHost=h\nTimeout=5\nTimeoutRetries=many\n"
                         "[A]\nHost=second\n"
                         "[c]\nHost=c\nSecure=x\nIsSearchServer=0\nCompress=x\nPipelining=99\n");
    TServerDefs defs;
    // A second section with the same name, in another case, marks the load Unreadable, but reading
    // goes on.
    EXPECT_EQ(defs.loadFromFile(dir.file("servers.dat")).status, LoadStatus::Unreadable);  // a name twice
    // [a] and [A] merge into one entry, which with [c] makes two.
    ASSERT_EQ(defs.count(), 2u);
    // A missing key takes its default, and so does an unreadable value like "many".
    EXPECT_EQ(defs.item(0).port, 119);           // missing key
    EXPECT_EQ(defs.item(0).timeoutRetries, 2);   // unreadable value
    EXPECT_EQ(defs.item(0).timeout, 5);          // kept as read
    EXPECT_EQ(defs.item(0).host, "second");      // same name: later keys win
    EXPECT_FALSE(defs.item(1).secure);
    EXPECT_FALSE(defs.item(1).isSearchServer);
    EXPECT_TRUE(defs.item(0).compress) << "a file from before the key: on";
    EXPECT_TRUE(defs.item(1).compress) << "an unreadable value: on";
    EXPECT_EQ(defs.item(0).pipelineDepth, 2) << "a file from before the key: the default depth";
    // Pipelining=99 is out of range and falls back to the default depth of 2.
    EXPECT_EQ(defs.item(1).pipelineDepth, 2) << "a depth out of range: the default";
    // A missing file empties the list, so a load replaces earlier contents rather than adding to
    // them.
    EXPECT_EQ(defs.loadFromFile(dir.file("none")).status, LoadStatus::Missing);
    EXPECT_EQ(defs.count(), 0u);
}

// Each damaged file still yields what precedes or survives the damage and is reported Unreadable.
// Its text is copied byte for byte to path + ".bad", while the file itself is left unchanged.
TEST(ServerDefs, DamagedFileKeepsWhatCanBeReadAndABadCopy) {
    const std::string good = "[good]\r\nHost=g.example\r\nPort=563\r\n";
    struct Case {
        std::string text;
        std::vector<std::string> names;  // what is read
        const char* problem;
    } cases[] = {
        {good + "garbage line\r\n", {"good"}, "line 4: neither a section nor key=value"},
        {"Host=stray\r\n" + good, {"good"}, "line 1: a key outside any section"},
        {good + "[broken\r\nHost=b\r\n", {"good"}, "line 4: a section name without its closing bracket"},
        {good + "[nohost]\r\nPort=119\r\n", {"good"}, "server \"nohost\" has no Host"},
        {good + "[emptyhost]\r\nHost=\r\n", {"good"}, "server \"emptyhost\" has no Host"},
        {good + "[a/b]\r\nHost=h\r\n", {"good"}, "server \"a/b\": Please do not enter special characters"},
        {good + "; a comment\r\n\r\n# another\r\n", {"good"}, nullptr},
        {good + "[x]y]\r\nHost=h\r\n", {"good", "x"}, "line 4: text after the section name's closing bracket"},
        {good + "[GOOD]\r\nPort=119\r\n", {"good"}, "line 4: section \"GOOD\" a second time"},
        {std::string("\x7f" "ELF\x02\x01\x01\0\0\n\x03\0>\0", 14), {}, "neither a section nor key=value"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const std::string path = dir.file("servers.dat");
        qor::test::writeFile(path, c.text);
        TServerDefs defs;
        const LoadResult r = defs.loadFromFile(path);
        EXPECT_EQ(defs.getNames(), c.names) << c.text;
        EXPECT_EQ(qor::test::readFile(path), c.text) << "the file itself is left as it is";
        if (!c.problem) {
            EXPECT_TRUE(r.ok()) << r.message;
            // A readable file, comments and blank lines included, leaves no .bad copy.
            EXPECT_FALSE(fileExists(path + ".bad"));
            continue;
        }
        EXPECT_EQ(r.status, LoadStatus::Unreadable) << c.text;
        EXPECT_NE(r.message.find("\"" + path + "\" is damaged"), std::string::npos) << r.message;
        EXPECT_NE(r.message.find(c.problem), std::string::npos) << r.message;
        EXPECT_NE(r.message.find("kept as \"" + path + ".bad\""), std::string::npos) << r.message;
        EXPECT_EQ(qor::test::readFile(path + ".bad"), c.text);
    }
}

TEST(ServerDefs, LoginsComeBackExactly) {
    TempDir dir;
    // Leading, trailing and all-blank values, the empty string, a tab and lengths on either side
    // of the padding must all survive a save and load unchanged.
    const std::string texts[] = {" pw ", "pw  ", "  ", std::string(39, 'x') + " ", "", "\tx", std::string(33, 'k')};
    for (const std::string& text : texts) {
        TServerDefs defs;
        TServerDef& d = defs.add("s");
        d.host = "h";
        d.userName = text;
        d.password = text;
        SeededRandom random(3);
        defs.saveToFile(dir.file("servers.dat"), random);
        TServerDefs back;
        ASSERT_TRUE(back.loadFromFile(dir.file("servers.dat")).ok());
        ASSERT_EQ(back.count(), 1u);
        EXPECT_EQ(back.item(0).userName, text);
        EXPECT_EQ(back.item(0).password, text);
    }
    // Values written by earlier versions, padded with blanks: read trimmed, as they always were.
    const struct {
        const char* stored;
        const char* text;
    } old[] = {
        {"6BF43E969696969696969696969696969696969696969696969696969696969696K", "pw"},
        {"21E685A46996969696969696969696969696969696969696969696969696969696Q", "pw"},
        {"6D2D96969696969696969696969696969696969696969696969696969696969696M", ""},
        {"22FC31CECECECECECECECECECECECECECECECECECECECECECECECECECECECECECECECECECECECE96Z",
         "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"},
    };
    // Stored values in the older format unscramble with their padding blanks removed.
    for (const auto& o : old) EXPECT_EQ(unscrambleLogin(o.stored), o.text) << o.stored;
}

TEST(ServerDefs, ALoginThatCannotBeSentIsDamage) {
    TempDir dir;
    SeededRandom random(5);
    const std::string path = dir.file("servers.dat");
    // scrambleLogin accepts the CR LF, so the line break is only caught when the file is loaded.
    qor::test::writeFile(path, "[s]\r\nHost=h\r\nL1=" + scrambleLogin("user\r\nQUIT", random) + "\r\nL2=" +
                                   scrambleLogin("pw", random) + "\r\n");
    TServerDefs defs;
    const LoadResult r = defs.loadFromFile(path);
    EXPECT_EQ(r.status, LoadStatus::Unreadable);
    EXPECT_NE(r.message.find("server \"s\" has a login that cannot be read"), std::string::npos) << r.message;
    ASSERT_EQ(defs.count(), 1u);
    // Both login fields are cleared, not only the user name that held the line break.
    EXPECT_EQ(defs.item(0).userName, "");
    EXPECT_EQ(defs.item(0).password, "");
}

TEST(ServerDefs, ScramblingIsRandomButReversible) {
    SeededRandom random(1);
    struct Case {
        std::string text;
        std::string back;
    } cases[] = {
        {"", ""},
        {"secret", "secret"},
        {"trailing   ", "trailing   "},
        {"  lead", "  lead"},
        {std::string(50, 'K'), std::string(50, 'K')},
        {"\xe4\xf6\xfc", "\xe4\xf6\xfc"},
    };
    for (const Case& c : cases) {
        const std::string s = scrambleLogin(c.text, random);
        // Every scrambled form is at least 67 characters long, whatever the length of the text,
        // the empty text included.
        EXPECT_GE(s.size(), 67u);
        EXPECT_EQ(unscrambleLogin(s), c.back) << c.text;
    }
    std::set<std::string> seen;
    // Scrambling the same text 20 times must give at least two different results, since each call
    // draws from random.
    for (int i = 0; i < 20; ++i) seen.insert(scrambleLogin("same", random));
    EXPECT_GT(seen.size(), 1u);
    // A too-short or malformed value unscrambles to an empty string rather than failing.
    EXPECT_EQ(unscrambleLogin("AB"), "");
    EXPECT_EQ(unscrambleLogin("zzzzK"), "");
}

TEST(ServerDefs, NameChecks) {
    TServerDefs defs;
    defs.add("news1");
    EXPECT_EQ(checkServerName("", defs), "Field is required");
    // The duplicate check ignores case, as add does.
    EXPECT_EQ(checkServerName("NEWS1", defs), "Server name already exists");
    struct Case {
        std::string name;
        const char* problem;
    } refused[] = {
        {"a/b", "special characters"},
        {"..", "special characters"},
        {"tab\tin", "special characters"},
        {"a]b", "A server name cannot hold \"]\""},
        {"end]", "A server name cannot hold \"]\""},
        {" lead", "A server name cannot begin or end with a blank"},
        {"trail ", "A server name cannot begin or end with a blank"},
        {std::string(256, 'n'), "A server name can be at most 255 bytes long"},
    };
    // Messages are matched by substring, so only the distinguishing part is given for each case.
    for (const Case& c : refused) EXPECT_NE(checkServerName(c.name, defs).find(c.problem), std::string::npos) << c.name;
}

// Names beginning with "[", "=", ";" or "#", or holding "=", runs of blanks, non-ASCII bytes or
// exactly 255 bytes, pass checkServerName and must come back from the file under the same names.
TEST(ServerDefs, EveryAcceptedNameComesBackFromTheFile) {
    const std::string names[] = {"My server", "[x", "a[b", "x=y", ";semi", "#hash", "a  b", "Grüße", "a.b",
                                 "=[x", std::string(255, 'n')};
    TempDir dir;
    TServerDefs defs;
    for (const std::string& n : names) {
        ASSERT_EQ(checkServerName(n, defs), "") << n;
        defs.add(n).host = "h";
    }
    // Saved without a random source, unlike the other round trips.
    defs.saveToFile(dir.file("servers.dat"));
    TServerDefs back;
    const LoadResult r = back.loadFromFile(dir.file("servers.dat"));
    EXPECT_TRUE(r.ok()) << r.message;
    EXPECT_EQ(back.getNames(), defs.getNames());
}

TEST(ServerDefs, FieldChecksTheEditorsShare) {
    // Starts from a default definition with a valid host, applies one change and returns
    // checkServerFields' message, where an empty message means accepted.
    const auto with = [](const std::function<void(TServerDef&)>& change) {
        TServerDef d;
        d.host = "news.example.net";
        change(d);
        return checkServerFields(d);
    };
    EXPECT_EQ(with([](TServerDef&) {}), "");
    // A TLS definition with a 64-character pin is accepted.
    EXPECT_EQ(with([](TServerDef& d) {
                  d.secure = true;
                  d.pinSHA256 = std::string(64, 'a');
              }),
              "");
    struct Case {
        std::function<void(TServerDef&)> change;
        const char* problem;
    } cases[] = {
        {[](TServerDef& d) { d.host = " "; }, "The host is required"},
        {[](TServerDef& d) { d.host = "a b"; }, "Bad host name"},
        {[](TServerDef& d) { d.port = 0; }, "The port must be a whole number from 1 to 65535"},
        {[](TServerDef& d) { d.port = 65536; }, "The port must be"},
        {[](TServerDef& d) { d.userName = std::string("a\0b", 3); }, "A user name cannot hold"},
        {[](TServerDef& d) { d.password = "pw\r\nQUIT"; }, "A password cannot hold"},
        {[](TServerDef& d) { d.maxConnections = 0; }, "Connections must be"},
        {[](TServerDef& d) { d.timeout = 6; }, "The time limit must be from 1 to 5 minutes"},
        {[](TServerDef& d) { d.timeoutRetries = -1; }, "Retries must be"},
        {[](TServerDef& d) {
             d.secure = true;
             d.allowUntrusted = true;
             d.pinSHA256 = std::string(64, 'a');
         },
         "not both"},
        {[](TServerDef& d) {
             d.secure = true;
             d.pinSHA256 = "abc";
         },
         "SHA-256 fingerprint"},
        {[](TServerDef& d) { d.allowUntrusted = true; }, "only makes sense with TLS"},
    };
    for (const Case& c : cases) EXPECT_NE(with(c.change).find(c.problem), std::string::npos) << c.problem;
}

TEST(ServerDefs, TheEditorsWholeCheckNamesTheFieldOfTheFirstProblem) {
    TServerDefs defs;
    defs.add("news1").host = "h";
    TServerDef d;
    d.name = "News1";
    d.host = "";
    // A new name first; an edited definition keeps its name unchecked.
    EXPECT_EQ(findServerProblem(d, defs, true).field, TServerField::Name);
    EXPECT_EQ(findServerProblem(d, defs, true).message, "Server name already exists");
    // When the name is not being checked, the empty host becomes the first problem.
    const TServerProblem host = findServerProblem(d, defs, false);
    EXPECT_EQ(host.field, TServerField::Host);
    EXPECT_EQ(host.message, "Field is required");
    d.name = "news2";
    d.host = "news.example.net";
    // An empty problem tests as false.
    EXPECT_FALSE(findServerProblem(d, defs, true));
    struct Case {
        std::function<void(TServerDef&)> change;
        TServerField field;
    } cases[] = {
        {[](TServerDef& x) { x.name = "a:b"; }, TServerField::Name},
        {[](TServerDef& x) { x.host = "a\nb"; }, TServerField::Host},
        {[](TServerDef& x) { x.port = 70000; }, TServerField::Port},
        {[](TServerDef& x) { x.userName = "u\r"; }, TServerField::UserName},
        {[](TServerDef& x) { x.password = std::string("p\0", 2); }, TServerField::Password},
        {[](TServerDef& x) { x.maxConnections = 0; }, TServerField::Connections},
        {[](TServerDef& x) { x.timeout = 0; }, TServerField::Timeout},
        {[](TServerDef& x) { x.timeoutRetries = 6; }, TServerField::Retries},
        {[](TServerDef& x) { x.pinSHA256 = "zz"; }, TServerField::Trust},
    };
    for (const Case& c : cases) {
        // Each case changes a copy of the valid definition, so exactly one field is wrong at a
        // time.
        TServerDef x = d;
        c.change(x);
        const TServerProblem p = findServerProblem(x, defs, true);
        EXPECT_EQ(p.field, c.field) << p.message;
        // The CLI's field check says the same about the same definition.
        if (c.field != TServerField::Name) {
            // For each field but the name, the editor's message matches the CLI's.
            EXPECT_EQ(p.message, checkServerFields(x));
        }
    }
}
