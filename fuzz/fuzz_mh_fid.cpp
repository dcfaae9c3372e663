// FID.DAT loader.
#include "fuzz_mh_store.h"
#include "headers/MH_FID.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Runs the shared load, save and reload check on TMH_FID.
    return fuzzStoreFile<qor::TMH_FID>(data, size);
}
