/*
 * Keeps a queue's jobs in a treap ordered by position. Each node owns its job and the job points
 * back to its node, so an index finds its job by descending with subtree sizes, and a job finds
 * its index by climbing parent links. Insert and take work by split and merge. pull and pullUp
 * keep each node's size, lowest priority and mark counts current after every structural change,
 * and the priority and mark searches depend on that. Flags and key ride on the node for the owning
 * queue.
 */
#include "jobs/JobList.h"

#include <algorithm>
#include <vector>

#include "common/Errors.h"
#include "jobs/BaseJob.h"

namespace qor {

// A treap ordered by position: subtree sizes give indices, a random heap
// key keeps it balanced, and each node sums what its subtree holds (lowest
// priority, marks) for the searches.
struct TJobListNode {
    // Owns the job; the job's listNode_ points back here for as long as it is listed.
    std::unique_ptr<TBaseJob> job;
    const TJobList* owner = nullptr;
    TJobListNode* left = nullptr;
    TJobListNode* right = nullptr;
    TJobListNode* parent = nullptr;
    // Random; merge keeps the larger key above the smaller, which keeps the tree shallow on
    // average.
    uint32_t heapKey = 0;
    size_t size = 1;
    // The job's priority as read at insert; priorityPosition searches by this copy.
    int32_t priority = 0;
    int32_t minPriority = 0;
    int8_t mark = -1;
    // For each mark, how many nodes in this subtree carry it, so hasMark and firstMarked need not
    // walk the nodes.
    uint32_t marks[TJobList::kMarks] = {};
    uint8_t flags = 0;
    std::string key;
};

namespace {

using Node = TJobListNode;

size_t sizeOf(const Node* n) { return n ? n->size : 0; }

// Rebuilds n's sums from its own fields and its children's, and relinks the children's parent
// pointers; it must run bottom-up after any change below n.
void pull(Node* n) {
    n->size = 1;
    n->minPriority = n->priority;
    for (int m = 0; m < TJobList::kMarks; ++m) n->marks[m] = n->mark == m ? 1 : 0;
    for (Node* c : {n->left, n->right}) {
        if (!c) continue;
        c->parent = n;
        n->size += c->size;
        n->minPriority = std::min(n->minPriority, c->minPriority);
        for (int m = 0; m < TJobList::kMarks; ++m) n->marks[m] += c->marks[m];
    }
}

void pullUp(Node* n) {
    for (; n; n = n->parent) pull(n);
}

// a gets the first k nodes of t, b the rest.
void split(Node* t, size_t k, Node*& a, Node*& b) {
    if (!t) {
        a = b = nullptr;
        return;
    }
    // Example: k = 3 with one node on the left puts t and its left subtree in a, then splits the
    // right subtree at 3 - 1 - 1 = 1.
    if (sizeOf(t->left) < k) {
        split(t->right, k - sizeOf(t->left) - 1, t->right, b);
        a = t;
    } else {
        split(t->left, k, a, t->left);
        b = t;
    }
    pull(t);
}

// Every node of a must come before every node of b; the caller sets the parent of the returned
// root.
Node* merge(Node* a, Node* b) {
    if (!a) return b;
    if (!b) return a;
    if (a->heapKey > b->heapKey) {
        a->right = merge(a->right, b);
        pull(a);
        return a;
    }
    b->left = merge(a, b->left);
    pull(b);
    return b;
}

bool hasMark(const Node* n, unsigned mask) {
    if (!n) return false;
    for (int m = 0; m < TJobList::kMarks; ++m)
        if ((mask & (1u << m)) && n->marks[m] > 0) return true;
    return false;
}

}  // namespace

TJobList::TJobList() = default;

// Uses an explicit stack, so freeing does not recurse. Each job's back pointer is cleared before
// deleting the node frees the job.
TJobList::~TJobList() {
    std::vector<Node*> stack;
    if (root_) stack.push_back(root_);
    while (!stack.empty()) {
        Node* n = stack.back();
        stack.pop_back();
        if (n->left) stack.push_back(n->left);
        if (n->right) stack.push_back(n->right);
        if (n->job) n->job->listNode_ = nullptr;
        delete n;
    }
}

size_t TJobList::size() const { return sizeOf(root_); }

uint32_t TJobList::nextHeapKey() {
    // xorshift64*: balance only, no need for a good generator.
    seed_ ^= seed_ >> 12;
    seed_ ^= seed_ << 25;
    seed_ ^= seed_ >> 27;
    return static_cast<uint32_t>((seed_ * 0x2545F4914F6CDD1Dull) >> 32);
}

TJobListNode* TJobList::nodeOf(const TBaseJob& job) const {
    Node* n = job.listNode_;
    if (!n || n->owner != this) throw EQorError("Job is not in this queue");
    return n;
}

bool TJobList::contains(const TBaseJob& job) const { return job.listNode_ && job.listNode_->owner == this; }

// Example: index 5 with 3 nodes on the left skips them and this node, continuing right with index
// 1.
TBaseJob& TJobList::at(size_t index) const {
    if (index >= size()) throw EQorError("Job index " + std::to_string(index) + " is out of range");
    Node* n = root_;
    for (;;) {
        const size_t l = sizeOf(n->left);
        if (index < l) {
            n = n->left;
        } else if (index == l) {
            return *n->job;
        } else {
            index -= l + 1;
            n = n->right;
        }
    }
}

// Adds, for every ancestor reached from its right child, that ancestor's left subtree plus the
// ancestor itself.
size_t TJobList::indexOf(const TBaseJob& job) const {
    const Node* n = nodeOf(job);
    size_t index = sizeOf(n->left);
    for (; n->parent; n = n->parent)
        if (n == n->parent->right) index += sizeOf(n->parent->left) + 1;
    return index;
}

void TJobList::insert(size_t index, std::unique_ptr<TBaseJob> job) {
    if (!job) return;
    if (job->listNode_) throw EQorError("Job is already in a queue");
    Node* n = new Node;
    n->owner = this;
    n->heapKey = nextHeapKey();
    n->priority = job->priority();
    n->job = std::move(job);
    n->job->listNode_ = n;
    pull(n);
    Node *a, *b;
    // An index past the end is clamped, so it appends.
    split(root_, std::min(index, size()), a, b);
    root_ = merge(merge(a, n), b);
    root_->parent = nullptr;
}

std::unique_ptr<TBaseJob> TJobList::take(size_t index) {
    Node* n = nodeOf(at(index));
    // The merged children take the node's place; pullUp then fixes the sums on the path to the
    // root.
    Node* m = merge(n->left, n->right);
    Node* p = n->parent;
    if (m) m->parent = p;
    if (!p)
        root_ = m;
    else if (p->left == n)
        p->left = m;
    else
        p->right = m;
    pullUp(p);
    std::unique_ptr<TBaseJob> job = std::move(n->job);
    job->listNode_ = nullptr;
    delete n;
    return job;
}

// take and insert build a new node, so the mark, flags and key are copied over by hand. The job
// ends at index to, because take has already shortened the list.
void TJobList::move(size_t from, size_t to) {
    if (from == to || from >= size() || to >= size()) return;
    TBaseJob* job = &at(from);
    // The job keeps its mark and bookkeeping across the move.
    Node* n = nodeOf(*job);
    const int8_t mark = n->mark;
    const uint8_t flags = n->flags;
    std::string key = std::move(n->key);
    insert(to, take(from));
    n = nodeOf(*job);
    n->flags = flags;
    n->key = std::move(key);
    if (mark >= 0) {
        n->mark = mark;
        pullUp(n);
    }
}

// Descends toward the rightmost node whose priority is at most the given one, skipping subtrees
// whose minPriority rules them out. Example: priorities 1, 2, 2, 5 and priority 2 give 3, right
// after the last 2.
size_t TJobList::priorityPosition(int32_t priority) const {
    const Node* n = root_;
    size_t offset = 0;
    while (n) {
        if (n->right && n->right->minPriority <= priority) {
            offset += sizeOf(n->left) + 1;
            n = n->right;
        } else if (n->priority <= priority) {
            return offset + sizeOf(n->left) + 1;
        } else if (n->left && n->left->minPriority <= priority) {
            n = n->left;
        } else {
            break;
        }
    }
    return 0;
}

void TJobList::setMark(const TBaseJob& job, int mark) {
    Node* n = nodeOf(job);
    // A mark outside 0..kMarks-1 means none.
    const int8_t m = static_cast<int8_t>(mark >= 0 && mark < kMarks ? mark : -1);
    if (n->mark == m) return;
    n->mark = m;
    pullUp(n);
}

int TJobList::mark(const TBaseJob& job) const { return nodeOf(job)->mark; }

// Finds the leftmost marked node. A left subtree holding a wanted mark wins over the node itself.
// The right side is taken only when neither matches, and the root's counts guarantee a match is
// still below.
TBaseJob* TJobList::firstMarked(unsigned markMask) const {
    const Node* n = root_;
    if (!hasMark(n, markMask)) return nullptr;
    for (;;) {
        if (hasMark(n->left, markMask)) {
            n = n->left;
        } else if (n->mark >= 0 && (markMask & (1u << n->mark))) {
            return n->job.get();
        } else {
            n = n->right;
        }
    }
}

// The reference is valid only while the job sits in this list; move carries the value across.
uint8_t& TJobList::flags(const TBaseJob& job) { return nodeOf(job)->flags; }
std::string& TJobList::key(const TBaseJob& job) { return nodeOf(job)->key; }

TBaseJob* TJobList::first() const {
    const Node* n = root_;
    if (!n) return nullptr;
    while (n->left) n = n->left;
    return n->job.get();
}

// In-order successor: the leftmost node of the right subtree, otherwise the first ancestor reached
// from a left child.
TBaseJob* TJobList::next(const TBaseJob& job) const {
    const Node* n = nodeOf(job);
    if (n->right) {
        n = n->right;
        while (n->left) n = n->left;
        return n->job.get();
    }
    while (n->parent && n == n->parent->right) n = n->parent;
    return n->parent ? n->parent->job.get() : nullptr;
}

}  // namespace qor
