// Writes and reads N records of the benchmark table through the Paradox store and compares
// the times with a raw sequential write and read of the same number of bytes.
//   bench_paradox --records N --dir WORKDIR
// Targets: reading within 5x and writing within 3x of the raw times; memory flat (the same
// peak whatever N). Also writes keyed tables in random key order at two sizes, N and a large
// one (5,000,000 from N = 100,000 on, else 10 N), each in a process of its own: each must read
// back in key order with a valid .PX, and the peak memory of the large one must be no higher
// than that of N (the writer's records beyond a fixed budget are sorted on disk).
//
// The baselines, the same in bench_dbf: the raw write is a write in 1 MiB blocks followed by
// fsync, since the store's finish() syncs the table too (the write is timed from opening the
// created table to the end of finish()); the raw read is a read in 1 MiB blocks, timed once
// from the disk (the cached pages of both files dropped first) and once from the page cache.
// The targets are stated against the synced write and the read from disk; the page cache line
// shows the store's own cost.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "data/byte_order.h"
#include "data/error.h"
#include "data/paradox/layout.h"
#include "data/paradox/values.h"
#include "data/paradox/writer.h"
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

// A permutation of 0..n-1 that looks random and needs no memory: a Feistel network over the
// next power of four, walked until it lands below n.
struct Scramble {
    explicit Scramble(uint64_t count) : n(count) {
        while ((uint64_t(1) << (2 * half)) < n) ++half;
    }
    uint64_t operator()(uint64_t x) const {
        const uint64_t mask = (uint64_t(1) << half) - 1;
        do {
            uint64_t l = x >> half, r = x & mask;
            for (uint64_t round = 0; round < 4; ++round) {
                uint64_t f = (r + round * 0x9E3779B97F4A7C15ull) * 0xBF58476D1CE4E5B9ull;
                f ^= f >> 31;
                const uint64_t next = l ^ (f & mask);
                l = r;
                r = next;
            }
            x = (l << half) | r;
        } while (x >= n);
        return x;
    }
    uint64_t n;
    int half = 1;
};

// Checks the .PX of a keyed table from its root down to the data blocks: each entry's key is
// the first key of the block it names and its count the records beneath it.
bool primaryIndexValid(const std::string& dbPath, const std::string& pxPath) {
    using namespace dbconv::paradox;
    auto bytesOf = [](const std::string& path) {
        std::string s;
        FILE* f = std::fopen(path.c_str(), "rb");
        if (!f) return s;
        char buf[1 << 16];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) s.append(buf, n);
        std::fclose(f);
        return s;
    };
    const std::string db = bytesOf(dbPath), px = bytesOf(pxPath);
    if (px.size() < 2048) return false;
    const Header h = parseHeader(db, db.size());
    const auto* d = reinterpret_cast<const uint8_t*>(db.data());
    const auto* x = reinterpret_cast<const uint8_t*>(px.data());
    size_t keyBytes = 0;
    for (int i = 0; i < h.keyFields; ++i) keyBytes += size_t(h.fields[i].bytes);
    const size_t pxHeader = le16(x + 2), pxBlock = size_t(x[5]) * 1024, entry = keyBytes + 6;
    if (le16(x) != entry) return false;
    bool ok = true;
    auto walk = [&](auto& self, uint16_t b, int level, const uint8_t* firstKey) -> size_t {
        if (level == 0) {
            const uint8_t* blk = d + h.headerSize + size_t(b - 1) * h.blockSize();
            if (firstKey && std::memcmp(blk + 6, firstKey, keyBytes) != 0) ok = false;
            return size_t(int16_t(le16(blk + 4))) / h.recordSize + 1;
        }
        const uint8_t* blk = x + pxHeader + size_t(b - 1) * pxBlock;
        const size_t n = size_t(int16_t(le16(blk + 4))) / entry + 1;
        size_t total = 0;
        for (size_t e = 0; e < n; ++e) {
            const uint8_t* p = blk + 6 + e * entry;
            if (e == 0 && firstKey && std::memcmp(p, firstKey, keyBytes) != 0) ok = false;
            const size_t count = size_t(getBig(p + keyBytes + 2, 2) ^ 0x8000);
            if (self(self, uint16_t(getBig(p + keyBytes, 2) ^ 0x8000), level - 1, p) != count) ok = false;
            total += count;
        }
        return total;
    };
    return walk(walk, le16(x + 0x1E), x[0x20], nullptr) == h.numRecords && ok;
}

struct KeyedRun {
    double write = 0, read = 0;
    long peakKb = 0;
    int ok = 0;  // read back in key order, all records, valid .PX
};

// Writes a keyed table of `records` records in random key order in a child process, so that
// its peak memory is its own, then reads it back and checks it.
KeyedRun keyedRun(const std::string& dir, long records) {
    int fds[2];
    if (pipe(fds) != 0) throw DbError("pipe failed");
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        KeyedRun r;
        try {
            const std::string name = "keyed" + std::to_string(records) + ".db";
            const TableRef ref{dir, name};
            TableSchema schema{{field("ID", ftInteger), field("NAME", ftString, 30), field("CITY", ftString, 20),
                                field("AMOUNT", ftFloat), field("BORN", ftDate)},
                               {{"PrimaryIndex", {"ID"}, ixPrimary | ixUnique}}};
            paradoxStore().create(ref, schema);
            std::vector<Record> pool(1024, Record(schema.fields.size()));
            for (size_t k = 0; k < pool.size(); ++k) {
                pool[k][1].setText("Client numéro " + std::to_string(k * 7));
                pool[k][2].setText(k % 3 ? "Besançon" : "Lyon");
                pool[k][3].setFloat(double(k % 2000) / 100.0 - 10);
                pool[k][4].setDate({static_cast<int16_t>(1940 + k % 60), uint8_t(1 + k % 12), uint8_t(1 + k % 28)});
            }
            const Scramble scramble{uint64_t(records)};
            bench::resetPeak();
            auto t0 = std::chrono::steady_clock::now();
            {
                auto writer = paradoxStore().openAppend(ref);
                for (long k = 0; k < records; ++k) {
                    Record& rec = pool[size_t(k) % pool.size()];
                    rec[0].setInt(int64_t(scramble(uint64_t(k))));
                    writer->append(rec);
                }
                writer->finish();
            }
            r.write = seconds(t0);
            r.peakKb = bench::peakKb();
            t0 = std::chrono::steady_clock::now();
            auto reader = paradoxStore().openRead(ref);
            Record rec;
            long seen = 0;
            bool ordered = true;
            while (reader->next(rec)) ordered = ordered && rec[0].i == seen++;
            r.read = seconds(t0);
            r.ok = ordered && seen == records &&
                   primaryIndexValid((std::filesystem::path(dir) / name).string(),
                                     (std::filesystem::path(dir) / ("keyed" + std::to_string(records) + ".px")).string());
            std::filesystem::remove(std::filesystem::path(dir) / name);
            std::filesystem::remove(std::filesystem::path(dir) / ("keyed" + std::to_string(records) + ".px"));
        } catch (const DbError& e) {
            std::fprintf(stderr, "bench_paradox: keyed %ld: %s\n", records, e.what());
        }
        (void)!write(fds[1], &r, sizeof r);
        _exit(0);
    }
    close(fds[1]);
    KeyedRun r;
    if (read(fds[0], &r, sizeof r) != sizeof r) r.ok = 0;
    close(fds[0]);
    waitpid(pid, nullptr, 0);
    return r;
}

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
    const bench::Options options = bench::options(argc, argv, "bench_paradox --records N --dir WORKDIR");
    const long records = static_cast<long>(options.records);
    const std::string dir = options.dir;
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

        // The header counts kept current while appending (every 4,096 records, every second,
        // after each megabyte of blocks), against counts written by finish() alone: best of
        // three, alternated.
        double counted = 1e9, atEnd = 1e9;
        for (int k = 0; k < 3; ++k) {
            paradox::setCommitInterval(0);
            atEnd = std::min(atEnd, run(dir, "count.db", records, false).write);
            paradox::setCommitInterval(4096);
            counted = std::min(counted, run(dir, "count.db", records, false).write);
        }
        std::filesystem::remove(std::filesystem::path(dir) / "count.db");
        std::printf("  header counts current while writing: %.3f s against %.3f s with the counts at the end only; "
                    "cost %+.1f%%\n",
                    counted, atEnd, 100.0 * (counted - atEnd) / atEnd);

        const Timing keyed = run(dir, "keyed.db", records, true);
        std::printf("  keyed table (scrambled ids): write %.3f s, %.0f rows/s; read (page cache) %.3f s\n",
                    keyed.write, records / keyed.write, keyed.readWarm);

        const long large = records >= 100000 ? 5000000 : records * 10;
        const KeyedRun small = keyedRun(dir, records), big = keyedRun(dir, large);
        for (const auto& [n, r] : {std::pair{records, small}, std::pair{large, big}})
            std::printf("  keyed, random key order, %ld records: write %.3f s, %.0f rows/s; read %.3f s; "
                        "peak memory while writing %.1f MB; %s\n",
                        n, r.write, n / r.write, r.read, r.peakKb / 1024.0,
                        r.ok ? "key order and .PX valid" : "FAILED: not in key order or .PX invalid");
        std::printf("  keyed peak memory, %ld vs %ld records: %.1f MB vs %.1f MB (target: no higher)\n", large,
                    records, big.peakKb / 1024.0, small.peakKb / 1024.0);
        if (!small.ok || !big.ok) return 1;
    } catch (const DbError& e) {
        std::fprintf(stderr, "bench_paradox: %s\n", e.what());
        return 1;
    }
    return 0;
}
