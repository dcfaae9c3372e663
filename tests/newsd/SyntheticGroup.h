#pragma once
// A newsgroup whose overview lines are made from the article number alone,
// so a server can offer millions of them without holding any. The group
// reads like a binaries group: kPosts posts interleaved article by article,
// each a RAR set by a poster of its own, its volumes split into "(p/t)"
// yEnc parts, the dates spread over one week. The same number always gives
// the same line; every line has a message-id of its own.

#include <cstdint>
#include <string>

namespace qor::newsd {

class SyntheticGroup {
public:
    static constexpr int kPosts = 50;

    // Articles 1..count.
    SyntheticGroup(std::string name, int64_t count);

    const std::string& name() const { return name_; }
    int64_t count() const { return count_; }

    // The overview line of an article in 1..count, without a line end.
    std::string overviewLine(int64_t number) const;
    // The same, appended to out with CR LF.
    void appendOverviewLine(int64_t number, std::string& out) const;

    // The files the lines name: what a header database makes of all of them.
    int64_t fileCount() const;

    // Post 1..kPosts of an article, and how many articles of that post the group holds.
    static int postOf(int64_t number) { return static_cast<int>((number - 1) % kPosts) + 1; }
    int64_t articlesOfPost(int post) const;
    // Parts per RAR volume of a post (the last volume may be shorter).
    static int64_t partsPerFile(int post);

private:
    std::string name_;
    int64_t count_;
};

}  // namespace qor::newsd
