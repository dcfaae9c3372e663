#pragma once
// The ordered list of a job queue. Lookup by index, insertion and removal
// at any index and the index of a given job each take O(log n), so no queue
// operation walks the whole queue. It also finds the first job in queue
// order that carries one of a set of marks (the scheduler's candidates),
// and the priority position, in O(log n).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace qor {

class TBaseJob;
struct TJobListNode;

class TJobList {
public:
    static constexpr int kMarks = 4;

    TJobList();
    ~TJobList();
    TJobList(const TJobList&) = delete;
    TJobList& operator=(const TJobList&) = delete;

    size_t size() const;
    bool empty() const { return size() == 0; }
    TBaseJob& at(size_t index) const;  // index < size()
    bool contains(const TBaseJob& job) const;
    size_t indexOf(const TBaseJob& job) const;  // the job must be in the list

    // An index past the end appends. A job can be in one list only.
    void insert(size_t index, std::unique_ptr<TBaseJob> job);
    std::unique_ptr<TBaseJob> take(size_t index);
    void move(size_t from, size_t to);

    // Right after the last job whose priority is at most the given one
    // (looking from the end); 0 when there is none.
    size_t priorityPosition(int32_t priority) const;

    // Each job carries at most one mark 0..kMarks-1 (-1: none).
    void setMark(const TBaseJob& job, int mark);
    int mark(const TBaseJob& job) const;
    // The first job in list order whose mark is in the mask (bit per mark).
    TBaseJob* firstMarked(unsigned markMask) const;

    // Per-job bits and text kept for the owning queue.
    uint8_t& flags(const TBaseJob& job);
    std::string& key(const TBaseJob& job);

    TBaseJob* first() const;
    TBaseJob* next(const TBaseJob& job) const;

private:
    TJobListNode* nodeOf(const TBaseJob& job) const;
    uint32_t nextHeapKey();

    TJobListNode* root_ = nullptr;
    uint64_t seed_ = 0x9E3779B97F4A7C15ull;
};

}  // namespace qor
