#pragma once
// What the layers that carry out work (the server pool, the extraction
// queue, the article cache) know of whoever hands it to them, a job: an
// identity to withdraw its work by and to tell when all of it came back.

namespace qor {

class TWorkOwner {
protected:
    TWorkOwner() = default;
    ~TWorkOwner() = default;
};

}  // namespace qor
