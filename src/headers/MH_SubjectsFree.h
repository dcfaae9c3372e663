#pragma once
// SUBJECTSFREE.DAT: SUBJECTS.DAT lines no file uses any more, which the
// next new files take, largest first.
//
// Layout: i32 line numbers, ascending, without duplicates. In memory an
// ordered set, so adding and taking a line cost O(log n) however many
// files are deleted at once.

#include <cstdint>
#include <set>
#include <vector>

#include "headers/MH_Store.h"

namespace qor {

class TMH_SubjectsFree : public TMH_Store {
public:
    int32_t count() const { return static_cast<int32_t>(lines_.size()); }
    bool contains(int32_t line) const { return lines_.count(line) != 0; }
    // The largest free line; false when there is none.
    bool last(int32_t& line) const;
    // Adds the line unless listed; either way the store counts as changed.
    void add(int32_t line);
    void remove(int32_t line);
    std::vector<int32_t> values() const { return {lines_.begin(), lines_.end()}; }

protected:
    int64_t sizeLimit() const override { return int64_t(1) << 31; }
    void load(std::string_view data) override;
    void save(ByteSink& out) override;
    void clearMemory() override { lines_.clear(); }

private:
    std::set<int32_t> lines_;
};

}  // namespace qor
