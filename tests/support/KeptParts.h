#pragma once
// What a stopped download job resumes from without fetching again, by
// message-id: the articles stored in the cache, and the parts the job's
// remember file records as decoded on arrival. Header-only: it reads the
// engine's files, and this folder's library links only qor_common.

#include <set>
#include <string>
#include <vector>

#include "articles/DownloadList.h"
#include "download/RememberList.h"
#include "support/TestSupport.h"

namespace qor::test {

inline std::set<std::string> cachedArticleIds(const std::string& cacheFolder) {
    std::set<std::string> ids;
    for (const std::string& bucket : listDir(cacheFolder))
        for (const std::string& n : listDir(cacheFolder + "/" + bucket))
            if (n.size() > 4 && n.compare(n.size() - 4, 4, ".nws") == 0) ids.insert(n.substr(0, n.size() - 4));
    return ids;
}

// Of the download job with these working files, or without names of the
// one download job whose working files are in the jobs folder; none while
// it has none (or they are being rewritten).
inline std::set<std::string> arrivedPartIds(const std::string& jobsFolder, const std::string& listName = {},
                                            const std::string& rememberName = {}) {
    std::string listFile = listName.empty() ? std::string() : jobsFolder + "/" + listName;
    std::string rememberFile = rememberName.empty() ? std::string() : jobsFolder + "/" + rememberName;
    for (const std::string& n : listName.empty() ? listDir(jobsFolder) : std::vector<std::string>()) {
        if (n.rfind("ART", 0) == 0) listFile = jobsFolder + "/" + n;
        if (n.rfind("REM", 0) == 0) rememberFile = jobsFolder + "/" + n;
    }
    std::set<std::string> ids;
    if (listFile.empty() || rememberFile.empty()) return ids;
    try {
        TDownloadList list;
        list.loadFromFile(listFile);
        TRememberList remember;
        remember.loadFromFile(rememberFile);
        for (size_t i = 0; i < list.count(); ++i)
            if (const TRememberItem* it = remember.findItem(list.item(i).fileId))
                for (const TArrivedPart& a : it->arrived)
                    ids.insert(list.item(i).parts.item(size_t(a.part - 1)).items().at(0).messageId);
    } catch (const std::exception&) {
        ids.clear();
    }
    return ids;
}

inline std::set<std::string> keptPartIds(const std::string& cacheFolder, const std::string& jobsFolder) {
    std::set<std::string> ids = cachedArticleIds(cacheFolder);
    for (const std::string& id : arrivedPartIds(jobsFolder)) ids.insert(id);
    return ids;
}

}  // namespace qor::test
