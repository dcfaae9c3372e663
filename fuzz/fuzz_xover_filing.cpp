// Overview lines filed by the filing thread into a newsgroup database: any
// bytes, cut into lines, never crash it, and the database stays readable
// (every file it lists can be shown and has its parts), also after it was
// written and opened again.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "common/Dispatcher.h"
#include "headers/NGHeaders.h"
#include "headers/XoverImport.h"

namespace {

std::string makeFolder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/qor-fuzz-filing-XXXXXX";
    if (!::mkdtemp(pattern.data())) std::abort();
    return pattern + "/db";
}

void checkReadable(qor::TNGHeaders& db) {
    int64_t listed = 0;
    db.forEachFile([&](const qor::TMH_Files::TItem& it) {
        qor::TMH_Display d;
        if (!db.getDisplay(it.fid, d)) std::abort();
        if (it.lowestArticle <= 0 || it.highestArticle < it.lowestArticle) std::abort();
        if (db.partsFound(it.fid) < 1) std::abort();
        ++listed;
        return true;
    });
    if (listed != db.fileCount()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string folder = makeFolder();
    static qor::TNGHeaders db;
    static qor::ManualDispatcher dispatcher;  // made on the fuzzing thread: the main thread
    static int runs = 0;
    if (!db.isOpen()) db.open(folder);

    std::vector<std::string> lines;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    while (!text.empty()) {
        const size_t end = text.find('\n');
        lines.emplace_back(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    const size_t count = lines.size();

    qor::TAddXOVERThread thread(db, dispatcher, std::move(lines));
    bool ended = false;
    thread.onEnd = [&](qor::TAddXOVERThread&) { ended = true; };
    thread.start();
    while (!ended) dispatcher.waitAndRun(qor::Millis(1000));
    if (thread.failed() || thread.linesFiled() > count) std::abort();
    checkReadable(db);

    // Now and then the database is written, read back and started afresh.
    if (++runs % 64 == 0) {
        db.close();
        db.open(folder);
        checkReadable(db);
        db.clearHeaders();
    }
    return 0;
}
