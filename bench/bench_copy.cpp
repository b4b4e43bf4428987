// Benchmark of the six table copies, each run as `dbconv-cli` in a child process, beside the
// baselines the targets are stated against, on the same rows in the same run:
//   DBF -> MySQL, DB -> MySQL    against LOAD DATA LOCAL INFILE of the rows   (target 1.1x)
//   MySQL -> DBF, MySQL -> DB    against `mariadb -B -N --quick` to a file    (target 1.3x)
//   DBF -> DB, DB -> DBF         against `cp` of the source file and a `sync` of the copy
//                                (dbconv-cli syncs the table it writes)        (target 3x)
// and the peak memory of each child (target under 64 MB, the same at every size).
// Every copy and baseline is run --reps times (3 unless told), each run after a sync and
// into a new file, and the median is shown: on a shared virtual machine one run varies by a
// third with the load of the host and where the threads land.
//
// The benchmark schema: ID integer, NAME text(30), CITY text(20), AMOUNT decimal(12,2),
// RATE double, DAY date, ACTIVE boolean — the kind of row a legacy customer table holds.
// DBF -> MySQL runs too on a second dBASE table as legacy applications declare one: ID N10,
// NAME C30, CITY C20, AMOUNT N12.2, QTY N6, BORN D, ACTIVE L, CODE C5 (against LOAD DATA of
// its rows).
//
// Usage: bench_copy --records N --dir WORKDIR [--reps R]. MySQL is the test server of
// tests/tools/mysql_server.sh (DBCONV_MYSQL_DIR, ODBCINI): without it the benchmark fails.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench/bench_support.h"

#include "data/table_store.h"

namespace fs = std::filesystem;
using namespace dbconv;

namespace {

using Run = bench::Child;

// Runs `argv` in a child, its output to `out` (or /dev/null), and measures it.
Run runChild(const std::vector<std::string>& argv, const std::string& out = "/dev/null",
             const std::string& in = "/dev/null") {
    return bench::runChild(argv, bench::ChildFiles{in, out, {}});
}

const std::vector<FieldDef> kSchema = {
    {"ID", ftInteger},       {"NAME", ftString, 30}, {"CITY", ftString, 20}, {"AMOUNT", ftBCD, 12, 2},
    {"RATE", ftFloat},       {"DAY", ftDate},        {"ACTIVE", ftBoolean},
};

const char* const kCities[] = {"Paris", "Lyon", "Marseille", "Orléans", "Besançon", "Saint-Étienne", "Nîmes"};

void fillRow(int64_t k, Record& r) {
    r[0].setInt(k);
    r[1].setText("Client n°" + std::to_string(k) + " Dupré");
    r[2].setText(kCities[k % 7]);
    char amount[32];
    std::snprintf(amount, sizeof amount, "%s%lld.%02lld", k % 5 == 0 ? "-" : "", static_cast<long long>(k * 37 % 100000000),
                  static_cast<long long>(k % 100));
    r[3].setDecimal(amount);
    r[4].setFloat(static_cast<double>(k) / 7.0);
    r[5].setDate({static_cast<int16_t>(1950 + k % 70), static_cast<uint8_t>(1 + k % 12), static_cast<uint8_t>(1 + k % 28)});
    r[6].setBool(k % 2 == 0);
}

// The second table: the same kind of row in the declarations of a dBASE application.
const std::vector<FieldDef> kSchema8 = {
    {"ID", ftBCD, 9, 0},  {"NAME", ftString, 30}, {"CITY", ftString, 20}, {"AMOUNT", ftBCD, 10, 2},
    {"QTY", ftSmallint},  {"BORN", ftDate},       {"ACTIVE", ftBoolean},  {"CODE", ftString, 5},
};

void fillRow8(int64_t k, Record& r) {
    Record seven(kSchema.size());
    fillRow(k, seven);
    r[0].setDecimal(std::to_string(k));
    r[1] = seven[1];
    r[2] = seven[2];
    r[3] = seven[3];
    r[4].setInt(k % 10000);
    r[5] = seven[5];
    r[6] = seven[6];
    char code[8];
    std::snprintf(code, sizeof code, "C%04lld", static_cast<long long>(k % 10000));
    r[7].setText(code);
}

void writeTsv8(const std::string& path, int64_t n) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (!f) throw std::runtime_error("cannot write " + path);
    Record r(kSchema8.size());
    for (int64_t k = 1; k <= n; ++k) {
        fillRow8(k, r);
        std::fprintf(f, "%s\t%s\t%s\t%s\t%lld\t%04d-%02d-%02d\t%d\t%s\n", r[0].s.c_str(), r[1].s.c_str(), r[2].s.c_str(),
                     r[3].s.c_str(), static_cast<long long>(r[4].i), r[5].date.year, r[5].date.month, r[5].date.day,
                     r[6].b ? 1 : 0, r[7].s.c_str());
    }
    std::fclose(f);
}

// The same rows as LOAD DATA reads them (tab-separated, the client's UTF-8).
void writeTsv(const std::string& path, int64_t n) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (!f) throw std::runtime_error("cannot write " + path);
    Record r(kSchema.size());
    for (int64_t k = 1; k <= n; ++k) {
        fillRow(k, r);
        std::fprintf(f, "%lld\t%s\t%s\t%s\t%.17g\t%04d-%02d-%02d\t%d\n", static_cast<long long>(r[0].i), r[1].s.c_str(),
                     r[2].s.c_str(), r[3].s.c_str(), r[4].f, r[5].date.year, r[5].date.month, r[5].date.day,
                     r[6].b ? 1 : 0);
    }
    std::fclose(f);
}

void writeSource(const TableRef& ref, int64_t n, const std::vector<FieldDef>& schema = kSchema,
                 void (*fill)(int64_t, Record&) = fillRow) {
    TableStore& store = storeFor(ref);
    store.create(ref, TableSchema{schema, {}});
    auto w = store.openAppend(ref);
    Record r(schema.size());
    for (int64_t k = 1; k <= n; ++k) {
        fill(k, r);
        w->append(r);
    }
    w->finish();
}

long selfPeakKb() {
    struct rusage u {};
    ::getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
    const bench::Options options = bench::options(argc, argv, "bench_copy --records N --dir WORKDIR [--reps R]", true);
    const int64_t n = options.records;
    const std::string dir = options.dir;
    const int reps = options.reps;
    const fs::path self = fs::read_symlink("/proc/self/exe");
    const std::string cli = (self.parent_path().parent_path() / "app" / "dbconv-cli").string();
    if (!fs::exists(cli)) {
        std::fprintf(stderr, "bench_copy: %s is not built\n", cli.c_str());
        return 1;
    }
    const char* myDir = std::getenv("DBCONV_MYSQL_DIR");
    if (!myDir || !std::getenv("ODBCINI")) {
        std::fprintf(stderr,
                     "bench_copy: no MySQL test server; start one first:\n"
                     "  . tests/tools/mysql_server.sh && mysql_test_server_start /tmp/bench-mysql\n");
        return 1;
    }
    const std::string userCnf = std::string("--defaults-file=") + myDir + "/user.cnf";
    auto sql = [&](const std::string& statement, const std::string& out = "/dev/null") {
        return runChild({"mariadb", userCnf, "--local-infile=1", "-B", "-N", "--quick", "-e", statement}, out);
    };

    fs::create_directories(dir);
    const std::string d = dir + "/";
    const std::string tag = std::to_string(::getpid());
    const std::string tDbf = "bench_dbf_" + tag, tDb = "bench_db_" + tag, tLoad = "bench_load_" + tag,
                      tDbf8 = "bench_dbf8_" + tag;

    std::printf("bench_copy: %lld rows of the benchmark schema (ID, NAME, CITY, AMOUNT, RATE, DAY, ACTIVE); "
                "medians of %d runs\n",
                static_cast<long long>(n), reps);
    writeSource({dir, "src.dbf"}, n);
    writeTsv(d + "rows.tsv", n);
    writeSource({dir, "src8.dbf"}, n, kSchema8, fillRow8);
    writeTsv8(d + "rows8.tsv", n);

    struct Line {
        const char* what;
        Run run;
        const char* baselineName;
        Run baseline;
        double target;
    };
    std::vector<Line> lines;
    bool failed = false;
    auto cliRun = [&](const std::string& from, const std::string& to) {
        Run r = runChild({cli, "-y", from, to});
        if (r.status != 0) {
            std::fprintf(stderr, "bench_copy: dbconv-cli %s %s failed (status %d)\n", from.c_str(), to.c_str(), r.status);
            failed = true;
        }
        return r;
    };

    // cp, then the copy synced, as one child.
    auto cpSync = [&](const std::string& from, const std::string& to) {
        return runChild({"sh", "-c", "cp \"$0\" \"$1\" && sync \"$1\"", from, to});
    };
    // The median of `reps` runs of `run`, each after a sync and into a new `to` (the last
    // one kept; none for a MySQL table, which the copy replaces): no run pays for the
    // writeback of the one before or for replacing its file.
    auto median = [&](const std::string& to, const std::function<Run()>& run) {
        return bench::median(reps, [&] {
            if (!to.empty()) fs::remove(to);
            ::sync();
            return run();
        });
    };
    const Run cpDbf = median(d + "cp.dbf", [&] { return cpSync(d + "src.dbf", d + "cp.dbf"); });
    const Run dbfToMysql = median("", [&] { return cliRun(d + "src.dbf", "odbc_mysql:" + tDbf); });
    // LOAD DATA into a new empty table each time, the way the copy fills one.
    const Run load = median("", [&] {
        sql("drop table if exists `" + tLoad + "`; create table `" + tLoad + "` like `" + tDbf + "`");
        return sql("load data local infile '" + d + "rows.tsv' into table `" + tLoad +
                   "` character set utf8mb4 (ID, NAME, CITY, AMOUNT, RATE, DAY, @a) set ACTIVE = (@a = '1')");
    });
    const Run dbf8ToMysql = median("", [&] { return cliRun(d + "src8.dbf", "odbc_mysql:" + tDbf8); });
    const Run load8 = median("", [&] {
        sql("drop table if exists `" + tLoad + "`; create table `" + tLoad + "` like `" + tDbf8 + "`");
        return sql("load data local infile '" + d + "rows8.tsv' into table `" + tLoad +
                   "` character set utf8mb4 (ID, NAME, CITY, AMOUNT, QTY, BORN, @a, CODE) set ACTIVE = (@a = '1')");
    });
    const Run mysqlToDbf = median(d + "from_mysql.dbf", [&] { return cliRun("odbc_mysql:" + tDbf, d + "from_mysql.dbf"); });
    const Run dump = median(d + "dump.tsv", [&] { return sql("select * from `" + tDbf + "`", d + "dump.tsv"); });
    const Run dbfToDb = median(d + "src.db", [&] { return cliRun(d + "src.dbf", d + "src.db"); });
    const Run cpDb = median(d + "cp.db", [&] { return cpSync(d + "src.db", d + "cp.db"); });
    const Run dbToMysql = median("", [&] { return cliRun(d + "src.db", "odbc_mysql:" + tDb); });
    const Run mysqlToDb = median(d + "from_mysql.db", [&] { return cliRun("odbc_mysql:" + tDb, d + "from_mysql.db"); });
    const Run dbToDbf = median(d + "from_db.dbf", [&] { return cliRun(d + "src.db", d + "from_db.dbf"); });
    sql("drop table if exists `" + tDbf + "`, `" + tDb + "`, `" + tLoad + "`, `" + tDbf8 + "`");
    if (load.status != 0 || dump.status != 0 || load8.status != 0) {
        std::fprintf(stderr, "bench_copy: the mariadb baselines failed (load %d, dump %d, load of the second table %d)\n",
                     load.status, dump.status, load8.status);
        failed = true;
    }

    lines.push_back({"DBF -> MySQL", dbfToMysql, "LOAD DATA", load, 1.1});
    lines.push_back({"DBF8 -> MySQL", dbf8ToMysql, "LOAD DATA 8", load8, 1.1});
    lines.push_back({"DB -> MySQL", dbToMysql, "LOAD DATA", load, 1.1});
    lines.push_back({"MySQL -> DBF", mysqlToDbf, "mariadb -B", dump, 1.3});
    lines.push_back({"MySQL -> DB", mysqlToDb, "mariadb -B", dump, 1.3});
    lines.push_back({"DBF -> DB", dbfToDb, "cp+sync dbf", cpDbf, 3.0});
    lines.push_back({"DB -> DBF", dbToDbf, "cp+sync db", cpDb, 3.0});

    std::printf("%-14s %9s %12s %9s   %-10s %9s %12s %7s %7s\n", "copy", "seconds", "rows/s", "peak MB", "baseline",
                "seconds", "rows/s", "ratio", "target");
    for (const Line& l : lines) {
        if (l.run.status != 0 || l.baseline.status != 0) {
            std::printf("%-14s failed (dbconv-cli status %d, %s status %d)\n", l.what, l.run.status, l.baselineName,
                        l.baseline.status);
            continue;
        }
        const double ratio = l.baseline.seconds > 0 ? l.run.seconds / l.baseline.seconds : 0;
        std::printf("%-14s %9.3f %12.0f %9.1f   %-10s %9.3f %12.0f %6.2fx %6.1fx%s\n", l.what, l.run.seconds,
                    l.run.seconds > 0 ? n / l.run.seconds : 0, l.run.peakKb / 1024.0, l.baselineName,
                    l.baseline.seconds, l.baseline.seconds > 0 ? n / l.baseline.seconds : 0, ratio, l.target,
                    ratio > l.target ? "  (over target)" : "");
        if (l.run.peakKb > 64 * 1024) std::printf("%-14s peak memory over 64 MB\n", l.what);
    }
    std::printf("bench_copy process (writes the sources): peak %.1f MB\n", selfPeakKb() / 1024.0);
    return failed ? 1 : 0;
}
