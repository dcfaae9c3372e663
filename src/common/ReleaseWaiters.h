#pragma once
// Callbacks waiting until a holder (the server pool, the extraction queue)
// has handed back everything of an owner. The holder says what it still
// holds; a callback runs once its owner is no longer held.

#include <functional>
#include <utility>
#include <vector>

namespace qor {

template <class Owner>
class TReleaseWaiters {
public:
    void add(const Owner* owner, std::function<void()> fn) { waiters_.emplace_back(owner, std::move(fn)); }

    // Runs and drops every callback whose owner holds() no longer reports.
    // A callback may add or run others, so the walk starts over after each.
    template <class Holds>
    void check(const Holds& holds) {
        for (size_t i = 0; i < waiters_.size();) {
            if (holds(waiters_[i].first)) {
                ++i;
                continue;
            }
            auto fn = std::move(waiters_[i].second);
            waiters_.erase(waiters_.begin() + static_cast<long>(i));
            fn();
            i = 0;
        }
    }

    // Runs every callback: the holder holds nothing any more (shutdown).
    void releaseAll() {
        auto all = std::move(waiters_);
        waiters_.clear();
        for (auto& w : all) w.second();
    }

private:
    std::vector<std::pair<const Owner*, std::function<void()>>> waiters_;
};

}  // namespace qor
