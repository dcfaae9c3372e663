#include "headers/MH_FilesIdx.h"

#include <algorithm>

namespace qor {

int32_t TMH_FilesIdx::count() {
    settle();
    return static_cast<int32_t>(fids_.size());
}

int32_t TMH_FilesIdx::item(int32_t position) {
    settle();
    if (position < 0 || static_cast<size_t>(position) >= fids_.size()) throw EMH_IndexOutOfRange(path());
    return fids_[static_cast<size_t>(position)];
}

void TMH_FilesIdx::insert(int32_t position, int32_t fid) {
    settle();
    if (position < 0 || static_cast<size_t>(position) > fids_.size()) throw EMH_IndexOutOfRange(path());
    fids_.insert(fids_.begin() + position, fid);
    setChanged();
}

void TMH_FilesIdx::remove(int32_t fid) {
    settle();
    for (size_t i = fids_.size(); i-- > 0;)
        if (fids_[i] == fid) {
            fids_.erase(fids_.begin() + static_cast<long>(i));
            setChanged();
            return;
        }
}

const std::vector<int32_t>& TMH_FilesIdx::values() {
    settle();
    return fids_;
}

void TMH_FilesIdx::replace(std::vector<int32_t> fids) {
    fids_.swap(fids);
    added_.clear();
    removed_.clear();
    orderChecked_ = false;
    setChanged();
}

void TMH_FilesIdx::setOrder(Less less, Exists exists) {
    less_ = std::move(less);
    exists_ = std::move(exists);
    orderChecked_ = false;
}

void TMH_FilesIdx::addLater(int32_t fid) {
    added_.push_back(fid);
    setChanged();
}

void TMH_FilesIdx::removeLater(int32_t fid) {
    // Dropped from the array at the merge; a queued entry goes when its
    // record is gone, and one that came back under a new key stays queued.
    removed_.insert(fid);
    setChanged();
}

void TMH_FilesIdx::settle() {
    if (!less_) return;
    if (!orderChecked_ && !added_.empty()) {
        if (!std::is_sorted(fids_.begin(), fids_.end(), less_)) {
            std::stable_sort(fids_.begin(), fids_.end(), less_);
            setChanged();
        }
        orderChecked_ = true;
    }
    if (!pending()) return;
    if (!removed_.empty()) {
        std::erase_if(fids_, [&](int32_t f) { return removed_.count(f) != 0 || (exists_ && !exists_(f)); });
        removed_.clear();
    }
    if (exists_) std::erase_if(added_, [&](int32_t f) { return !exists_(f); });
    if (!added_.empty()) {
        std::sort(added_.begin(), added_.end(), less_);
        added_.erase(std::unique(added_.begin(), added_.end()), added_.end());
        std::vector<int32_t> merged;
        merged.reserve(fids_.size() + added_.size());
        auto from = fids_.begin();
        for (int32_t f : added_) {
            // Binary search instead of a linear merge: few new entries cost
            // a few comparisons each, not one per old entry.
            const auto at = std::upper_bound(from, fids_.end(), f, less_);
            merged.insert(merged.end(), from, at);
            merged.push_back(f);
            from = at;
        }
        merged.insert(merged.end(), from, fids_.end());
        fids_.swap(merged);
        added_.clear();
    }
}

void TMH_FilesIdx::load(std::string_view data) {
    if (data.size() % 4 != 0) throw EMH_FileDamaged(path());
    TMH_Reader r(data, path());
    fids_.reserve(data.size() / 4);
    while (!r.atEnd()) fids_.push_back(r.i32());
}

void TMH_FilesIdx::save(ByteSink& out) {
    settle();
    TMH_ChunkWriter w(out);
    for (int32_t f : fids_) {
        putI32(w.buf, f);
        w.maybeFlush();
    }
    w.finish();
}

void TMH_FilesIdx::clearMemory() {
    std::vector<int32_t>().swap(fids_);
    added_.clear();
    removed_.clear();
    orderChecked_ = false;
}

}  // namespace qor
