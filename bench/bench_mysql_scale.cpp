// Benchmark of the MySQL copies at two sizes, N and 10 N rows, each beside its anchor in the
// same run, `dbconv-cli` in a child process:
//   MySQL -> DBF, MySQL -> DB, without a key and with an integer key
//                    against `mariadb -B -N --quick` of the table to a file   (target 1.3x)
//   DBF -> MySQL     against LOAD DATA LOCAL INFILE of the same rows          (target 1.1x)
// and, for every path, the time at 10 N over the time at N (target 11x) and the peak memory of
// the child at both sizes (target under 64 MB, the same at both).
//
// The rows are the benchmark schema (ID, NAME, CITY, AMOUNT, RATE, DAY, ACTIVE, PAID), made by
// the server from its sequence engine; the DBF source is what MySQL -> DBF wrote, the file
// LOAD DATA reads is what the client dumped.
//
// Usage: bench_mysql_scale --records N --dir WORKDIR [--reps R] (R runs of each, the median
// shown). MySQL is the test server of tests/tools/mysql_server.sh (DBCONV_MYSQL_DIR, ODBCINI).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_support.h"

namespace fs = std::filesystem;

namespace {

using Run = bench::Child;

Run runChild(const std::vector<std::string>& argv, const std::string& out = "/dev/null") {
    return bench::runChild(argv, bench::ChildFiles{"/dev/null", out, {}});
}

using bench::median;

struct Result {
    std::string path;
    std::string anchorName;
    double target = 0;
    Run run[2], anchor[2];  // at N and 10 N
};

}  // namespace

int main(int argc, char** argv) {
    // One run of each unless told: the runs at 10 N take long.
    const bool repsGiven = std::any_of(argv + 1, argv + argc, [](const char* a) { return !std::strcmp(a, "--reps"); });
    const bench::Options options =
        bench::options(argc, argv, "bench_mysql_scale --records N --dir WORKDIR [--reps R]", true);
    const long long n = options.records;
    const int reps = repsGiven ? options.reps : 1;
    const std::string dir = options.dir;
    const fs::path self = fs::read_symlink("/proc/self/exe");
    const std::string cli = (self.parent_path().parent_path() / "app" / "dbconv-cli").string();
    const char* myDir = std::getenv("DBCONV_MYSQL_DIR");
    if (!fs::exists(cli) || !myDir || !std::getenv("ODBCINI")) {
        std::fprintf(stderr, "bench_mysql_scale: needs %s and a MySQL test server (tests/tools/mysql_server.sh)\n",
                     cli.c_str());
        return 1;
    }
    const std::string userCnf = std::string("--defaults-file=") + myDir + "/user.cnf";
    auto sql = [&](const std::string& statement, const std::string& out = "/dev/null") {
        return runChild({"mariadb", userCnf, "--local-infile=1", "-B", "-N", "--quick", "-e", statement}, out);
    };
    fs::create_directories(dir);
    const std::string d = dir + "/", tag = std::to_string(::getpid());
    const std::string plain = "scale_plain_" + tag, keyed = "scale_keyed_" + tag, back = "scale_back_" + tag,
                      loaded = "scale_load_" + tag;

    std::vector<Result> results = {
        {"MySQL -> DBF, no key", "mariadb -B --quick", 1.3, {}, {}},
        {"MySQL -> DBF, int key", "mariadb -B --quick", 1.3, {}, {}},
        {"MySQL -> DB, no key", "mariadb -B --quick", 1.3, {}, {}},
        {"MySQL -> DB, int key", "mariadb -B --quick", 1.3, {}, {}},
        {"DBF -> MySQL", "LOAD DATA LOCAL", 1.1, {}, {}},
    };
    bool failed = false;
    // Warm cache at both sizes: the tables of 10 N rows (two of about 100 bytes a row) must fit
    // the server's buffer pool, else both dbconv and its anchor read from disk there. The pool
    // is raised for the run where the server's administrator is at hand (the test server's
    // client.cnf), and put back at the end.
    auto answer = [&](const std::string& defaults, const std::string& q) {
        const std::string out = d + "answer.txt";
        runChild({"mariadb", defaults, "-B", "-N", "-e", q}, out);
        FILE* f = std::fopen(out.c_str(), "r");
        long long v = 0;
        if (f) {
            if (std::fscanf(f, "%lld", &v) != 1) v = 0;
            std::fclose(f);
        }
        return v;
    };
    const std::string adminCnf = std::string("--defaults-file=") + myDir + "/client.cnf";
    const long long pool = answer(userCnf, "select @@innodb_buffer_pool_size");
    const long long wanted = std::max(pool, 10 * n * 250);
    bool raised = false;
    if (pool > 0 && wanted > pool && fs::exists(std::string(myDir) + "/client.cnf")) {
        raised = runChild({"mariadb", adminCnf, "-e", "set global innodb_buffer_pool_size = " + std::to_string(wanted)})
                     .status == 0;
        for (int k = 0; raised && k < 100 && answer(userCnf, "select @@innodb_buffer_pool_size") < wanted; ++k) usleep(100000);
    }
    std::fprintf(stderr, "bench_mysql_scale: buffer pool %lld MB%s\n", (raised ? wanted : pool) >> 20,
                 raised ? " (raised for the run)" : "");
    for (int s = 0; s < 2; ++s) {
        const long long rows = s == 0 ? n : 10 * n;
        std::fprintf(stderr, "bench_mysql_scale: %lld rows\n", rows);
        // Made a million rows at a time (short transactions: the server's undo log stays small).
        Run made = sql("drop table if exists `" + plain + "`, `" + keyed + "`; create table `" + plain +
                       "` (ID INT, NAME VARCHAR(30), CITY VARCHAR(20), AMOUNT DECIMAL(12,2), RATE DOUBLE, DAY DATE,"
                       " ACTIVE BOOLEAN, PAID BOOLEAN) engine=InnoDB default charset=utf8mb4");
        for (long long from = 1; made.status == 0 && from <= rows; from += 1000000) {
            const long long to = std::min(rows, from + 999999);
            made = sql("insert into `" + plain + "` select seq, concat('Client n° ', seq, ' Dupré'), elt(1 + seq mod 7,"
                       " 'Paris', 'Lyon', 'Marseille', 'Orléans', 'Besançon', 'Saint-Étienne', 'Nîmes'),"
                       " (seq * 37 mod 100000000) / 100 * if(seq mod 5, 1, -1), seq / 7,"
                       " '1950-01-01' + interval (seq mod 25000) day, seq mod 2, seq mod 3 = 0 from seq_" +
                       std::to_string(from) + "_to_" + std::to_string(to));
        }
        if (made.status != 0) {
            std::fprintf(stderr, "bench_mysql_scale: the server could not make the tables\n");
            return 1;
        }
        auto copy = [&](const std::string& from, const std::string& to) {
            return median(reps, [&] { return runChild({cli, "-y", from, to}); });
        };
        auto dump = [&](const std::string& table) {
            return median(reps, [&] { return sql("select * from `" + table + "`", d + "dump.tsv"); });
        };
        auto removeLocal = [&](const std::string& stem) {
            for (const char* ext : {".dbf", ".db", ".px", ".PX", ".mb", ".MB", ".tsv"}) {
                std::error_code ec;
                fs::remove(d + stem + ext, ec);
            }
        };
        // In an order that keeps the disk space needed at any time to about three copies of
        // the table.
        Result* r = results.data();
        r[2].run[s] = copy("odbc_mysql:" + plain, d + "plain.db");
        removeLocal("plain");
        sql("create table `" + keyed + "` like `" + plain + "`; alter table `" + keyed +
            "` add primary key (ID); insert into `" + keyed + "` select * from `" + plain + "`");
        r[3].run[s] = copy("odbc_mysql:" + keyed, d + "keyed.db");
        removeLocal("keyed");
        r[1].run[s] = copy("odbc_mysql:" + keyed, d + "keyed.dbf");
        removeLocal("keyed");
        r[1].anchor[s] = dump(keyed);
        r[3].anchor[s] = r[1].anchor[s];
        removeLocal("dump");
        sql("drop table `" + keyed + "`");
        r[0].anchor[s] = dump(plain);  // the file LOAD DATA reads below
        r[2].anchor[s] = r[0].anchor[s];
        r[0].run[s] = copy("odbc_mysql:" + plain, d + "plain.dbf");  // the DBF source below
        sql("drop table `" + plain + "`");
        r[4].run[s] = copy(d + "plain.dbf", "odbc_mysql:" + back);
        sql("create table `" + loaded + "` like `" + back + "`; drop table `" + back + "`");
        r[4].anchor[s] = median(reps, [&] {
            sql("truncate table `" + loaded + "`");
            return sql("load data local infile '" + d + "dump.tsv' into table `" + loaded + "` character set utf8mb4");
        });
        sql("drop table `" + loaded + "`");
        removeLocal("plain");
        removeLocal("dump");
    }
    sql("drop table if exists `" + plain + "`, `" + keyed + "`, `" + back + "`, `" + loaded + "`");
    if (raised) runChild({"mariadb", adminCnf, "-e", "set global innodb_buffer_pool_size = " + std::to_string(pool)});

    std::printf("bench_mysql_scale: %lld and %lld rows (median of %d), buffer pool %lld MB\n", n, 10 * n, reps,
                (raised ? wanted : pool) >> 20);
    std::printf("%-22s %8s %8s %6s %7s | %8s %8s %6s %7s | %8s  %s\n", "path", "s N", "anchor", "ratio", "peakMB",
                "s 10N", "anchor", "ratio", "peakMB", "10N/N", "anchor");
    for (const Result& r : results) {
        if (r.run[0].status != 0 || r.run[1].status != 0 || r.anchor[0].status != 0 || r.anchor[1].status != 0) {
            std::printf("%-22s failed\n", r.path.c_str());
            failed = true;
            continue;
        }
        const double q0 = r.run[0].seconds / r.anchor[0].seconds, q1 = r.run[1].seconds / r.anchor[1].seconds;
        const double growth = r.run[1].seconds / r.run[0].seconds;
        std::string missed;
        if (q0 > r.target || q1 > r.target) missed += " ratio over " + std::to_string(r.target).substr(0, 3) + "x";
        if (growth > 11) missed += " growth over 11x";
        if (r.run[0].peakKb > 64 * 1024 || r.run[1].peakKb > 64 * 1024) missed += " memory over 64 MB";
        std::printf("%-22s %8.3f %8.3f %5.2fx %7.1f | %8.3f %8.3f %5.2fx %7.1f | %7.2fx  %s%s%s\n", r.path.c_str(),
                    r.run[0].seconds, r.anchor[0].seconds, q0, r.run[0].peakKb / 1024.0, r.run[1].seconds,
                    r.anchor[1].seconds, q1, r.run[1].peakKb / 1024.0, growth, r.anchorName.c_str(),
                    missed.empty() ? "" : "  MISSED:", missed.c_str());
    }
    return failed ? 1 : 0;
}
