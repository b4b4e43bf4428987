// Writes and reads N records of a typical table through the dBASE store and compares the
// times with a raw sequential write and read of the same number of bytes.
//   bench_dbf --records N --dir WORKDIR
// Targets: reading within 5x and writing within 3x of the raw times; peak memory under 20 MB
// whatever N.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include "data/codepage_detect.h"
#include "data/dbase/writer.h"
#include "data/dbf_store.h"
#include "data/error.h"

#include "bench/bench_support.h"

using namespace dbconv;

namespace {

using bench::dropCache;
using bench::field;
using bench::peakRssKb;
using bench::seconds;

}  // namespace

int main(int argc, char** argv) {
    const bench::Options options = bench::options(argc, argv, "bench_dbf --records N --dir WORKDIR");
    const long records = static_cast<long>(options.records);
    const std::string dir = options.dir;
    try {
        // ID N(10,0), NAME C(30), CITY C(20), AMOUNT N(12,2), QTY N(6,0), BORN D, ACTIVE L, CODE C(5).
        const TableSchema schema{{field("ID", ftBCD, 9), field("NAME", ftString, 30), field("CITY", ftString, 20),
                                  field("AMOUNT", ftBCD, 10, 2), field("QTY", ftBCD, 5), field("BORN", ftDate),
                                  field("ACTIVE", ftBoolean), field("CODE", ftString, 5)},
                                 {}};
        const TableRef ref{dir, "bench.dbf"};
        static const char* const cities[] = {"Paris", "Lyon", "Marseille", "Besançon", "Orléans", "Nîmes"};

        // A pool of distinct records, cycled through, so that the figures measure the store
        // rather than the formatting of test values.
        std::vector<Record> pool(997, Record(schema.fields.size()));
        char buf[64];
        for (size_t k = 0; k < pool.size(); ++k) {
            Record& rec = pool[k];
            std::snprintf(buf, sizeof buf, "Client numéro %zu", k);
            rec[1].setText(buf);
            rec[2].setText(cities[k % 6]);
            std::snprintf(buf, sizeof buf, "%s%zu.%02zu", k % 7 ? "" : "-", k * 7919 % 1000000, k % 100);
            rec[3].setDecimal(buf);
            std::snprintf(buf, sizeof buf, "%zu", k * 31 % 100000);
            rec[4].setDecimal(buf);
            rec[5].setDate({static_cast<int16_t>(1940 + k % 60), static_cast<uint8_t>(1 + k % 12),
                            static_cast<uint8_t>(1 + k % 28)});
            if (k % 11) rec[6].setBool(k % 2); else rec[6].setNull();
            rec[7].setText("AB");
        }

        auto writeTable = [&]() {
            const auto start = std::chrono::steady_clock::now();
            dbfStore().create(ref, schema);
            auto writer = dbfStore().openAppend(ref);
            for (long k = 0; k < records; ++k) {
                Record& rec = pool[k % pool.size()];
                auto r = std::to_chars(buf, buf + sizeof buf, k + 1);
                rec[0].setDecimal(std::string_view(buf, r.ptr - buf));
                writer->append(rec);
            }
            writer->finish();
            return seconds(start);  // finish() syncs the table to disk
        };
        // The header count kept current as records are appended (every 4,096 records or
        // second), against a count written by finish() alone.
        // Alternated, the best of three each, so that neither gains from the other's warm-up.
        double writeCountAtEnd = 1e9, writeTime = 1e9;
        for (int run = 0; run < 3; ++run) {
            dbase::setHeaderCountInterval(0, false);
            writeCountAtEnd = std::min(writeCountAtEnd, writeTable());
            dbase::setHeaderCountInterval(4096, true);
            writeTime = std::min(writeTime, writeTable());
        }
        const auto bytes = static_cast<size_t>(std::filesystem::file_size(ref.localPath()));

        auto readTable = [&]() {
            const auto start = std::chrono::steady_clock::now();
            long seen = 0;
            auto reader = dbfStore().openRead(ref);
            Record rec;
            while (reader->next(rec)) ++seen;
            if (seen != records) {
                std::fprintf(stderr, "read %ld records, wrote %ld\n", seen, records);
                std::exit(1);
            }
            return seconds(start);
        };
        dropCache(ref.localPath());
        const double readCold = readTable();
        const double readWarm = readTable();

        // Opening a table that declares no code page reads a bounded sample of its text once
        // (at most kCodePageSampleReadBytes), whatever the table's size.
        {
            std::FILE* f = std::fopen(ref.localPath().c_str(), "r+b");
            std::fseek(f, 29, SEEK_SET);
            std::fputc(0, f);
            std::fclose(f);
        }
        dropCache(ref.localPath());
        const auto openStart = std::chrono::steady_clock::now();
        auto undeclared = dbfStore().openRead(ref);
        const double openUndeclared = seconds(openStart);
        const bool detected = undeclared->codePageDetected();
        undeclared.reset();

        // The baseline: the same number of bytes written (and synced) and read in 1 MiB blocks.
        const bench::RawTimes rawTimes = bench::rawBaseline(dir + "/raw.bin", bytes);
        const double rawWrite = rawTimes.write;
        const double rawCold = rawTimes.readCold;
        const double rawWarm = rawTimes.readWarm;

        std::printf("bench_dbf: %ld records, %zu bytes\n", records, bytes);
        std::printf("  write:             %.3f s, %.0f rows/s; raw write+sync %.3f s; ratio %.2f (target <= 3)\n",
                    writeTime, records / writeTime, rawWrite, writeTime / rawWrite);
        std::printf("  header count current while writing: %.3f s against %.3f s with the count at the end only; cost %+.1f%%\n",
                    writeTime, writeCountAtEnd, 100.0 * (writeTime - writeCountAtEnd) / writeCountAtEnd);
        std::printf("  open, code page undeclared (%s, sample of at most %zu bytes read, cold): %.1f ms\n",
                    detected ? "detected" : "not detected", kCodePageSampleReadBytes, openUndeclared * 1000);
        std::printf("  read (from disk):  %.3f s, %.0f rows/s; raw read %.3f s; ratio %.2f (target <= 5)\n", readCold,
                    records / readCold, rawCold, readCold / rawCold);
        std::printf("  read (page cache): %.3f s, %.0f rows/s; raw read %.3f s; ratio %.2f\n", readWarm,
                    records / readWarm, rawWarm, readWarm / rawWarm);
        std::printf("  peak memory (ru_maxrss): %.1f MB (target < 20)\n", peakRssKb() / 1024.0);
    } catch (const DbError& e) {
        std::fprintf(stderr, "bench_dbf: %s\n", e.what());
        return 1;
    }
    return 0;
}
