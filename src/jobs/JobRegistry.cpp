/*
 * Keeps a map from kind number to name and factory; queue loading looks kinds up through find.
 */
#include "jobs/JobRegistry.h"

#include "common/Errors.h"
#include "jobs/BaseJob.h"

namespace qor {

void TJobRegistry::add(int32_t kind, std::string name, TJobFactory create) {
    if (kind <= 0) throw EQorError("Job kind " + std::to_string(kind) + " cannot be registered");
    if (!create) throw EQorError("Job kind " + std::to_string(kind) + " has no factory");
    // Plain assignment, so registering the same number again replaces the earlier entry.
    kinds_[kind] = TJobKindInfo{kind, std::move(name), std::move(create)};
}

void TJobRegistry::remove(int32_t kind) { kinds_.erase(kind); }

const TJobKindInfo* TJobRegistry::find(int32_t kind) const {
    auto it = kinds_.find(kind);
    return it == kinds_.end() ? nullptr : &it->second;
}

// Because kinds_ is a std::map, the numbers come back in ascending order.
std::vector<int32_t> TJobRegistry::kinds() const {
    std::vector<int32_t> r;
    for (const auto& [k, v] : kinds_) r.push_back(k);
    return r;
}

}  // namespace qor
