#pragma once
// One check for every flat store file of the header database: a damaged
// file raises EMH_FileDamaged (nothing else), and whatever loads saves and
// loads back to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "headers/MHError.h"

template <class Store>
int fuzzStoreFile(const uint8_t* data, size_t size) {
    Store store;
    try {
        store.loadBytes(std::string_view(reinterpret_cast<const char*>(data), size), "fuzz");
    } catch (const qor::EMH_FileDamaged&) {
        return 0;
    }
    const std::string once = store.saveBytes();
    Store again;
    again.loadBytes(once, "fuzz");
    if (again.saveBytes() != once) std::abort();
    return 0;
}
