/*
 * Checks the article writer. TUUencode hands each output line of a file to onLine.
 * TMessageComposer writes headers, body and uuencoded attachments with CR LF line ends into a
 * sink, takes the Date from the clock it is given and calls onProgress while attachments are
 * written. ManualClock stands still until advance is called, which lets the tests see exactly
 * which progress reports the 200 ms throttle lets through.
 */
#include <gtest/gtest.h>

#include "articles/MessageComposer.h"
#include "articles/UUEncode.h"
#include "common/DateTime.h"
#include "common/Errors.h"
#include "common/FileTools.h"
#include "support/TestSupport.h"

using namespace qor;
using namespace std::chrono_literals;
using qor::test::TempDir;

namespace {

// The encoder reads the file named by fileName when encode runs, and the lines are collected in
// the order onLine receives them.
std::vector<std::string> encodeLines(const std::string& path) {
    std::vector<std::string> lines;
    TUUencode enc;
    enc.fileName = path;
    enc.onLine = [&](TUUencode&, const std::string& l) { lines.push_back(l); };
    enc.encode();
    return lines;
}

double utc(int y, int mo, int d, int h, int mi, int s) {
    double v = 0;
    encodeDateTime(y, mo, d, h, mi, s, v);
    return v;
}

}  // namespace

// 46 bytes trace as follows. A full line of 45 bytes has the length character 'M' (45 + 32) plus
// 60 encoded characters, 61 in all. The one byte left gives '!' (1 + 32) and four characters. Then
// come the zero-length line "`" and "end". The begin line names the file without its folder.
TEST(UUencode, LinesOfTheClassicFormat) {
    TempDir dir;
    std::string data(46, '\0');
    for (int i = 0; i < 46; ++i) data[i] = static_cast<char>(i * 5);
    qor::test::writeFile(dir.file("f.bin"), data);
    const auto lines = encodeLines(dir.file("f.bin"));
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "begin 664 f.bin");
    EXPECT_EQ(lines[1].size(), 61u);
    EXPECT_EQ(lines[1][0], 'M');
    EXPECT_EQ(lines[2].size(), 5u);
    EXPECT_EQ(lines[2][0], '!');
    EXPECT_EQ(lines[3], "`");
    EXPECT_EQ(lines[4], "end");

    qor::test::writeFile(dir.file("cat"), "Cat");
    EXPECT_EQ(encodeLines(dir.file("cat"))[1], "#0V%T");  // the textbook example
    qor::test::writeFile(dir.file("zero"), std::string(3, '\0'));
    EXPECT_EQ(encodeLines(dir.file("zero"))[1], "#````");  // zero is a grave accent
    qor::test::writeFile(dir.file("empty"), "");
    // An empty file still gets the begin line, the zero-length line and end.
    EXPECT_EQ(encodeLines(dir.file("empty")), (std::vector<std::string>{"begin 664 empty", "`", "end"}));
}

TEST(MessageComposer, HeadersBodyAndNoProgressWithoutAttachments) {
    ManualClock clock(utc(2024, 3, 5, 7, 8, 9));
    TMessageComposer c(clock);
    c.message.senderAddress = "Joe <joe@example.com>";
    c.message.newsgroups = {"alt.test", "alt.odd name", "a\"b"};
    c.message.subject = "Hello";
    c.message.body = {"line 1", ".", ""};
    int reports = 0;
    c.onProgress = [&](TMessageComposer&, int, int, const std::string&) { ++reports; };
    StringSink out;
    // Newsgroup names holding a space or a quote are quoted, with the quote doubled. A "." body
    // line is written unchanged, the empty last body line becomes a bare CR LF, and without
    // attachments onProgress is never called.
    c.writeArticle(out);
    EXPECT_EQ(out.text,
              "From: Joe <joe@example.com>\r\n"
              "Newsgroups: alt.test,\"alt.odd name\",\"a\"\"b\"\r\n"
              "Subject: Hello\r\n"
              "Date: Tue, 05 Mar 2024 07:08:09 GMT\r\n"
              "\r\n"
              "line 1\r\n.\r\n\r\n");
    EXPECT_EQ(reports, 0);
    EXPECT_DOUBLE_EQ(c.postDate, utc(2024, 3, 5, 7, 8, 9));
}

TEST(MessageComposer, ReferencesNewsreaderAndInjectedLineBreaks) {
    ManualClock clock(utc(2024, 1, 1, 0, 0, 0));
    TMessageComposer c(clock);
    c.message.senderAddress = "x@y\r\nX-Injected: 1";
    c.message.newsgroups = {"alt.test"};
    c.message.references = {"<a@b>", "<c@d>"};
    // A line break inside a header value must not start a header line of its own; in the subject
    // the LF becomes one space.
    c.message.subject = "Re: hi\nApproved: yes";
    c.message.newsreader = "Qor";
    StringSink out;
    c.writeArticle(out);
    // References are joined by spaces and X-Newsreader is the last header; the empty body adds
    // nothing after the blank line.
    EXPECT_NE(out.text.find("\r\nReferences: <a@b> <c@d>\r\nX-Newsreader: Qor\r\n\r\n"), std::string::npos);
    EXPECT_EQ(out.text.find("\r\nX-Injected"), std::string::npos);
    EXPECT_EQ(out.text.find("\r\nApproved"), std::string::npos);
    EXPECT_NE(out.text.find("Subject: Re: hi Approved: yes\r\n"), std::string::npos);
}

TEST(MessageComposer, AttachmentsWithThrottledProgress) {
    TempDir dir;
    qor::test::writeFile(dir.file("a.bin"), std::string(450, 'a'));  // 10 full lines
    qor::test::writeFile(dir.file("empty.txt"), "");
    ManualClock clock(utc(2024, 1, 1, 0, 0, 0));
    TMessageComposer c(clock);
    c.message.newsgroups = {"alt.test"};
    c.message.attachments = {dir.file("a.bin"), dir.file("empty.txt")};
    std::vector<std::tuple<int, int, std::string>> reports;
    c.onProgress = [&](TMessageComposer&, int all, int file, const std::string& f) {
        reports.emplace_back(all, file, extractFileName(f));
    };
    StringSink out;
    c.writeArticle(out);
    // The empty file adds 0 to totalSize, and doneBytes reaches the total.
    EXPECT_EQ(c.totalSize, 450);
    EXPECT_EQ(c.doneBytes, 450);
    // The clock never moves: each file reports once as it starts, every
    // further line of the same file falls within the 200 ms.
    using R = std::tuple<int, int, std::string>;
    // When the empty file starts, all 450 bytes are already done, and an empty file counts as 100
    // per cent of itself.
    EXPECT_EQ(reports, (std::vector<R>{R{0, 0, "a.bin"}, R{100, 100, "empty.txt"}}));
    reports.clear();
    c.onProgress = [&](TMessageComposer&, int all, int file, const std::string& f) {
        reports.emplace_back(all, file, extractFileName(f));
        clock.advance(200ms);  // every line is due again
    };
    c.message.attachments = {dir.file("a.bin")};
    StringSink again;
    c.writeArticle(again);
    // The start, then one per line: "begin", ten data lines, "`", "end".
    std::vector<int> filePercents;
    for (const R& r : reports) filePercents.push_back(std::get<1>(r));
    // Each data line is 45 of a.bin's 450 bytes, so 10 per cent. The reports are 0 at the start, 0
    // after "begin", 10 through 100 over the ten data lines, and 100 for "`" and for "end":
    // fourteen in all.
    EXPECT_EQ(filePercents, (std::vector<int>{0, 0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 100, 100}));
    EXPECT_NE(out.text.find("\r\n\r\nbegin 664 a.bin\r\nM"), std::string::npos);
    EXPECT_NE(out.text.find("\r\n\r\nbegin 664 empty.txt\r\n`\r\nend\r\n"), std::string::npos);
}

TEST(MessageComposer, FromHeaderOfNameAndAddress) {
    struct Case {
        const char* name;
        const char* address;
        const char* from;
    };
    // The name is quoted and the address put in angle brackets only when both are given; either
    // one alone is used as it is.
    for (const Case& c : {Case{"Joe", "joe@example.com", "\"Joe\" <joe@example.com>"},
                          Case{"", "joe@example.com", "joe@example.com"}, Case{"Joe", "", "Joe"}, Case{"", "", ""}})
        EXPECT_EQ((TPostFields{.senderName = c.name, .senderAddress = c.address}.from()), c.from) << c.name << c.address;
}

TEST(MessageComposer, MissingAttachmentFailsTheArticle) {
    TMessageComposer c;
    c.message.attachments = {"/nonexistent/file"};
    StringSink out;
    EXPECT_THROW(c.writeArticle(out), EQorError);
}

TEST(MessageComposer, DateIsGmtWhateverTheZone) {
    EXPECT_EQ(formatNewsDate(utc(1994, 11, 6, 8, 49, 37)), "Sun, 06 Nov 1994 08:49:37 GMT");
    // This is one second past the largest signed 32-bit count of Unix seconds.
    EXPECT_EQ(formatNewsDate(utc(2038, 1, 19, 3, 14, 8)), "Tue, 19 Jan 2038 03:14:08 GMT");
}
