// Benchmark of the copies into MySQL as it runs in production, `dbconv-cli` in a child process:
//   DBF -> MySQL and TXT -> MySQL of N rows into a node of a 3-node Galera cluster
//   against the same into a single server writing a binary log          (target 1.3x)
// with the peak memory of each copy. The cluster is that of tests/tools/galera_cluster.sh named
// by DBCONV_GALERA_DIR, else one started in WORKDIR/galera; the single server one of
// tests/tools/mysql_server.sh started in WORKDIR/binlog with --log-bin. Both are stopped at the
// end when started here. Nodes and server have the same InnoDB settings (a 128 MB buffer pool).
//
// The rows are the benchmark schema (ID, NAME, CITY, AMOUNT, RATE, DAY, ACTIVE) of
// bench::textBenchmarkRow: a dBASE table of them, and their text form for the text import.
//
// Usage: bench_cluster --records N --dir WORKDIR [--reps R] (R runs of each, 3 unless told, the
// median shown).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "convert/text_file.h"
#include "data/error.h"
#include "data/table_store.h"

using namespace dbconv;
namespace fs = std::filesystem;

namespace {

using bench::Child;
using bench::shell;

const std::vector<FieldDef> kSchema = {bench::field("ID", ftInteger),      bench::field("NAME", ftString, 30),
                                       bench::field("CITY", ftString, 20), bench::field("AMOUNT", ftBCD, 12, 2),
                                       bench::field("RATE", ftFloat),       bench::field("DAY", ftDate),
                                       bench::field("ACTIVE", ftBoolean)};
const std::vector<std::string> kFields = {"ID:10", "NAME:30", "CITY:20", "AMOUNT:15", "RATE:24", "DAY:10", "ACTIVE:5"};

void writeDbf(const std::string& path, int64_t n) {
    const TableRef ref{"", path};
    TableStore& store = storeFor(ref);
    store.create(ref, TableSchema{kSchema, {}});
    auto w = store.openAppend(ref);
    Record r;
    for (int64_t i = 1; i <= n; ++i) {
        bench::textBenchmarkRow(r, i);
        w->append(r);
    }
    w->finish();
}

void writeText(const std::string& path, int64_t n) {
    const TextEncoding enc;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) throw DbError("cannot write " + path);
    std::string line, bytes;
    Record r;
    for (int64_t i = 1; i <= n; ++i) {
        bench::textBenchmarkRow(r, i);
        char tail[160];
        std::snprintf(tail, sizeof tail, ";%s;%.15g;%02d/%02d/%04d;%s\r\n", r[3].s.c_str(), r[4].f, int(r[5].date.day),
                      int(r[5].date.month), int(r[5].date.year), r[6].b ? "True" : "False");
        line = std::to_string(r[0].i) + ';' + r[1].s + ';' + r[2].s + tail;
        bytes.clear();
        enc.encode(line, bytes);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
    }
    std::fclose(f);
}

std::string q(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string scripts() { return (fs::path(__FILE__).parent_path().parent_path() / "tests/tools").string(); }

}  // namespace

int main(int argc, char** argv) {
    const bench::Options options =
        bench::options(argc, argv, "bench_cluster --records N --dir WORKDIR [--reps R]", true);
    const int reps = options.reps;
    const int64_t n = options.records;
    const std::string dir = fs::absolute(options.dir).string();
    const std::string cli = bench::cliPath();

    // The two destinations, each reached through a data source file of its own.
    std::string galera = std::getenv("DBCONV_GALERA_DIR") ? std::getenv("DBCONV_GALERA_DIR") : "";
    const bool ownCluster = galera.empty();
    if (ownCluster) {
        galera = dir + "/galera";
        if (shell("bash -c " + q(". " + q(scripts() + "/galera_cluster.sh") + " && galera_cluster_start " + q(galera)) +
                  " >&2") != 0) {
            std::fprintf(stderr, "bench_cluster: the Galera cluster did not start\n");
            return 1;
        }
    }
    const std::string single = dir + "/binlog";
    const std::string serverOptions =
        " --log-bin=binlog --server-id=1 --binlog-format=ROW --innodb-buffer-pool-size=128M --innodb-log-file-size=128M";
    if (shell("bash -c " + q(". " + q(scripts() + "/mysql_server.sh") + " && mysql_test_server_start " + q(single) +
                             serverOptions) +
              " >&2") != 0) {
        std::fprintf(stderr, "bench_cluster: the single server did not start\n");
        return 1;
    }
    struct Stop {
        std::string galera, single;
        bool cluster;
        ~Stop() {
            if (cluster) shell("bash -c " + q(". " + q(scripts() + "/galera_cluster.sh") + " && galera_cluster_stop " + q(galera)));
            shell("bash -c " + q(". " + q(scripts() + "/mysql_server.sh") + " && mysql_test_server_stop " + q(single)));
        }
    } stop{galera, single, ownCluster};

    const std::string home = dir + "/home";
    fs::create_directories(home + "/sql_db");
    setenv("HOME", home.c_str(), 1);
    const std::string dbf = dir + "/src.dbf", text = dir + "/in.txt";
    writeDbf(dbf, n);
    writeText(text, n);

    struct Target {
        const char* name;
        std::string odbcSys, odbcIni;
    };
    const Target targets[2] = {{"single server, binary log", single, single + "/odbc.ini"},
                               {"Galera node 1 of 3", galera, galera + "/node1/odbc.ini"}};
    const std::string remote = "bench_cluster_" + std::to_string(getpid());
    auto copy = [&](const Target& t, bool fromText) {
        setenv("ODBCSYSINI", t.odbcSys.c_str(), 1);
        setenv("ODBCINI", t.odbcIni.c_str(), 1);
        std::vector<std::string> args = {cli};
        if (fromText) {
            args.insert(args.end(), {"-s", ";"});
            for (const std::string& f : kFields) args.insert(args.end(), {"--field", f});
            args.push_back(text);
        } else {
            args.push_back(dbf);
        }
        args.push_back("odbc_mysql:" + remote);
        const std::string errFile = dir + "/cli-stderr.txt";
        return bench::median(reps, [&] {
            Child c = bench::runChild(args, errFile);
            if (c.status != 0) shell("cat " + q(errFile) + " >&2");
            return c;
        });
    };

    int status = 0;
    std::printf("bench_cluster: %lld rows, median of %d\n", static_cast<long long>(n), reps);
    std::printf("%-14s %12s %12s %8s %8s %10s\n", "copy", "single (s)", "cluster (s)", "ratio", "target", "peak MB");
    for (bool fromText : {false, true}) {
        const Child one = copy(targets[0], fromText);
        const Child three = copy(targets[1], fromText);
        if (one.status != 0 || three.status != 0) {
            std::fprintf(stderr, "bench_cluster: a copy failed\n");
            status = 1;
            continue;
        }
        const double ratio = three.seconds / one.seconds;
        std::printf("%-14s %12.2f %12.2f %7.2fx %7.1fx %10.1f%s\n", fromText ? "TXT -> MySQL" : "DBF -> MySQL", one.seconds,
                    three.seconds, ratio, 1.3, std::max(one.peakKb, three.peakKb) / 1024.0,
                    ratio > 1.3 ? "  (over target)" : "");
    }
    // The tables are left to the servers, which are stopped when started here; on a cluster
    // of the user's the table is dropped.
    if (!ownCluster)
        shell("mariadb --defaults-file=" + q(galera + "/node1/client.cnf") + " -D dbconv -e " + q("drop table if exists " + remote));
    for (const std::string& f : {dbf, text, dir + "/cli-stderr.txt"}) fs::remove(f);
    return status;
}
