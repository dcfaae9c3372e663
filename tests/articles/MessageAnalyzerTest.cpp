/*
 * Tests for TMessageAnalyzer that feed a message from a string, one line at a time, and compare a
 * one-line summary of the parts it found. The helper analyze() builds a temporary folder, a Lines
 * source and an analyzer, sets the source and exclude masks, runs analyze(), then passes the
 * analyzer to describe(). describe() reads each decoded attachment's temporary file, so it must
 * run while the TempDir is still alive. The remaining tests call the UU/XX line checks, the base64
 * decoder and wildcardMatch directly, and inspect the stored headers.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "articles/MessageAnalyzer.h"
#include "common/StrTools.h"
#include "support/TestSupport.h"

using namespace qor;
using qor::test::readFile;
using qor::test::TempDir;

namespace {

// A TLineSource over a fixed text, split into lines up front; readLine keeps returning false once
// every line has been handed out.
class Lines : public TLineSource {
public:
    explicit Lines(std::string text) : lines_(splitLines(text)) {}
    bool readLine(std::string_view& line) override {
        if (i_ >= lines_.size()) return false;
        // The view points into lines_, so it stays valid only while this Lines object lives; the
        // lines are never changed after construction.
        line = lines_[i_++];
        return true;
    }

private:
    std::vector<std::string> lines_;
    // Index of the next line to hand out.
    size_t i_ = 0;
};

struct Result {
    std::vector<std::string> kinds;  // "text:<first line>", "att:<name>:<bytes>" ...
};

// Joins one token per part with " | ", for example "text:hello | att:a.txt:cat | att:b.bin:yenc";
// a message with no parts gives the empty string.
std::string describe(TMessageAnalyzer& a) {
    std::string r;
    for (const auto& p : a.parts) {
        if (!r.empty()) r += " | ";
        // A text part shows only its first line, or nothing after "text:" if it has no lines.
        if (p->kind == pkText) r += "text:" + (p->lines.empty() ? "" : p->lines.front());
        // An HTML part shows its line count: the "<p>" and "</p>" body gives "html:2".
        if (p->kind == pkHtml) r += "html:" + std::to_string(p->lines.size());
        if (p->kind == pkAttachment) {
            r += "att:" + p->fileName + ":";
            // The checks run in this order, so a yEnc attachment always shows "yenc" even when it
            // has a temporary file. Only a part with no temporary file shows "skipped" or "none".
            if (p->isYEnc)
                r += "yenc";
            else if (p->tempFileName.empty())
                r += p->skipped ? "skipped" : "none";
            else
                r += readFile(p->tempFileName);
            if (p->damaged) r += ":damaged";
        }
    }
    return r;
}

// exclude becomes the analyzer's excludeMasks; the default is no masks, so nothing is skipped.
std::string analyze(const std::string& text, std::vector<std::string> exclude = {}) {
    // Gives the analyzer its working folder. It is destroyed only after describe() has read the
    // decoded files.
    TempDir dir;
    Lines src(text);
    TMessageAnalyzer a(dir.path());
    // The analyzer keeps a pointer to the local source, which outlives it inside this function.
    a.source = &src;
    a.excludeMasks = std::move(exclude);
    a.analyze();
    return describe(a);
}

}  // namespace

// Each row is a whole message and the summary expected from it; every row gets its own folder and
// analyzer.
TEST(MessageAnalyzer, TableOfMessages) {
    struct Case {
        const char* name;
        std::string text;
        std::string want;
    };
    // decodeUULine turns this line into 3 bytes (see DecodersOnTheirOwn), so a block holding it
    // decodes to "cat".
    const std::string uuCat = "#8V%T\n";  // "cat" in UU
    const std::vector<Case> cases = {
        {"input ends inside the header block", "Subject: x\nFrom: y\n", ""},
        {"UU then yEnc in plain text", "Subject: x\n\nhello\nbegin 644 a.txt\n" + uuCat + "`\nend\nbetween\n=ybegin line=128 size=3 name=b.bin\nMNO\n=yend size=3\n",
         "text:hello | att:a.txt:cat | att:b.bin:yenc"},
        {"UU begin line with mode and no name", "S: x\n\nbegin 644 \n" + uuCat + "end\n", "att:File:cat"},
        {"four-digit mode is text", "S: x\n\nbegin 0644 a\n", "text:begin 0644 a"},
        {"XX block (first data line starts with h)",
         "S: x\n\nbegin 644 x.bin\nhJ4VZ653pOKBf647mPrRi64NjS0-eRKpkQm-jRaJm65FcNG-gMLdt64FjNm2V\n1Mq3o\n+\nend\n",
         "att:x.bin:The quick brown fox jumps over the lazy dog!!cat"},
        {"UU short last line: missing characters read as 0", "S: x\n\nbegin 644 s.bin\n#8V\nend\n",
         std::string("att:s.bin:c`") + '\0'},
        {"yEnc begin with size 0 is text", "S: x\n\n=ybegin line=128 size=0 name=z\n", "text:=ybegin line=128 size=0 name=z"},
        {"yEnc keyword in capitals is text", "S: x\n\n=YBEGIN line=128 size=3 name=z\n", "text:=YBEGIN line=128 size=3 name=z"},
        {"yEnc declared size beyond the sane bound is text", "S: x\n\n=ybegin size=2199023255553 name=z\n",
         "text:=ybegin size=2199023255553 name=z"},
        {"two spaces in a yEnc name join the words", "S: x\n\n=ybegin size=3 name=my  file.bin\nMNO\n=yend\n",
         "att:myfile.bin:yenc"},
        {"base64 with line breaks in odd places", "Content-Transfer-Encoding: base64\n\naGVsbG8g\nd29y\nbGQ=\n", "att:File:hello world"},
        {"base64 cut mid-group keeps the whole bytes", "Content-Transfer-Encoding: base64\n\naGVsbG8gd29ybGQ\n",
         "att:File:hello world"},
        {"base64 with one stray character is damaged", "Content-Transfer-Encoding: base64\n\naGVsbG8gd\n",
         "att:File:hello :damaged"},
        {"'end' ends base64 too", "Content-Transfer-Encoding: base64\n\nY2F0\nend\nZG9n\n", "att:File:cat | att:File:dog"},
        {"quoted-printable stays text", "Content-Transfer-Encoding: quoted-printable\n\na=3Db\n", "text:a=3Db"},
        {"empty text part is removed", "S: x\n\n\n\n", ""},
        {"HTML part", "Content-Type: text/html; charset=x\n\n<p>\n</p>\n", "html:2"},
        {"MIME names, jpe becomes jpeg", "Content-Type: image/jpeg; name=\"pic.jpe\"\nContent-Transfer-Encoding: base64\n\nY2F0\n",
         "att:pic.jpeg:cat"},
        {"MIME name without extension gets one from the type",
         "Content-Type: image/gif\nContent-Transfer-Encoding: base64\n\nY2F0\n", "att:File.gif:cat"},
        {"names cannot hold a path", "S: x\n\nbegin 644 ../../etc/passwd\n" + uuCat + "end\n", "att:..-..-etc-passwd:cat"},
        {"nested multipart",
         "Content-Type: multipart/mixed; boundary=\"OUT\"\n\npreamble\n--OUT\nContent-Type: text/plain\n\nbody text\n--OUT\n"
         "Content-Type: multipart/alternative; boundary=IN\n\n--IN\nContent-Type: text/html\n\n<b>x</b>\n--IN\n"
         "Content-Type: application/octet-stream; name=\"inner.bin\"\nContent-Transfer-Encoding: base64\n\nY2F0\n--IN--\n",
         "text:preamble | text:body text | html:1 | att:inner.bin:cat"},
        {"x-uuencode body with the name from the headers",
         "Content-Type: application/octet-stream; name=\"u.bin\"\nContent-Transfer-Encoding: x-uuencode\n\n" + uuCat + "end\n",
         "att:u.bin:cat"},
    };
    // Streaming the case name means a failing row is reported by name.
    for (const Case& c : cases) EXPECT_EQ(analyze(c.text), c.want) << c.name;
}

// Inside a UU/XX block only lines whose length fits their count are data;
// the counts of the data lines must add up.
TEST(MessageAnalyzer, UUBlockLinesAndCounts) {
    struct Case {
        const char* name;
        std::string block;  // the lines after "begin 644 a.bin"
        std::string want;
    };
    // 45 bytes: "The quick brown fox jumps over the lazy dog!!"
    const std::string fox = "M5&AE('%U:6-K(&)R;W=N(&9O>\"!J=6UP<R!O=F5R('1H92!L87IY(&1O9R$A";
    const std::string foxText = "The quick brown fox jumps over the lazy dog!!";
    const std::vector<Case> cases = {
        {"separators, a signature and blank lines between the data",
         fox + "\n_=_ Part 002 of 003 of file a.bin\n--- cut here ---\n\n-- \nposted with care\n   \nsection 3/3 file a.bin\n" + fox +
             "\n#8V%T\n`\nend\n",
         "att:a.bin:" + foxText + foxText + "cat"},
        {"check character after the groups", fox + "X\n#8V%TQ\nend\n", "att:a.bin:" + foxText + "cat"},
        {"blanks added after the data", fox + "  \n#8V%T \t\nend\n", "att:a.bin:" + foxText + "cat"},
        {"blanks added after end", fox + "\n#8V%T\nend \t\n", "att:a.bin:" + foxText + "cat"},
        {"blanks stripped from the end of the last line", fox + "\n#8P\n \nend\n",
         "att:a.bin:" + foxText + std::string("c\0\0", 3)},
        {"a data line cut short", fox + "\n" + fox.substr(0, 40) + "\n" + fox + "\nend\n",
         "att:a.bin:" + foxText + foxText + ":damaged"},
        {"two data lines run together", fox + "\n" + fox + fox + "\n#8V%T\nend\n", "att:a.bin:" + foxText + "cat:damaged"},
        {"a short line followed by more data", fox + "\n#8V%T\n" + fox + "\nend\n",
         "att:a.bin:" + foxText + "cat" + foxText + ":damaged"},
        {"a longer count after the first line", "#8V%T\n" + fox + "\nend\n", "att:a.bin:cat" + foxText + ":damaged"},
        {"data after the zero-count line", fox + "\n`\n" + fox + "\nend\n", "att:a.bin:" + foxText + foxText + ":damaged"},
        {"no end line", fox + "\n" + fox + "\n", "att:a.bin:" + foxText + foxText + ":damaged"},
        {"XX with separators",
         "hJ4VZ653pOKBf647mPrRi64NjS0-eRKpkQm-jRaJm65FcNG-gMLdt64FjNm2V\n_=_ Part 002 of 002 of file a.bin\n"
         "section 2/2 file a.bin\n1Mq3o\n+\nend\n",
         "att:a.bin:The quick brown fox jumps over the lazy dog!!cat"},
    };
    // Every block is preceded by a header, a blank line and "begin 644 a.bin", so each row lists
    // only the lines that follow.
    for (const Case& c : cases) EXPECT_EQ(analyze("S: x\n\nbegin 644 a.bin\n" + c.block), c.want) << c.name;
}

// The attachment named evil.exe matches "*.EXE" despite the letter case. Its data lines are still
// read and do not turn into text, so only "after" remains as text and the attachment is marked
// skipped.
TEST(MessageAnalyzer, MasksSkipButConsumeTheBlock) {
    EXPECT_EQ(analyze("S: x\n\nbegin 644 evil.exe\n#8V%T\nend\nafter\n", {"*.EXE"}), "text:after | att:evil.exe:skipped");
    // Each '?' takes exactly one character and the pattern matches regardless of letter case.
    EXPECT_TRUE(wildcardMatch("a.part01.rar", "*.part??.RAR"));
    // "*.r?r?" needs a character after the second 'r', which "a.rar" lacks.
    EXPECT_FALSE(wildcardMatch("a.rar", "*.r?r?"));
    // '*' matches the empty name too.
    EXPECT_TRUE(wildcardMatch("", "*"));
}

TEST(MessageAnalyzer, DecodersOnTheirOwn) {
    // 128 bytes holds the 45 bytes of the longest data line tested.
    uint8_t out[128];
    // UU: count character, then groups of four; spaces count as '`'.
    EXPECT_EQ(decodeUULine("#8V%T", uuTable(), out), 3u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 3), "cat");
    // A count character of '`' means zero bytes, and an empty line decodes to nothing.
    EXPECT_EQ(decodeUULine("`", uuTable(), out), 0u);
    EXPECT_EQ(decodeUULine("", uuTable(), out), 0u);
    // Data lines: the count character, the alphabet, a length that fits.
    const std::string full(61, 'M');
    const struct {
        std::string line;
        bool xx;
        int bytes;  // -1: not a data line
    } lines[] = {
        {"#8V%T", false, 3},
        {"#8V%TX", false, 3},    // a check character
        {"#8V%TXY", false, -1},  // one too many
        {"#8P", false, 3},       // trailing blanks stripped
        {"!", false, 1},         // a zero byte, its blanks stripped
        {"`", false, 0},
        {" ", false, -1},        // spacing
        {full, false, 45},
        {full.substr(0, 59), false, 45},
        {full.substr(0, 58), false, -1},
        {full + "   \t", false, 45},  // blanks and a tab a mailer added
        {full.substr(0, 57) + "  ", false, 45},
        {"-- ", false, -1},
        {"#8v%T", false, -1},  // lower case is outside UU
        {"_=_ Part 002 of 005 of file x.zip", false, -1},
        {"", false, -1},
        {"1Mq3o", true, 3},
        {"1Mq3", true, -1},  // XX writes no blanks, so none can be stripped
        {"1Mq3o ", true, 3},
        {"1Mq ", true, -1},
        {"+", true, 0},
        {"#8V%T", true, -1},
        {"section 2/5 file x.zip", true, -1},
    };
    // uuLineBytes returns the byte count a data line carries, or -1 when the line is not data for
    // the given table.
    for (const auto& c : lines) EXPECT_EQ(uuLineBytes(c.line, c.xx ? xxTable() : uuTable()), c.bytes) << c.line;
    // The decoder carries an incomplete group from one add call to the next. The input is split as
    // "Y2", "F0Z" and "G9n", yet decodes as one stream.
    TBase64Decoder b;
    // add returns how many bytes it wrote, so each later call writes at out + n.
    size_t n = b.add("Y2", out);
    n += b.add("F0Z", out + n);
    n += b.add("G9n", out + n);
    size_t tail = 0;
    // finish writes any bytes left from a final partial group at out + n, sets tail to their count
    // and reports success.
    EXPECT_TRUE(b.finish(out + n, tail));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), n + tail), "catdog");
}

// A message made only of headers and a blank line: the headers are stored and no part is made.
TEST(MessageAnalyzer, HeadersAndTextAreKeptBounded) {
    TempDir dir;
    std::string text = "Subject: s\nX-Folded: a\n b\n\n";
    Lines src(text);
    TMessageAnalyzer a(dir.path());
    a.source = &src;
    a.analyze();
    // A folded continuation line (" b") is kept as its own entry, not joined to the line before
    // it.
    EXPECT_EQ(a.headers, (std::vector<std::string>{"Subject: s", "X-Folded: a", " b"}));
    EXPECT_TRUE(a.parts.empty());
}
