// Benchmark of reading MySQL tables whose rows are large (pictures, documents): a table of
// records/50 rows (at least 400) each holding a 1 MiB blob and a short text, read through the
// store without a key and with an integer key, beside `mariadb -B -N --quick` to a file. The
// peak memory of each read must stay bounded whatever the number of rows: the read keeps a
// bounded chunk of the table, not a thousand rows of it (target under 320 MB; a chunk of long
// rows read by offset may take 256 MB, so that the rows the server reads again to skip them
// stay few).
//
// Usage: bench_mysql_large_values --records N --dir WORKDIR. MySQL is the test server of
// tests/tools/mysql_server.sh (DBCONV_MYSQL_DIR, ODBCINI), which scripts/bench.sh starts.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "data/error.h"
#include "data/mysql_store.h"

#include "bench/bench_support.h"

using namespace dbconv;
namespace fs = std::filesystem;

namespace {

using bench::Clock;
using bench::peakKb;
using bench::resetPeak;
using bench::shell;

double since(Clock::time_point t) { return bench::seconds(t); }

constexpr size_t kBlobBytes = 1u << 20;
constexpr double kTargetMb = 320;

}  // namespace

int main(int argc, char** argv) {
    const bench::Options options = bench::options(argc, argv, "bench_mysql_large_values --records N --dir WORKDIR");
    const int64_t records = options.records;
    const std::string& dir = options.dir;
    // A thousand rows of a megabyte already make a gigabyte; more rows only take longer.
    const int64_t rows = std::clamp<int64_t>(records / 50, 400, 3000);
    bench::MysqlServer server;
    if (!server.start(dir, "bench_mysql_large_values")) return 1;
    const std::string client = "mariadb --defaults-file=" + server.dir() + "/user.cnf -B -N --quick";
    int status = 0;
    try {
        const std::string pid = std::to_string(getpid());
        const TableRef plain{"odbc_mysql", "bench_large_" + pid};
        const TableRef keyed{"odbc_mysql", "bench_large_keyed_" + pid};
        // Built by the server (not timed): a megabyte of varied bytes per row.
        const std::string build =
            "create table " + plain.table + " (ID INT NOT NULL, NAME VARCHAR(30), PICTURE LONGBLOB);"
            " insert into " + plain.table + " select seq, concat('photo ', seq), repeat(unhex(sha2(seq, 256)), " +
            std::to_string(kBlobBytes / 32) + ") from seq_1_to_" + std::to_string(rows) + ";"
            " create table " + keyed.table + " like " + plain.table + "; alter table " + keyed.table +
            " add primary key (ID); insert into " + keyed.table + " select * from " + plain.table;
        if (shell(client + " --max-allowed-packet=1G -e \"" + build + "\"") != 0) throw DbError("building the tables failed");

        auto readAll = [&](const TableRef& ref, long& kb) {
            resetPeak();
            const auto t = Clock::now();
            int64_t count = 0, bytes = 0;
            auto reader = mysqlStore().openRead(ref);
            Record r;
            while (reader->next(r)) {
                ++count;
                bytes += static_cast<int64_t>(r[2].s.size());
            }
            reader.reset();
            const double s = since(t);
            kb = peakKb();
            if (count != rows || bytes != rows * static_cast<int64_t>(kBlobBytes))
                throw DbError("read " + std::to_string(count) + " rows of " + std::to_string(bytes) + " bytes");
            return s;
        };
        const std::string dump = dir + "/bench_large_dump.txt";
        auto baseline = [&](const TableRef& ref) {
            const auto t = Clock::now();
            if (shell(client + " --max-allowed-packet=1G -e 'select * from " + ref.table + "' > " + dump) != 0)
                throw DbError("mariadb -B failed");
            return since(t);
        };
        long plainKb = 0, keyedKb = 0;
        const double plainS = readAll(plain, plainKb);
        const double plainBase = baseline(plain);
        const double keyedS = readAll(keyed, keyedKb);
        const double keyedBase = baseline(keyed);

        std::printf("bench_mysql_large_values: %lld rows of %zu KiB\n", static_cast<long long>(rows), kBlobBytes >> 10);
        auto line = [&](const char* what, double s, long kb, double base) {
            std::printf("%-26s %8.3f s %8.0f rows/s  peak %7.1f MB (target %.0f)%s   mariadb --quick %8.3f s  ratio %.2f\n",
                        what, s, rows / s, kb / 1024.0, kTargetMb, kb / 1024.0 <= kTargetMb ? "" : "  MISSED", base,
                        s / base);
        };
        line("store read, no key", plainS, plainKb, plainBase);
        line("store read, integer key", keyedS, keyedKb, keyedBase);
        shell(client + " -e 'drop table if exists " + plain.table + ", " + keyed.table + "'");
        fs::remove(dump);
    } catch (const DbError& e) {
        std::fprintf(stderr, "bench_mysql_large_values: %s\n", e.what());
        status = 1;
    }
    return status;
}
