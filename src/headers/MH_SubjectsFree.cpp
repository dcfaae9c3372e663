/*
 * Keeps the free subject lines as an ordered set: load reads the file's i32 values, save writes
 * them back ascending in chunks, and last hands out the largest one for the next new file.
 */
#include "headers/MH_SubjectsFree.h"

namespace qor {

bool TMH_SubjectsFree::last(int32_t& line) const {
    if (lines_.empty()) return false;
    line = *lines_.rbegin();
    return true;
}

void TMH_SubjectsFree::add(int32_t line) {
    lines_.insert(line);
    setChanged();
}

void TMH_SubjectsFree::remove(int32_t line) {
    if (lines_.erase(line) != 0) setChanged();
}

void TMH_SubjectsFree::load(std::string_view data) {
    if (data.size() % 4 != 0) throw EMH_FileDamaged(path());
    TMH_Reader r(data, path());
    // Inserting with the end as hint costs amortized constant time when the values arrive
    // ascending, which is how save writes them.
    auto hint = lines_.end();
    while (!r.atEnd()) hint = lines_.insert(hint, r.i32());
}

void TMH_SubjectsFree::save(ByteSink& out) {
    TMH_ChunkWriter w(out);
    for (int32_t v : lines_) {
        putI32(w.buf, v);
        w.maybeFlush();
    }
    w.finish();
}

}  // namespace qor
