// Writes and reads N records of the benchmark table through the Paradox store and compares
// the times with a raw sequential write and read of the same number of bytes.
//   bench_paradox --records N --dir WORKDIR
// Targets: reading within 5x and writing within 3x of the raw times; memory flat (the same
// peak whatever N). Also times a keyed table, whose writer keeps its keys in memory.
//
// The baselines, the same in bench_dbf: the raw write is a write in 1 MiB blocks followed by
// fsync, since the store's finish() syncs the table too (the write is timed from opening the
// created table to the end of finish()); the raw read is a read in 1 MiB blocks, timed once
// from the disk (the cached pages of both files dropped first) and once from the page cache.
// The targets are stated against the synced write and the read from disk; the page cache line
// shows the store's own cost.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "data/error.h"
#include "data/paradox/store.h"

#include "bench/bench_support.h"

using namespace dbconv;

namespace {

using bench::dropCache;
using bench::field;
using bench::peakRssKb;
using bench::seconds;

struct Timing {
    double write = 0, read = 0, readWarm = 0;
    size_t bytes = 0;
    long peakAfterWriteKb = 0;
};

Timing run(const std::string& dir, const std::string& name, long records, bool keyed) {
    // NAME A30, CITY A20, ID I, AMOUNT N, QTY S (created as I, which holds every 16-bit value),
    // BORN D, ACTIVE L, CODE A5.
    TableSchema schema{{field("NAME", ftString, 30), field("CITY", ftString, 20), field("ID", ftInteger),
                        field("AMOUNT", ftFloat), field("QTY", ftSmallint), field("BORN", ftDate),
                        field("ACTIVE", ftBoolean), field("CODE", ftString, 5)},
                       {}};
    if (keyed) {
        std::swap(schema.fields[0], schema.fields[2]);  // the key must be the first field
        schema.indexes.push_back({"PrimaryIndex", {"ID"}, ixPrimary | ixUnique});
    }
    const int idField = keyed ? 0 : 2, nameField = keyed ? 2 : 0;
    const TableRef ref{dir, name};
    static const char* const cities[] = {"Paris", "Lyon", "Marseille", "Besançon", "Orléans", "Nîmes"};

    Timing t;
    paradoxStore().create(ref, schema);
    auto t0 = std::chrono::steady_clock::now();
    {
        // The records are made beforehand (a pool reused in turn, only the id changes), so
        // that the time is the store's.
        std::vector<Record> pool(4096, Record(schema.fields.size()));
        char buf[64];
        for (size_t k = 0; k < pool.size(); ++k) {
            Record& rec = pool[k];
            std::snprintf(buf, sizeof buf, "Client numéro %zu", k * 7);
            rec[nameField].setText(buf);
            rec[1].setText(cities[k % 6]);
            rec[3].setFloat(double(k % 2000) / 100.0 - 10);
            rec[4].setInt(long(k) % 30000);
            rec[5].setDate({static_cast<int16_t>(1940 + k % 60), static_cast<uint8_t>(1 + k % 12),
                            static_cast<uint8_t>(1 + k % 28)});
            if (k % 11) rec[6].setBool(k % 2); else rec[6].setNull();
            rec[7].setText("AB");
        }
        t0 = std::chrono::steady_clock::now();
        auto writer = paradoxStore().openAppend(ref);
        for (long k = 0; k < records; ++k) {
            Record& rec = pool[size_t(k) % pool.size()];
            // Keyed: ids in a scrambled order, so that the writer really sorts.
            rec[idField].setInt(keyed ? (k * 7919) % records : k + 1);
            writer->append(rec);
        }
        writer->finish();
    }
    t.write = seconds(t0);
    t.peakAfterWriteKb = peakRssKb();
    t.bytes = static_cast<size_t>(std::filesystem::file_size(std::filesystem::path(dir) / name));

    auto readTable = [&]() {
        const auto start = std::chrono::steady_clock::now();
        long seen = 0;
        {
            auto reader = paradoxStore().openRead(ref);
            Record rec;
            while (reader->next(rec)) ++seen;
        }
        if (seen != records)
            throw DbError("read " + std::to_string(seen) + " records, wrote " + std::to_string(records));
        return seconds(start);
    };
    dropCache((std::filesystem::path(dir) / name).string());
    t.read = readTable();
    t.readWarm = readTable();
    return t;
}

}  // namespace

int main(int argc, char** argv) {
    long records = 100000;
    std::string dir = "/tmp";
    for (int k = 1; k + 1 < argc; k += 2) {
        if (!std::strcmp(argv[k], "--records")) records = std::atol(argv[k + 1]);
        else if (!std::strcmp(argv[k], "--dir")) dir = argv[k + 1];
    }
    std::filesystem::create_directories(dir);
    try {
        const Timing plain = run(dir, "bench.db", records, false);

        // The baseline: the same number of bytes written (and synced) and read in 1 MiB blocks.
        const bench::RawTimes rawTimes = bench::rawBaseline(dir + "/raw.bin", plain.bytes);
        const double rawWrite = rawTimes.write;
        const double rawCold = rawTimes.readCold;
        const double rawWarm = rawTimes.readWarm;

        std::printf("bench_paradox: %ld records, %zu bytes\n", records, plain.bytes);
        std::printf("  write:             %.3f s, %.0f rows/s; raw write+sync %.3f s; ratio %.2f (target <= 3)\n",
                    plain.write, records / plain.write, rawWrite, plain.write / rawWrite);
        std::printf("  read (from disk):  %.3f s, %.0f rows/s; raw read %.3f s; ratio %.2f (target <= 5)\n", plain.read,
                    records / plain.read, rawCold, plain.read / rawCold);
        std::printf("  read (page cache): %.3f s, %.0f rows/s; raw read %.3f s; ratio %.2f\n", plain.readWarm,
                    records / plain.readWarm, rawWarm, plain.readWarm / rawWarm);
        std::printf("  peak memory (VmHWM) after the plain table: %.1f MB (flat: the same for every N)\n",
                    plain.peakAfterWriteKb / 1024.0);

        const Timing keyed = run(dir, "keyed.db", records, true);
        std::printf("  keyed table (keys kept in memory, sorted at the end): write %.3f s, %.0f rows/s; "
                    "read (page cache) %.3f s; peak memory %.1f MB\n",
                    keyed.write, records / keyed.write, keyed.readWarm, keyed.peakAfterWriteKb / 1024.0);
    } catch (const DbError& e) {
        std::fprintf(stderr, "bench_paradox: %s\n", e.what());
        return 1;
    }
    return 0;
}
