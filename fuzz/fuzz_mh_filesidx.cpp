// FILESIDX.DAT loader.
#include "fuzz_mh_store.h"
#include "headers/MH_FilesIdx.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Runs the shared load, save and reload check on TMH_FilesIdx.
    return fuzzStoreFile<qor::TMH_FilesIdx>(data, size);
}
