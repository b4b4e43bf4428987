// Benchmark of the text exports, run as a user runs them (dbconv-cli -s ";" SOURCE FILE.txt),
// on the same rows in the same run:
//   DBF -> TXT and DB -> TXT   against a raw read of the table file plus a synced write of the
//                              text's bytes                                  (target 4x)
//   MySQL -> TXT               against `mariadb -B -N --quick` of the same rows to a file
//                              (target 1.5x; the export goes through temp.dbf), beside
//                              SELECT ... INTO OUTFILE when the server allows it
// with the peak memory of each export process (target under 64 MB, the same at every size).
// Table files are dropped from the page cache before each run; each figure is the best of three.
//
// The schema: ID integer, NAME text(30), CITY text(20), AMOUNT decimal(12,2), RATE double,
// DAY date, ACTIVE boolean.
//
// Usage: bench_text_export --records N --dir WORKDIR. MySQL is the server of
// tests/tools/mysql_server.sh named by DBCONV_MYSQL_DIR; without one the benchmark starts its
// own in WORKDIR and stops it at the end.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "data/error.h"
#include "data/table_store.h"

using namespace dbconv;
namespace fs = std::filesystem;

namespace {

using bench::Clock;
using bench::Child;
using bench::runChild;
using bench::shell;

void writeLocal(const TableRef& ref, const std::vector<FieldDef>& fields, int64_t records) {
    TableStore& store = storeFor(ref);
    store.create(ref, TableSchema{fields, {}});
    auto w = store.openAppend(ref);
    Record r;
    for (int64_t i = 1; i <= records; ++i) {
        bench::textBenchmarkRow(r, i);
        w->append(r);
    }
    w->finish();
}

}  // namespace

int main(int argc, char** argv) {
    const bench::Options options = bench::options(argc, argv);
    const int64_t records = options.records;
    const std::string& dir = options.dir;
    const std::string cli = bench::cliPath();
    // The work directory of temp.dbf lies in a home of the benchmark's own.
    bench::MysqlServer server;
    if (!server.start(dir, "bench_text_export")) return 1;
    const std::string client = server.client() + " --quick";

    int status = 0;
    try {
        const std::vector<FieldDef> fields = {bench::field("ID", ftInteger),      bench::field("NAME", ftString, 30),
                                              bench::field("CITY", ftString, 20), bench::field("AMOUNT", ftBCD, 12, 2),
                                              bench::field("RATE", ftFloat),      bench::field("DAY", ftDate),
                                              bench::field("ACTIVE", ftBoolean)};
        const TableRef dbf{dir, "bench.dbf"};
        const TableRef db{dir, "bench.db"};
        const TableRef my{"odbc_mysql", "bench_text_" + std::to_string(getpid())};
        writeLocal(dbf, fields, records);
        writeLocal(db, fields, records);
        writeLocal(my, fields, records);

        // What the writes above left to the disk and the server is settled before any timing.
        ::sync();
        shell(client + " -e 'analyze table " + my.table + "' > /dev/null");

        // Each figure is the best of three runs, table files dropped from the cache before each.
        const std::string out = dir + "/out.txt";
        auto exportOf = [&](const std::string& source, const std::string& localFile) {
            Child best;
            for (int run = 0; run < 3; ++run) {
                fs::remove(out);
                if (!localFile.empty()) bench::dropCache(localFile);
                const Child c = runChild({cli, "-s", ";", source, out});
                if (c.status != 0) throw DbError("dbconv-cli failed on " + source);
                if (run == 0 || c.seconds < best.seconds) best = c;
            }
            return best;
        };
        auto bestOf = [](const std::function<double()>& measure) {
            double best = measure();
            for (int run = 1; run < 3; ++run) best = std::min(best, measure());
            return best;
        };
        const Child dbfRun = exportOf(dbf.localPath(), dbf.localPath());
        const uintmax_t textBytes = fs::file_size(out);
        const Child dbRun = exportOf(db.localPath(), db.localPath());
        const Child myRun = exportOf("odbc_mysql:" + my.table, "");

        // The raw baselines: the table file read from disk, the text's bytes written and synced.
        const std::string raw = dir + "/raw.bin";
        const double writeS = bestOf([&] { return bench::rawBaseline(raw, textBytes).write; });
        const double dbfReadS = bestOf([&] { return bench::rawBaseline(raw, fs::file_size(dbf.localPath())).readCold; });
        const double dbReadS = bestOf([&] { return bench::rawBaseline(raw, fs::file_size(db.localPath())).readCold; });

        const std::string dump = dir + "/dump.txt";
        const double dumpS = bestOf([&] {
            const auto t = Clock::now();
            if (shell(client + " -e 'select * from " + my.table + "' > " + dump) != 0) throw DbError("mariadb -B failed");
            return bench::seconds(t);
        });
        auto t = Clock::now();
        // INTO OUTFILE writes on the server's side, where its secure_file_priv allows.
        const std::string outfile = server.dir() + "/outfile_" + std::to_string(getpid()) + ".txt";
        t = Clock::now();
        const bool outfileOk = shell(client + " -e \"select * from " + my.table + " into outfile '" + outfile +
                                     "'\" 2>/dev/null") == 0;
        const double outfileS = bench::seconds(t);
        fs::remove(outfile);

        std::printf("bench_text_export: %lld records, %.1f MB of text\n", static_cast<long long>(records),
                    textBytes / 1048576.0);
        auto line = [&](const char* what, const Child& c, const char* base, double baseS, double target) {
            std::printf("%-14s %8.3f s %10.0f rows/s  peak %6.1f MB   %-24s %8.3f s  ratio %.2f (target %.2f)%s%s\n",
                        what, c.seconds, records / c.seconds, c.peakKb / 1024.0, base, baseS, c.seconds / baseS,
                        target, c.seconds / baseS <= target ? "" : "  MISSED",
                        c.peakKb < 64 * 1024 ? "" : "  MEMORY MISSED");
        };
        line("DBF -> TXT", dbfRun, "raw read + synced write", dbfReadS + writeS, 4.0);
        line("DB -> TXT", dbRun, "raw read + synced write", dbReadS + writeS, 4.0);
        line("MySQL -> TXT", myRun, "mariadb -B -N --quick", dumpS, 1.5);
        if (outfileOk)
            std::printf("%-14s %8.3f s (SELECT ... INTO OUTFILE, on the server)\n", "", outfileS);
        else
            std::printf("%-14s SELECT ... INTO OUTFILE refused by the server (secure_file_priv)\n", "");

        shell(client + " -e 'drop table if exists " + my.table + "'");
        for (const std::string& f : {out, dump}) fs::remove(f);
    } catch (const DbError& e) {
        std::fprintf(stderr, "bench_text_export: %s\n", e.what());
        status = 1;
    }
    return status;
}
