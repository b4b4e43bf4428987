// Benchmark of the text imports, run as a user runs them (dbconv-cli -s ";" --field ... FILE.txt
// DEST), on one file of the benchmark rows in their text form:
//   TXT -> DBF and TXT -> DB (keyed on its first field)   against a raw read of the text file
//                             plus a synced write of the table's bytes (targets 4x and 6x)
//   TXT -> MySQL              against LOAD DATA LOCAL INFILE of the same file into a table of
//                             the same columns (target 1.5x; the import goes through Temp.dbf)
// with the peak memory of each import process (target under 64 MB, the same at every size).
// The text file is dropped from the page cache before each run.
//
// The rows: ID;NAME;CITY;AMOUNT;RATE;DAY;ACTIVE, the text form of the benchmark schema (integer,
// text(30), text(20), decimal(12,2), double, date, boolean), Windows-1252, CR LF.
//
// Usage: bench_text_import --records N --dir WORKDIR. MySQL is the server of
// tests/tools/mysql_server.sh named by DBCONV_MYSQL_DIR; without one the benchmark starts its
// own in WORKDIR and stops it at the end.
#include <sys/resource.h>
#include <sys/wait.h>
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

using namespace dbconv;
namespace fs = std::filesystem;

namespace {

using bench::Clock;
using bench::Child;
using bench::runChild;
using bench::shell;

// The fields of the imported tables: wide enough that nothing is cut.
const std::vector<std::string> kFields = {"ID:10", "NAME:30", "CITY:20", "AMOUNT:15", "RATE:24", "DAY:10", "ACTIVE:5"};

void writeText(const std::string& path, int64_t records) {
    const TextEncoding enc;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) throw DbError("cannot write " + path);
    std::string line, bytes;
    Record r;
    for (int64_t i = 1; i <= records; ++i) {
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

uintmax_t tableBytes(const std::string& path) {
    uintmax_t n = fs::file_size(path);
    const std::string px = path.substr(0, path.size() - 3) + ".px";
    if (fs::exists(px)) n += fs::file_size(px);
    return n;
}

}  // namespace

int main(int argc, char** argv) {
    const bench::Options options = bench::options(argc, argv);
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
        const std::string text = dir + "/in.txt";
        writeText(text, records);
        const uintmax_t textBytes = fs::file_size(text);

        auto importTo = [&](const std::string& dest) {
            bench::dropCache(text);
            std::vector<std::string> args = {cli, "-y", "-s", ";"};
            for (const std::string& f : kFields) {
                args.push_back("--field");
                args.push_back(f);
            }
            args.push_back(text);
            args.push_back(dest);
            const std::string errFile = dir + "/cli-stderr.txt";
            Child c = runChild(args, errFile);
            if (c.status != 0) {
                shell("cat '" + errFile + "' >&2");
                throw DbError("dbconv-cli failed on " + dest);
            }
            return c;
        };
        const std::string dbf = dir + "/out.dbf";
        const std::string db = dir + "/out.db";
        const Child dbfRun = importTo(dbf);
        const Child dbRun = importTo(db);
        const Child myRun = importTo("odbc_mysql:" + remote);

        // The raw baselines: the text file read from disk, the table's bytes written and synced.
        const std::string raw = dir + "/raw.bin";
        const double readS = bench::rawBaseline(raw, textBytes).readCold;
        const double dbfWriteS = bench::rawBaseline(raw, tableBytes(dbf)).write;
        const double dbWriteS = bench::rawBaseline(raw, tableBytes(db)).write;

        // LOAD DATA LOCAL INFILE of the same file into a table of the same columns.
        std::string columns;
        for (const std::string& f : kFields) {
            const size_t colon = f.find(':');
            columns += (columns.empty() ? "" : ", ") + f.substr(0, colon) + " varchar(" + f.substr(colon + 1) + ")";
        }
        bench::dropCache(text);
        if (shell(client + " -e 'drop table if exists " + loaded + "; create table " + loaded + " (" + columns + ")'") != 0)
            throw DbError("cannot create the LOAD DATA table");
        auto t = Clock::now();
        const bool loadOk = shell(client + " --local-infile=1 -e \"load data local infile '" + text + "' into table " +
                                  loaded + " character set latin1 fields terminated by ';' lines terminated by '\\r\\n'\"") == 0;
        const double loadS = bench::seconds(t);

        std::printf("bench_text_import: %lld lines, %.1f MB of text\n", static_cast<long long>(records),
                    textBytes / 1048576.0);
        auto line = [&](const char* what, const Child& c, const char* base, double baseS, double target) {
            std::printf("%-14s %8.3f s %10.0f lines/s  peak %6.1f MB   %-24s %8.3f s  ratio %.2f (target %.2f)%s%s\n",
                        what, c.seconds, records / c.seconds, c.peakKb / 1024.0, base, baseS, c.seconds / baseS,
                        target, c.seconds / baseS <= target ? "" : "  MISSED",
                        c.peakKb < 64 * 1024 ? "" : "  MEMORY MISSED");
        };
        line("TXT -> DBF", dbfRun, "raw read + synced write", readS + dbfWriteS, 4.0);
        line("TXT -> DB", dbRun, "raw read + synced write", readS + dbWriteS, 6.0);
        if (loadOk)
            line("TXT -> MySQL", myRun, "LOAD DATA LOCAL INFILE", loadS, 1.5);
        else
            std::printf("%-14s %8.3f s  peak %6.1f MB   (LOAD DATA LOCAL INFILE refused by the server)\n",
                        "TXT -> MySQL", myRun.seconds, myRun.peakKb / 1024.0);

        for (const std::string& f : {text, dbf, db, dir + "/out.px", dir + "/cli-stderr.txt"}) fs::remove(f);
    } catch (const DbError& e) {
        std::fprintf(stderr, "bench_text_import: %s\n", e.what());
        status = 1;
    }
    shell(client + " -e 'drop table if exists " + remote + "; drop table if exists " + loaded + "' 2>/dev/null");
    return status;
}
