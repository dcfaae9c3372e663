// Subjects: the marker split, the display form and the file name.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/FileTools.h"
#include "transport/NNTPParsers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view subject(reinterpret_cast<const char*>(data), size);
    const qor::SplitSubject s = qor::splitPartMarker(subject);
    const qor::PartMarkerSpan m = qor::findPartMarker(subject);
    // A found marker must give a part within 1..total. It must also leave one marker character at
    // its start in place of its span, so the subject shrinks by the span's length less one.
    // Without a marker the subject stays as it was, as part 1 of 1.
    if (m.found) {
        if (s.part < 1 || s.part > s.total) std::abort();
        if (s.subject.size() != subject.size() - (m.end - m.begin) + 1) std::abort();
        if (s.subject[m.begin] != qor::kPartMarker) std::abort();
    } else if (s.subject != subject || s.part != 1 || s.total != 1) {
        std::abort();
    }
    const std::string shown = qor::displaySubject(s.subject);
    // The display form drops exactly one character when the split subject holds a marker, and none
    // otherwise.
    if (shown.size() + (s.subject.find(qor::kPartMarker) != std::string::npos ? 1 : 0) != s.subject.size())
        std::abort();
    const std::string name = qor::subjectFileName(s.subject);
    if (!name.empty() && !qor::isSafePathComponent(name)) std::abort();
    for (char c : name)
        if (qor::isInvalidFileNameChar(c)) std::abort();
    return 0;
}
