// Benchmark of the text exports, run as a user runs them (dbconv-cli -y -s ";" SOURCE FILE.txt),
// on the same rows in the same run:
//   DBF -> TXT and DB -> TXT   against a raw read of the table file (from disk) plus a synced
//                              write of the text's bytes                      (target 4x)
//   MySQL -> TXT               against `mariadb -B -N --quick` of the same rows to a file
//                              (target 1.5x; the export goes through temp.dbf), beside
//                              SELECT ... INTO OUTFILE into the server's permitted folder
//                              (secure_file_priv)
// with the peak memory of each export process (target under 64 MB, the same at every size).
// Each figure is the median of --reps runs (3 unless told), each run followed at once by its
// anchor; the ratio is the median of the ratios of each pair. Table files are dropped from the
// page cache before each run and each anchor. Each export is checked: the count it reports,
// its lines, and the same text from the dBASE and the Paradox table.
//
// The schema: ID integer, NAME text(30), CITY text(20), AMOUNT decimal(12,2), RATE double,
// DAY date, ACTIVE boolean.
//
// Usage: bench_text_export --records N --dir WORKDIR [--reps R]. MySQL is the test server of
// tests/tools/mysql_server.sh (DBCONV_MYSQL_DIR, ODBCINI), which scripts/bench.sh starts.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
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

const char* const kUsage = "bench_text_export --records N --dir WORKDIR [--reps R]";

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

// The lines of a text file (its CR LF ends counted).
int64_t linesOf(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return -1;
    std::vector<char> block(1 << 20);
    int64_t lines = 0;
    size_t got;
    while ((got = std::fread(block.data(), 1, block.size(), f)) > 0) lines += std::count(block.begin(), block.begin() + long(got), '\n');
    std::fclose(f);
    return lines;
}

// A one-line answer of the server ("" when the query failed or gave NULL).
std::string answer(const std::string& client, const std::string& query, const std::string& scratch) {
    if (shell(client + " -e \"" + query + "\" > '" + scratch + "' 2>/dev/null") != 0) return "";
    std::string s = bench::fileText(scratch);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s == "NULL" ? "" : s;
}

}  // namespace

int main(int argc, char** argv) {
    const bench::Options options = bench::options(argc, argv, kUsage, true);
    const int64_t records = options.records;
    const std::string& dir = options.dir;
    const std::string cli = bench::cliPath();
    // The work directory of temp.dbf lies in a home of the benchmark's own.
    bench::MysqlServer server;
    if (!server.start(dir, "bench_text_export")) return 1;
    const std::string client = server.client() + " --quick";

    int status = 0;
    const TableRef my{"odbc_mysql", "bench_text_" + std::to_string(getpid())};
    try {
        const std::vector<FieldDef> fields = {bench::field("ID", ftInteger),      bench::field("NAME", ftString, 30),
                                              bench::field("CITY", ftString, 20), bench::field("AMOUNT", ftBCD, 12, 2),
                                              bench::field("RATE", ftFloat),      bench::field("DAY", ftDate),
                                              bench::field("ACTIVE", ftBoolean)};
        const TableRef dbf{dir, "bench.dbf"};
        const TableRef db{dir, "bench.db"};
        writeLocal(dbf, fields, records);
        writeLocal(db, fields, records);
        writeLocal(my, fields, records);

        // What the writes above left to the disk and the server is settled before any timing.
        ::sync();
        shell(client + " -e 'analyze table " + my.table + "' > /dev/null");

        const std::string out = dir + "/out.txt", said = dir + "/cli-out.txt";
        auto exportOf = [&](const std::string& source, const std::string& localFile) {
            return [&, source, localFile] {
                fs::remove(out);
                if (!localFile.empty()) bench::dropCache(localFile);
                const Child c = runChild({cli, "-y", "-s", ";", source, out}, bench::ChildFiles{{}, said, {}});
                if (c.status != 0) throw DbError("dbconv-cli failed on " + source);
                if (bench::fileText(said).find(std::to_string(records) + " Enregistrements transférés") == std::string::npos)
                    throw DbError("dbconv-cli on " + source + " said: " + bench::fileText(said));
                return c;
            };
        };
        // The anchor: the table file read from disk, the text's bytes written and synced.
        const std::string raw = dir + "/raw.bin";
        auto rawAnchor = [&](const std::string& table) {
            return [&, table] {
                bench::dropCache(table);
                auto t = Clock::now();
                {
                    std::vector<char> block(1 << 20);
                    FILE* f = std::fopen(table.c_str(), "rb");
                    while (std::fread(block.data(), 1, block.size(), f) > 0) {
                    }
                    std::fclose(f);
                }
                const double readS = bench::seconds(t);
                return readS + bench::rawBaseline(raw, fs::file_size(out)).write;
            };
        };
        const bench::Paired dbfRun = bench::paired(options.reps, exportOf(dbf.localPath(), dbf.localPath()), rawAnchor(dbf.localPath()));
        const uintmax_t textBytes = fs::file_size(out);
        if (linesOf(out) != records) throw DbError("DBF -> TXT wrote " + std::to_string(linesOf(out)) + " lines");
        const std::string fromDbf = dir + "/from-dbf.txt";
        fs::rename(out, fromDbf);
        const bench::Paired dbRun = bench::paired(options.reps, exportOf(db.localPath(), db.localPath()), rawAnchor(db.localPath()));
        // Both tables hold the same values: the same text.
        if (bench::fileText(out) != bench::fileText(fromDbf)) throw DbError("DB -> TXT and DBF -> TXT wrote different texts");
        fs::remove(fromDbf);

        const std::string dump = dir + "/dump.txt";
        auto mariadbDump = [&] {
            const auto t = Clock::now();
            if (shell(client + " -e 'select * from " + my.table + "' > " + dump) != 0) throw DbError("mariadb -B failed");
            return bench::seconds(t);
        };
        const bench::Paired myRun = bench::paired(options.reps, exportOf("odbc_mysql:" + my.table, ""), mariadbDump);
        if (linesOf(out) != records) throw DbError("MySQL -> TXT wrote " + std::to_string(linesOf(out)) + " lines");

        // INTO OUTFILE writes on the server's side, into the folder its secure_file_priv names
        // (any folder it can write when that is empty; none at all when it is NULL).
        const std::string scratch = dir + "/answer.txt";
        std::string folder = answer(client, "select @@secure_file_priv", scratch);
        const bool disabled = answer(client, "select @@secure_file_priv is null", scratch) != "0";
        if (!disabled && folder.empty()) folder = answer(client, "select @@tmpdir", scratch);
        std::vector<double> outfileTimes;
        std::string outfileProblem = disabled ? "the server's secure_file_priv is NULL" : "";
        for (int k = 0; k < options.reps && outfileProblem.empty(); ++k) {
            const std::string file = (fs::path(folder) / ("bench_outfile_" + std::to_string(getpid()) + ".txt")).string();
            const auto t = Clock::now();
            if (shell(client + " -e \"select * from " + my.table + " into outfile '" + file + "'\"") != 0)
                outfileProblem = "refused by the server (its user needs the FILE privilege)";
            else
                outfileTimes.push_back(bench::seconds(t));
            std::error_code ec;
            fs::remove(file, ec);
        }

        std::printf("bench_text_export: %lld records, %.1f MB of text; medians of %d runs\n", static_cast<long long>(records),
                    textBytes / 1048576.0, options.reps);
        bench::printPaired("DBF -> TXT", dbfRun, records, "raw read + synced write", 4.0);
        bench::printPaired("DB -> TXT", dbRun, records, "raw read + synced write", 4.0);
        bench::printPaired("MySQL -> TXT", myRun, records, "mariadb -B -N --quick", 1.5);
        if (outfileProblem.empty())
            std::printf("%-22s %8.3f s  SELECT ... INTO OUTFILE (on the server, in %s); MySQL -> TXT %.2f times it\n", "",
                        bench::medianOf(outfileTimes), folder.c_str(), myRun.run.seconds / bench::medianOf(outfileTimes));
        else
            std::printf("%-22s SELECT ... INTO OUTFILE not measured: %s\n", "", outfileProblem.c_str());

        for (const std::string& f : {out, dump, said, scratch, dbf.localPath(), db.localPath()}) fs::remove(f);
    } catch (const DbError& e) {
        std::fprintf(stderr, "bench_text_export: %s\n", e.what());
        status = 1;
    }
    shell(client + " -e 'drop table if exists " + my.table + "' 2>/dev/null");
    return status;
}
