// Reads every record of an arbitrary .dbf (and memo file) through the dBASE store. The input
// is the table itself, or "DBFMEMO" + a 4-byte little-endian length + that many bytes of table
// followed by the memo file, written both as .dbt and .fpt so every memo layout is reached.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "data/dbf_store.h"
#include "data/engine_options.h"
#include "data/error.h"
#include "work_dir.h"

namespace {

void put(const std::string& path, const uint8_t* data, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return;
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string dir = fuzz::workDir();
    const std::string table = dir + "/t.dbf";
    size_t tableSize = size;
    const uint8_t* memo = nullptr;
    size_t memoSize = 0;
    if (size >= 11 && std::memcmp(data, "DBFMEMO", 7) == 0) {
        uint32_t n = data[7] | (data[8] << 8) | (data[9] << 16) | (static_cast<uint32_t>(data[10]) << 24);
        data += 11;
        size -= 11;
        tableSize = n < size ? n : size;
        memo = data + tableSize;
        memoSize = size - tableSize;
    }
    put(table, data, tableSize);
    std::remove((dir + "/t.dbt").c_str());
    std::remove((dir + "/t.fpt").c_str());
    if (memo) {
        put(dir + "/t.dbt", memo, memoSize);
        put(dir + "/t.fpt", memo, memoSize);
    }
    // Read as by default, then salvaged (which reads on past what the default refuses).
    for (const bool salvage : {false, true}) {
        const dbconv::EngineOptions options{.salvage = salvage, .onRepair = [](const std::string&) {}};
        try {
            auto reader = dbconv::dbfStore().openRead({dir, "t.dbf"}, options);
            dbconv::Record record;
            for (int k = 0; k < 1000000 && reader->next(record); ++k) {
            }
        } catch (const dbconv::DbError&) {
            // A clear refusal is a correct outcome for damaged input.
        }
    }
    return 0;
}
