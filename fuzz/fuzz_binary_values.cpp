// The binary value reader: the first byte picks a sequence of reads; any
// damage must end in EUnexpectedEOFError, never a crash or a huge allocation.
#include <cstdint>
#include <string>
#include <vector>

#include "common/BufferedReadFile.h"
#include "common/Errors.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    qor::TBufferedReadFile f;
    f.openMemory(bytes, "fuzz", 1 + data[0] % 17);
    try {
        for (unsigned op = data[0]; !f.eof(); op = op * 7 + 3) {
            std::vector<std::string> list;
            std::string line;
            switch (op % 6) {
                case 0: f.readInteger(); break;
                case 1: f.readByte(); break;
                case 2: f.readDouble(); break;
                case 3: f.readString(); break;
                case 4: f.readStrings(list); break;
                case 5: f.readLine(line); break;
            }
        }
    } catch (const qor::EUnexpectedEOFError&) {
    }
    return 0;
}
