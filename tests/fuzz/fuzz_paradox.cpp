// Fuzzes the Paradox reader: the input is a .DB file, optionally followed by the separator
// below and the table's .MB file. Errors are DbErrors; anything else (a crash, a sanitizer
// report, a hang) is a fault.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>

#include "data/engine_options.h"
#include "data/error.h"
#include "data/paradox/store.h"
#include "work_dir.h"

namespace {

constexpr std::string_view kSeparator = "\n--PARADOX-MB--\n";

void writeFile(const std::string& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t split = input.find(kSeparator);
    const std::string db = fuzz::workDir() + "/t.db", mb = fuzz::workDir() + "/t.mb";
    writeFile(db, input.substr(0, split));
    if (split != std::string_view::npos)
        writeFile(mb, input.substr(split + kSeparator.size()));
    else
        ::unlink(mb.c_str());
    // Inputs of odd length are read in salvage mode, whose paths differ from the refusals.
    const dbconv::EngineOptions options{.salvage = size % 2 == 1};
    try {
        auto reader = dbconv::paradoxStore().openRead(dbconv::TableRef{fuzz::workDir(), "t.db"}, options);
        dbconv::Record record;
        while (reader->next(record)) {
        }
    } catch (const dbconv::DbError&) {
    }
    return 0;
}
