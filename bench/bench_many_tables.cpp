// Benchmark of a whole folder moved by one `dbconv-cli` run: 40 dBASE tables of sizes from
// N/5000 to N/5 records (N in all; 1,000 to 1,000,000 and 5,000,000 for N = 5,000,000), into
// Paradox (`--to db`) and into MySQL, each with -j 1, with -j 4 and with -j 4 --verify, beside
// a shell loop of one-table runs. Targets: -j 4 at most 0.4x the time of -j 1 into Paradox,
// 0.6x into MySQL; --verify adds at most 60 %; the child's peak memory under 64 MB a table
// running at once.
//
// Usage: bench_many_tables --records N --dir WORKDIR [--reps R] (R runs of each, the median
// shown). MySQL is the test server of tests/tools/mysql_server.sh (DBCONV_MYSQL_DIR, ODBCINI);
// without one only the Paradox runs are made.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "data/dbf_store.h"
#include "data/table_store.h"

namespace fs = std::filesystem;

namespace {

constexpr int kTables = 40;

// 40 sizes from total/5000 to total/5 in a geometric progression, the ones between scaled so
// that they add up to `total`.
std::vector<int64_t> sizes(int64_t total) {
    const double low = std::max<double>(1, total / 5000.0), high = std::max<double>(1, total / 5.0);
    std::vector<double> s(kTables);
    const double ratio = std::pow(high / low, 1.0 / (kTables - 1));
    for (int k = 0; k < kTables; ++k) s[k] = low * std::pow(ratio, k);
    double middle = 0;
    for (int k = 1; k < kTables - 1; ++k) middle += s[k];
    const double scale = std::max(0.0, (static_cast<double>(total) - low - high) / middle);
    std::vector<int64_t> out(kTables);
    int64_t sum = 0;
    for (int k = 0; k < kTables; ++k) {
        out[k] = std::max<int64_t>(1, std::llround(k == 0 || k == kTables - 1 ? s[k] : s[k] * scale));
        sum += out[k];
    }
    out[kTables - 2] = std::max<int64_t>(1, out[kTables - 2] + total - sum);
    return out;
}

std::string name(int k) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "t%02d", k + 1);
    return buf;
}

struct Line {
    std::string what;
    bench::Child run;
    int jobs = 1;
};

}  // namespace

int main(int argc, char** argv) {
    // One run of each unless told.
    const bool repsGiven = std::any_of(argv + 1, argv + argc, [](const char* a) { return !std::strcmp(a, "--reps"); });
    const bench::Options options =
        bench::options(argc, argv, "bench_many_tables --records N --dir WORKDIR [--reps R]", true);
    const long long total = options.records;
    const int reps = repsGiven ? options.reps : 1;
    const std::string dir = options.dir;
    const std::string cli = bench::cliPath();
    const bool mysql = std::getenv("DBCONV_MYSQL_DIR") && std::getenv("ODBCINI");
    const std::string src = dir + "/src", out = dir + "/out";
    fs::create_directories(src);

    // The sources: the benchmark rows of the text conversions, in dBASE tables.
    const std::vector<int64_t> counts = sizes(total);
    const std::vector<dbconv::FieldDef> fields = {
        bench::field("ID", dbconv::ftInteger),     bench::field("NAME", dbconv::ftString, 30),
        bench::field("CITY", dbconv::ftString, 20), bench::field("AMOUNT", dbconv::ftBCD, 12, 2),
        bench::field("RATE", dbconv::ftFloat),      bench::field("DAY", dbconv::ftDate),
        bench::field("ACTIVE", dbconv::ftBoolean)};
    const std::string tag = "many" + std::to_string(::getpid()) + "_";
    dbconv::Record r;
    for (int k = 0; k < kTables; ++k) {
        const dbconv::TableRef ref{src, tag + name(k) + ".dbf"};
        dbconv::dbfStore().create(ref, {fields, {}});
        auto w = dbconv::dbfStore().openAppend(ref);
        for (int64_t i = 1; i <= counts[k]; ++i) {
            bench::textBenchmarkRow(r, i);
            w->append(r);
        }
        w->finish();
    }
    std::fprintf(stderr, "bench_many_tables: %d tables, %lld records (%lld to %lld)\n", kTables, total,
                 static_cast<long long>(counts.front()), static_cast<long long>(counts.back()));

    std::vector<Line> lines;
    bool failed = false;
    auto fresh = [&] {
        std::error_code ec;
        fs::remove_all(out, ec);
        fs::create_directories(out);
    };
    for (const bool toMysql : {false, true}) {
        if (toMysql && !mysql) {
            std::fprintf(stderr, "bench_many_tables: no MySQL test server (DBCONV_MYSQL_DIR, ODBCINI): Paradox only\n");
            continue;
        }
        const std::string store = toMysql ? "MySQL" : "Paradox";
        std::vector<std::string> dest = toMysql ? std::vector<std::string>{"odbc_mysql:"}
                                                : std::vector<std::string>{"--to", "db", out + "/"};
        auto many = [&](int jobs, bool verify) {
            return bench::median(reps, [&] {
                fresh();
                std::vector<std::string> args = {cli, "-y", "-j", std::to_string(jobs)};
                if (verify) args.push_back("--verify");
                args.push_back(src + "/");
                args.insert(args.end(), dest.begin(), dest.end());
                return bench::runChild(args);
            });
        };
        // One run of dbconv-cli per table, one after the other, as a shell loop would.
        const bench::Child loop = bench::median(reps, [&] {
            fresh();
            bench::Child all;
            all.status = 0;
            const auto start = bench::Clock::now();
            for (int k = 0; k < kTables && all.status == 0; ++k) {
                const std::string table = tag + name(k);
                const bench::Child one = bench::runChild(
                    {cli, "-y", src + "/" + table + ".dbf", toMysql ? "odbc_mysql:" + table : out + "/" + table + ".db"});
                all.status = one.status;
                all.peakKb = std::max(all.peakKb, one.peakKb);
            }
            all.seconds = bench::seconds(start);
            return all;
        });
        lines.push_back({store + ", a loop of one-table runs", loop, 1});
        lines.push_back({store + ", -j 1", many(1, false), 1});
        lines.push_back({store + ", -j 4", many(4, false), 4});
        lines.push_back({store + ", -j 4 --verify", many(4, true), 4});
        if (toMysql) {
            std::string drop = "drop table if exists ";
            for (int k = 0; k < kTables; ++k) drop += (k ? ", `" : "`") + tag + name(k) + "`";
            bench::runChild({"mariadb", std::string("--defaults-file=") + std::getenv("DBCONV_MYSQL_DIR") + "/user.cnf",
                             "-e", drop});
        }
    }
    std::error_code ec;
    fs::remove_all(out, ec);
    fs::remove_all(src, ec);

    std::printf("bench_many_tables: %d tables, %lld records in all (median of %d)\n", kTables, total, reps);
    std::printf("  %-36s %9s %12s %12s\n", "run", "seconds", "peak MB", "MB a table");
    for (const Line& l : lines) {
        std::printf("  %-36s %9.2f %12.1f %12.1f%s\n", l.what.c_str(), l.run.seconds, l.run.peakKb / 1024.0,
                    l.run.peakKb / 1024.0 / l.jobs, l.run.status == 0 ? "" : "  FAILED");
        failed = failed || l.run.status != 0;
        if (l.run.peakKb / 1024.0 / l.jobs > 64) std::printf("    over 64 MB a running table\n");
    }
    for (size_t k = 0; k + 3 < lines.size() + 1 && k + 3 < lines.size(); k += 4) {
        const bool toMysql = lines[k].what.rfind("MySQL", 0) == 0;
        const double one = lines[k + 1].run.seconds, four = lines[k + 2].run.seconds, verify = lines[k + 3].run.seconds;
        const double target = toMysql ? 0.6 : 0.4;
        std::printf("  %s: -j 4 / -j 1 = %.2f (target %.1f)%s; --verify adds %.0f %% (target 60 %%)%s\n",
                    toMysql ? "MySQL" : "Paradox", four / one, target, four / one <= target ? "" : "  MISSED",
                    100 * (verify / four - 1), verify / four <= 1.6 ? "" : "  MISSED");
    }
    return failed ? 1 : 0;
}
