// SUBJECTS.DAT, SENDERS.DAT and NG.DAT: one text loader for all three.
#include "fuzz_mh_store.h"
#include "headers/MH_Subjects.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return fuzzStoreFile<qor::TMH_Subjects>(data, size);
}
