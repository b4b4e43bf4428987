// Benchmark of the text imports, run as a user runs them (dbconv-cli -y -s ";" --field ...
// FILE.txt DEST), on one file of the benchmark rows in their text form:
//   TXT -> DBF      against a raw read of the text file (from disk) plus a synced write of
//                   the table's bytes                                              (target 4x)
//   TXT -> DB       keyed on its first field (the primary key the import gives a Paradox
//                   table), against the same anchor                                (target 6x):
//                   once with the lines in the file's order (numbers counted up, which as
//                   text keys come in key order within each number of digits), and once with
//                   the same lines in no order at all
//   TXT -> MySQL    against LOAD DATA LOCAL INFILE of the same file into a table of the same
//                   columns (target 1.5x; the import goes through Temp.dbf)
// with the peak memory of each import process (target under 64 MB, the same at every size).
// Each figure is the median of --reps runs (3 unless told), each run followed at once by its
// anchor; the ratio is the median of the ratios of each pair. The text file is dropped from
// the page cache before each run and each anchor. Each import is checked: the count it
// reports, and the records of the table read back (count, first fields, key order).
//
// The rows: ID;NAME;CITY;AMOUNT;RATE;DAY;ACTIVE, the text form of the benchmark schema (integer,
// text(30), text(20), decimal(12,2), double, date, boolean), Windows-1252, CR LF. The fields
// are wide enough that nothing is cut, and narrow enough that 10,000,000 records fit in a
// Paradox table (65,535 blocks of 16 KB).
//
// Usage: bench_text_import --records N --dir WORKDIR [--reps R]. MySQL is the test server of
// tests/tools/mysql_server.sh (DBCONV_MYSQL_DIR, ODBCINI), which scripts/bench.sh starts.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <numeric>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "convert/text_file.h"
#include "data/error.h"
#include "data/table_store.h"

using namespace dbconv;
namespace fs = std::filesystem;

namespace {

using bench::Clock;
using bench::Child;
using bench::runChild;
using bench::shell;

const char* const kUsage = "bench_text_import --records N --dir WORKDIR [--reps R]";

// The fields of the imported tables: the longest values of 10,000,000 rows fit.
const std::vector<std::string> kFields = {"ID:10", "NAME:30", "CITY:20", "AMOUNT:12", "RATE:17", "DAY:10", "ACTIVE:5"};

// The lines of the rows, in the order of `rowAt` (line p holds row rowAt(p), from 1).
template <typename RowAt>
void writeText(const std::string& path, int64_t records, RowAt rowAt) {
    const TextEncoding enc;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) throw DbError("cannot write " + path);
    std::string line, bytes;
    Record r;
    for (int64_t p = 0; p < records; ++p) {
        bench::textBenchmarkRow(r, rowAt(p));
        char tail[160];
        std::snprintf(tail, sizeof tail, ";%s;%.15g;%02d/%02d/%04d;%s\r\n", r[3].s.c_str(), r[4].f, int(r[5].date.day),
                      int(r[5].date.month), int(r[5].date.year), r[6].b ? "True" : "False");
        line = std::to_string(r[0].i) + ';' + r[1].s + ';' + r[2].s + tail;
        bytes.clear();
        enc.encode(line, bytes);
        if (std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) throw DbError("cannot write " + path);
    }
    if (std::fclose(f) != 0) throw DbError("cannot write " + path);
}

uintmax_t tableBytes(const std::string& path) {
    uintmax_t n = fs::file_size(path);
    const std::string px = path.substr(0, path.size() - 3) + ".px";
    if (fs::exists(px)) n += fs::file_size(px);
    return n;
}

// The records of a local table read back: their count, every ID once, NAME matching ID, and
// for a keyed table the IDs in byte order.
void checkTable(const std::string& path, int64_t records, bool keyed) {
    const std::string::size_type slash = path.rfind('/');
    const TableRef ref{path.substr(0, slash), path.substr(slash + 1)};
    auto reader = storeFor(ref).openRead(ref);
    Record r;
    int64_t count = 0;
    std::vector<bool> seen(size_t(records) + 1);
    std::string previous;
    auto bad = [&](const std::string& what) { return DbError(path + ": record " + std::to_string(count) + " " + what); };
    while (reader->next(r)) {
        ++count;
        const std::string& id = r[0].s;
        const int64_t i = std::atoll(id.c_str());
        if (i < 1 || i > records || seen[size_t(i)]) throw bad("holds the ID " + id + " again or out of range");
        seen[size_t(i)] = true;
        if (r[1].s != "Client n° " + id + " Dupré") throw bad("reads " + r[1].s);
        if (keyed && count > 1 && !(previous < id)) throw bad("is out of key order");
        previous = id;
    }
    if (count != records) throw DbError(path + ": " + std::to_string(count) + " records read back, not " + std::to_string(records));
}

}  // namespace

int main(int argc, char** argv) {
    const bench::Options options = bench::options(argc, argv, kUsage, true);
    const int64_t records = options.records;
    const std::string& dir = options.dir;
    const std::string cli = bench::cliPath();
    // The work directory of Temp.dbf lies in a home of the benchmark's own.
    bench::MysqlServer server;
    if (!server.start(dir, "bench_text_import")) return 1;
    const std::string client = server.client();

    int status = 0;
    const std::string remote = "bench_text_in_" + std::to_string(getpid());
    const std::string loaded = "bench_load_" + std::to_string(getpid());
    try {
        const std::string text = dir + "/in.txt", shuffled = dir + "/shuffled.txt";
        writeText(text, records, [](int64_t p) { return p + 1; });
        // The same lines in no order: line p holds row (p * step) mod N + 1, step prime to N.
        int64_t step = records * 618 / 1000 + 1;
        while (std::gcd(step, records) != 1) ++step;
        writeText(shuffled, records, [&](int64_t p) {
            return static_cast<int64_t>(static_cast<uint64_t>(p) * static_cast<uint64_t>(step) % static_cast<uint64_t>(records)) + 1;
        });
        const uintmax_t textBytes = fs::file_size(text);

        const std::string outFile = dir + "/cli-out.txt", errFile = dir + "/cli-stderr.txt";
        auto importOf = [&](const std::string& source, const std::string& dest) {
            return [&, source, dest] {
                bench::dropCache(source);
                std::vector<std::string> args = {cli, "-y", "-s", ";"};
                for (const std::string& f : kFields) {
                    args.push_back("--field");
                    args.push_back(f);
                }
                args.push_back(source);
                args.push_back(dest);
                Child c = runChild(args, bench::ChildFiles{{}, outFile, errFile});
                if (c.status != 0) {
                    shell("cat '" + errFile + "' >&2");
                    throw DbError("dbconv-cli failed on " + dest);
                }
                const std::string said = bench::fileText(outFile);
                if (said.find(std::to_string(records) + " Enregistrements transférés") == std::string::npos)
                    throw DbError("dbconv-cli on " + dest + " said: " + said);
                return c;
            };
        };
        // The anchor: the text file read from disk, the table's bytes written and synced.
        const std::string raw = dir + "/raw.bin";
        auto rawAnchor = [&](const std::string& table) {
            return [&, table] {
                bench::dropCache(text);
                auto t = Clock::now();
                {
                    std::vector<char> block(1 << 20);
                    FILE* f = std::fopen(text.c_str(), "rb");
                    while (std::fread(block.data(), 1, block.size(), f) > 0) {
                    }
                    std::fclose(f);
                }
                const double readS = bench::seconds(t);
                return readS + bench::rawBaseline(raw, tableBytes(table)).write;
            };
        };
        const std::string dbf = dir + "/out.dbf", db = dir + "/out.db", dbShuffled = dir + "/shuffled.db";
        const bench::Paired dbfRun = bench::paired(options.reps, importOf(text, dbf), rawAnchor(dbf));
        checkTable(dbf, records, false);
        const bench::Paired dbRun = bench::paired(options.reps, importOf(text, db), rawAnchor(db));
        checkTable(db, records, true);
        const bench::Paired shuffledRun = bench::paired(options.reps, importOf(shuffled, dbShuffled), rawAnchor(dbShuffled));
        checkTable(dbShuffled, records, true);

        // LOAD DATA LOCAL INFILE of the same file into a new table of the same columns.
        std::string columns;
        for (const std::string& f : kFields) {
            const size_t colon = f.find(':');
            columns += (columns.empty() ? "" : ", ") + f.substr(0, colon) + " varchar(" + f.substr(colon + 1) + ")";
        }
        bool loadOk = true;
        auto loadData = [&] {
            if (shell(client + " -e 'drop table if exists " + loaded + "; create table " + loaded + " (" + columns + ")'") != 0)
                throw DbError("cannot create the LOAD DATA table");
            bench::dropCache(text);
            auto t = Clock::now();
            loadOk = loadOk && shell(client + " --local-infile=1 -e \"load data local infile '" + text + "' into table " +
                                     loaded + " character set latin1 fields terminated by ';' lines terminated by '\\r\\n'\"") == 0;
            return bench::seconds(t);
        };
        const bench::Paired myRun = bench::paired(options.reps, importOf(text, "odbc_mysql:" + remote), loadData);

        std::printf("bench_text_import: %lld lines, %.1f MB of text; medians of %d runs\n", static_cast<long long>(records),
                    textBytes / 1048576.0, options.reps);
        bench::printPaired("TXT -> DBF", dbfRun, records, "raw read + synced write", 4.0);
        bench::printPaired("TXT -> DB", dbRun, records, "raw read + synced write", 6.0);
        bench::printPaired("TXT -> DB, no order", shuffledRun, records, "raw read + synced write", 6.0);
        if (loadOk)
            bench::printPaired("TXT -> MySQL", myRun, records, "LOAD DATA LOCAL INFILE", 1.5);
        else
            std::printf("%-22s %8.3f s  peak %6.1f MB   (LOAD DATA LOCAL INFILE refused by the server)\n", "TXT -> MySQL",
                        myRun.run.seconds, myRun.run.peakKb / 1024.0);

        for (const std::string& f : {text, shuffled, dbf, db, dbShuffled, dir + "/out.px", dir + "/shuffled.px", outFile, errFile})
            fs::remove(f);
    } catch (const DbError& e) {
        std::fprintf(stderr, "bench_text_import: %s\n", e.what());
        status = 1;
    }
    shell(client + " -e 'drop table if exists " + remote + "; drop table if exists " + loaded + "' 2>/dev/null");
    return status;
}
