// Benchmark of the MySQL store beside the server's own tools, on the same rows in the same run:
//   insert through the store        against LOAD DATA LOCAL INFILE of the rows   (target 1.1x)
//   read through the store          against `mariadb -B -N --quick` to a file    (target 1.3x)
// once for a table without a key (the form the copies create: read by LIMIT chunks) and once
// for a table with an integer primary key (read by key ranges), with the peak memory of each
// phase (target under 64 MB, the same at every size).
//
// The benchmark schema: ID integer, NAME text(30), CITY text(20), AMOUNT decimal(12,2),
// RATE double, DAY date, ACTIVE boolean, PAID boolean. The booleans are TINYINT(1) columns,
// which the reader checks with one scan when it opens the table; that scan is timed on its own
// (the same query through the client) and shown as a share of the read.
//
// Usage: bench_mysql --records N --dir WORKDIR. MySQL is the test server of
// tests/tools/mysql_server.sh (DBCONV_MYSQL_DIR, ODBCINI), which scripts/bench.sh starts.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "data/mysql_store.h"
#include "data/error.h"

#include "bench/bench_support.h"

using namespace dbconv;
namespace fs = std::filesystem;

namespace {

using bench::Clock;
using bench::peakKb;
using bench::resetPeak;
using bench::shell;

double since(Clock::time_point t) { return bench::seconds(t); }

const char* kCities[] = {"Paris", "Lyon", "Besançon", "Orléans", "Saint-Étienne", "Nîmes", "Reims", "Aix"};

void fill(Record& r, int64_t i) {
    r.resize(8);
    r[0].setInt(i);
    r[1].setText("Client n° " + std::to_string(i) + " Dupré");
    r[2].setText(kCities[i % 8]);
    const int64_t cents = (i * 7919) % 10000000000LL;
    char amount[32];
    std::snprintf(amount, sizeof amount, "%s%lld.%02lld", (i % 5 == 0 && cents) ? "-" : "",
                  static_cast<long long>(cents / 100), static_cast<long long>(cents % 100));
    r[3].setDecimal(amount);
    r[4].setFloat(static_cast<double>(i) / 7.0);
    r[5].setDate({static_cast<int16_t>(1950 + i % 70), static_cast<uint8_t>(1 + i % 12), static_cast<uint8_t>(1 + i % 28)});
    r[6].setBool(i % 3 == 0);
    r[7].setBool(i % 2 == 0);
}

std::string tsvLine(const Record& r) {
    char date[16];
    std::snprintf(date, sizeof date, "%04d-%02d-%02d", r[5].date.year, r[5].date.month, r[5].date.day);
    char rate[32];
    std::snprintf(rate, sizeof rate, "%.17g", r[4].f);
    return std::to_string(r[0].i) + '\t' + r[1].s + '\t' + r[2].s + '\t' + r[3].s + '\t' + rate + '\t' + date + '\t' +
           (r[6].b ? "1" : "0") + '\t' + (r[7].b ? "1" : "0") + '\n';
}

}  // namespace

int main(int argc, char** argv) {
    const bench::Options a = bench::options(argc, argv, "bench_mysql --records N --dir WORKDIR");
    bench::MysqlServer server;
    if (!server.start(a.dir, "bench_mysql")) return 1;
    const std::string client = "mariadb --defaults-file=" + server.dir() + "/user.cnf --local-infile=1 -B -N --quick";
    int status = 0;
    try {
        TableStore& store = mysqlStore();
        const std::string pid = std::to_string(getpid());
        const TableRef plain{"odbc_mysql", "bench_store_" + pid};
        const TableRef loaded{"odbc_mysql", "bench_load_" + pid};
        const TableRef keyed{"odbc_mysql", "bench_keyed_" + pid};
        TableSchema schema;
        schema.fields = {{"ID", ftInteger}, {"NAME", ftString, 30}, {"CITY", ftString, 20}, {"AMOUNT", ftBCD, 12, 2},
                         {"RATE", ftFloat}, {"DAY", ftDate}, {"ACTIVE", ftBoolean}, {"PAID", ftBoolean}};

        // Insert through the store.
        store.create(plain, schema);
        resetPeak();
        auto t = Clock::now();
        {
            auto w = store.openAppend(plain);
            Record r;
            for (int64_t i = 1; i <= a.records; ++i) {
                fill(r, i);
                w->append(r);
            }
            w->finish();
        }
        const double insertS = since(t);
        const long insertKb = peakKb();

        // The same rows through LOAD DATA LOCAL INFILE (the file is written beforehand).
        const std::string tsv = a.dir + "/bench_mysql_rows.tsv";
        {
            std::ofstream out(tsv, std::ios::binary);
            Record r;
            for (int64_t i = 1; i <= a.records; ++i) {
                fill(r, i);
                out << tsvLine(r);
            }
        }
        store.create(loaded, schema);
        t = Clock::now();
        if (shell(client + " -e \"LOAD DATA LOCAL INFILE '" + tsv + "' INTO TABLE " + loaded.table +
                  " CHARACTER SET utf8mb4\"") != 0)
            throw DbError("LOAD DATA failed");
        const double loadS = since(t);

        // Read through the store, without a key.
        resetPeak();
        t = Clock::now();
        int64_t count = 0;
        {
            auto reader = store.openRead(plain);
            Record r;
            while (reader->next(r)) ++count;
        }
        const double readS = since(t);
        const long readKb = peakKb();
        if (count != a.records) throw DbError("read " + std::to_string(count) + " records");

        const std::string dump = a.dir + "/bench_mysql_dump.txt";
        t = Clock::now();
        if (shell(client + " -e 'select * from " + plain.table + "' > " + dump) != 0) throw DbError("mariadb -B failed");
        const double dumpS = since(t);
        // What the boolean check costs: its query, alone.
        t = Clock::now();
        shell(client + " -e 'select bit_or(ACTIVE & ~1), bit_or(PAID & ~1) from " + plain.table +
              "' > /dev/null");
        const double checkS = since(t);

        // The same table with an integer primary key (built by the server, not timed).
        shell(client + " -e 'create table " + keyed.table + " like " + plain.table + "; alter table " + keyed.table +
              " add primary key (ID); insert into " + keyed.table + " select * from " + plain.table + "'");
        resetPeak();
        t = Clock::now();
        count = 0;
        int64_t wrong = 0;
        {
            // In key order: each record is compared with the one that was inserted, so that a
            // fast path that stored something else shows here.
            auto reader = store.openRead(keyed);
            Record r, expected;
            while (reader->next(r)) {
                fill(expected, ++count);
                if (r != expected) ++wrong;
            }
        }
        const double keyedS = since(t);
        const long keyedKb = peakKb();
        if (count != a.records || wrong != 0)
            throw DbError("keyed read " + std::to_string(count) + " records, " + std::to_string(wrong) + " different");
        t = Clock::now();
        shell(client + " -e 'select * from " + keyed.table + "' > " + dump);
        const double keyedDumpS = since(t);

        auto line = [&](const char* what, double s, long kb, const char* base, double baseS, double target) {
            std::printf("%-26s %8.3f s %10.0f rows/s  peak %6.1f MB   %-22s %8.3f s  ratio %.2f (target %.2f)%s\n", what,
                        s, a.records / s, kb / 1024.0, base, baseS, s / baseS, target,
                        s / baseS <= target ? "" : "  MISSED");
        };
        std::printf("bench_mysql: %lld records\n", static_cast<long long>(a.records));
        line("store insert", insertS, insertKb, "LOAD DATA LOCAL INFILE", loadS, 1.1);
        line("store read, no key", readS, readKb, "mariadb --quick", dumpS, 1.3);
        line("store read, integer key", keyedS, keyedKb, "mariadb --quick", keyedDumpS, 1.3);
        std::printf("%-26s %8.3f s (%.1f %% of the read without a key)\n", "boolean check (2 columns)", checkS,
                    100.0 * checkS / readS);
        for (const TableRef& r : {plain, loaded, keyed}) shell(client + " -e 'drop table if exists " + r.table + "'");
        fs::remove(tsv);
        fs::remove(dump);
    } catch (const DbError& e) {
        std::fprintf(stderr, "bench_mysql: %s\n", e.what());
        status = 1;
    }
    return status;
}
