// Reads arbitrary bytes as the help document: the RTF reader must finish on any input, with
// memory in proportion to it, and give text that is valid UTF-8.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/rtf_reader.h"
#include "data/codepage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const dbconv::rtf::Document doc = dbconv::rtf::read(bytes);
    size_t total = 0;
    // The bounds that keep a view's layout fast.
    if (doc.paragraphs.size() > 100000) std::abort();
    for (const auto& p : doc.paragraphs) {
        if (p.runs.size() > 1000 || p.tabs.size() > 64) std::abort();
        if (p.row >= int(doc.rows.size()) || p.cell < 0 || p.cell >= 64) std::abort();
        for (const auto& run : p.runs) {
            for (size_t pos = 0; pos < run.text.size();) {
                if (dbconv::nextUtf8(run.text, pos) == char32_t(0xFFFFFFFF)) std::abort();
            }
            total += run.text.size();
        }
    }
    // Every shown character comes from at least one input byte, and none takes more than four
    // bytes of UTF-8 (a \uN takes at least three bytes of input).
    if (total > 4 * size + 4) std::abort();
    (void)dbconv::rtf::plainText(doc);
    return 0;
}
