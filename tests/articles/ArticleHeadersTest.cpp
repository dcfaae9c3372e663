// Header fields as the message window reads them, and the reply it builds.
#include <gtest/gtest.h>

#include "articles/ArticleHeaders.h"

using namespace qor;

namespace {

using Lines = std::vector<std::string>;

// Names are given lower-case with their colon and match any case, so "NEWSGROUPS:" adds to
// "Newsgroups:". Occurrences and continuation lines (those starting with a space or tab) are
// joined by the given character, up to the first empty line.
TEST(ArticleHeaders, FieldsAreFoundFoldedJoinedAndEndAtTheFirstEmptyLine) {
    const Lines head = {"From: Someone <a@b.example>",
                        "Newsgroups: alt.one,",
                        "\talt.two",
                        "Subject:   spaced  out  ",
                        "X-Other: x",
                        "  continued other",
                        "NEWSGROUPS: alt.three",
                        "Message-ID: <id1@host>",
                        "",
                        "Subject: this is the body, not a header"};
    // Trace for newsgroups: "alt.one," + ',' + "alt.two" + ',' + "alt.three" gives the doubled
    // comma. Values are trimmed only at both ends, and an absent field gives "".
    struct Case {
        const char* name;
        char join;
        const char* want;
    } cases[] = {
        {"from:", ' ', "Someone <a@b.example>"},
        {"newsgroups:", ',', "alt.one,,alt.two,alt.three"},
        {"subject:", ' ', "spaced  out"},
        {"x-other:", ' ', "x continued other"},
        {"message-id:", ' ', "<id1@host>"},
        {"date:", ' ', ""},
    };
    for (const Case& c : cases) EXPECT_EQ(headerField(head, c.name, c.join), c.want) << c.name;

    // headerList splits the joined value on the separator and drops the empty item between the two
    // commas.
    EXPECT_EQ(headerList(head, "newsgroups:", ','), (Lines{"alt.one", "alt.two", "alt.three"}))
        << "a folded list gives one comma-joined value without empty items";
    EXPECT_EQ(headerList({"References: <a@x>", "\t<b@x>  <c@x>"}, "references:", ' '),
              (Lines{"<a@x>", "<b@x>", "<c@x>"}));
    EXPECT_EQ(headerField({"Subject:", " second line"}, "subject:"), "second line")
        << "an empty first value gets no leading separator";
    // The trailing CR of "a\r" is dropped, and a line of only a CR ends the header.
    EXPECT_EQ(headerField({"Subject: a\r", "\r", "Subject: b"}, "subject:"), "a") << "CR LF lines end at the empty one";
}

TEST(ArticleHeaders, ReplyQuotesTheTextAndReferencesTheArticle) {
    const Lines head = {"From: Ann <ann@example.com>", "Newsgroups: alt.a, alt.b", "Subject: Pictures",
                        "References: <r1@x> <r2@x>", "Message-ID: <m1@x>"};
    const TReplyDraft r = buildReply(head, {"first line", "", "last"});
    EXPECT_EQ(r.newsgroups, (Lines{"alt.a", "alt.b"}));
    EXPECT_EQ(r.references, (Lines{"<r1@x>", "<r2@x>", "<m1@x>"}));
    EXPECT_EQ(r.subject, "RE: Pictures");
    // The body is two empty lines, the attribution, "news:" with the id and no angle brackets, an
    // empty line, then every text line behind "> ".
    EXPECT_EQ(r.body, (Lines{"", "", "Ann <ann@example.com> wrote in message", "news:m1@x", "", "> first line", "> ",
                             "> last"}));

    // Without References the article's own id is the only one; without
    // From the Sender names who wrote.
    const TReplyDraft bare = buildReply({"Sender: poster@example.com", "Message-ID: m2@x", "Subject: x"}, {});
    // An id given without angle brackets gets them in References but stays bare after "news:".
    EXPECT_EQ(bare.references, (Lines{"<m2@x>"}));
    EXPECT_EQ(bare.body[2], "poster@example.com wrote in message");
    EXPECT_EQ(bare.body[3], "news:m2@x");
    EXPECT_TRUE(bare.newsgroups.empty());

    // No message-id: no reference and no "news:" line.
    const TReplyDraft noId = buildReply({"From: a@b.c", "Subject: s"}, {"t"});
    EXPECT_TRUE(noId.references.empty());
    EXPECT_EQ(noId.body, (Lines{"", "", "a@b.c wrote in message", "", "> t"}));
}

// "re:" at the start in any case, with or without a space after it, keeps the subject as it is.
// "Re hello" lacks the colon, so it gets "RE: " like any other subject.
TEST(ArticleHeaders, ReplySubjectGetsReOnlyOnce) {
    struct Case {
        const char* subject;
        const char* want;
    } cases[] = {
        {"Re: hello", "Re: hello"}, {"RE:hello", "RE:hello"},  {"re: x", "re: x"},     {"rE: x", "rE: x"},
        {"Reply to all", "RE: Reply to all"}, {"Re hello", "RE: Re hello"}, {"", "RE: "}, {"Aw: x", "RE: Aw: x"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(buildReply({std::string("Subject: ") + c.subject}, {}).subject, c.want) << c.subject;
}

}  // namespace
