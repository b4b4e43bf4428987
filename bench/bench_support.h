// What the benchmarks share: timing, peak memory, dropping a file's cached pages, running a
// shell command with our output flushed first, and a field definition in one line; for those
// that run dbconv-cli against MySQL, their options, the MySQL server, and the child process
// measured by its own time and peak memory.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "data/field.h"
#include "data/value.h"

namespace bench {

using Clock = std::chrono::steady_clock;

inline double seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// Asks the kernel to forget the file's cached pages, so that the next read comes from disk.
inline void dropCache(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return;
    fdatasync(fd);
    posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    close(fd);
}

// Peak resident set of the whole process so far (never reset).
inline long peakRssKb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// Peak resident set since the last resetPeak() (VmHWM), or -1.
inline long peakKb() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

// Starts a new peak for the next phase (Linux: writing 5 to clear_refs resets VmHWM).
inline void resetPeak() {
    std::ofstream out("/proc/self/clear_refs");
    out << "5";
}

inline int shell(const std::string& command) {
    std::fflush(stdout);
    return std::system(command.c_str());
}

// The raw baseline a store is measured against: `bytes` written in 1 MiB blocks and synced,
// then read back from disk (cached pages dropped) and once more from the page cache.
struct RawTimes {
    double write = 0;
    double readCold = 0;
    double readWarm = 0;
};

inline RawTimes rawBaseline(const std::string& path, size_t bytes) {
    std::vector<char> block(1 << 20, 'x');
    RawTimes t;
    auto start = Clock::now();
    {
        FILE* f = std::fopen(path.c_str(), "wb");
        for (size_t left = bytes; left > 0;) {
            const size_t n = std::min(left, block.size());
            std::fwrite(block.data(), 1, n, f);
            left -= n;
        }
        std::fflush(f);
        fsync(fileno(f));
        std::fclose(f);
    }
    t.write = seconds(start);
    auto readAll = [&]() {
        const auto begin = Clock::now();
        FILE* f = std::fopen(path.c_str(), "rb");
        while (std::fread(block.data(), 1, block.size(), f) > 0) {
        }
        std::fclose(f);
        return seconds(begin);
    };
    dropCache(path);
    t.readCold = readAll();
    t.readWarm = readAll();
    std::remove(path.c_str());
    return t;
}

inline dbconv::FieldDef field(const char* name, dbconv::TFieldType type, int size = 0, int decimals = 0) {
    dbconv::FieldDef f;
    f.name = name;
    f.type = type;
    f.size = size;
    f.decimals = decimals;
    return f;
}

// The options of a benchmark: --records N, --dir WORKDIR (created) and, for those that repeat
// their runs, --reps R. --help prints the usage; an unknown option, or one without its value,
// prints it and ends the program with status 2.
struct Options {
    int64_t records = 100000;
    std::string dir = "/tmp";
    int reps = 3;
};

inline Options options(int argc, char** argv, const char* usage, bool takesReps = false) {
    Options o;
    auto fail = [&](const char* what, const char* arg) {
        if (what) std::fprintf(stderr, "%s: %s %s\n", argv[0], what, arg);
        std::fprintf(stderr, "usage: %s\n", usage);
        std::exit(what ? 2 : 0);
    };
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (!std::strcmp(a, "--help") || !std::strcmp(a, "-h")) fail(nullptr, a);
        const bool known = !std::strcmp(a, "--records") || !std::strcmp(a, "--dir") ||
                           (takesReps && !std::strcmp(a, "--reps"));
        if (!known) fail("unknown option", a);
        if (i + 1 == argc) fail("missing the value of", a);
        const char* v = argv[++i];
        char* end = nullptr;
        if (!std::strcmp(a, "--dir")) {
            o.dir = v;
            continue;
        }
        const long long n = std::strtoll(v, &end, 10);
        if (*v == 0 || *end != 0 || n < 1) fail("not a whole number above 0:", v);
        if (!std::strcmp(a, "--records")) o.records = n;
        else o.reps = static_cast<int>(std::min<long long>(n, 1000));
    }
    std::filesystem::create_directories(o.dir);
    return o;
}

// dbconv-cli of the build this benchmark belongs to.
inline std::string cliPath() {
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
    return (self.parent_path().parent_path() / "app/dbconv-cli").string();
}

// The MySQL server of a benchmark: the test server of tests/tools/mysql_server.sh, named by
// DBCONV_MYSQL_DIR with odbc_mysql pointed at it (ODBCINI), which scripts/bench.sh starts.
// A benchmark never starts one of its own. The work directory ~/sql_db lies in WORKDIR/home.
class MysqlServer {
public:
    // False, having said why, when there is no server.
    bool start(const std::string& workDir, const char* benchName) {
        m_dir = std::getenv("DBCONV_MYSQL_DIR") ? std::getenv("DBCONV_MYSQL_DIR") : "";
        if (m_dir.empty() || !std::getenv("ODBCINI")) {
            std::fprintf(stderr,
                         "%s: no MySQL test server; start one first (scripts/bench.sh does):\n"
                         "  . tests/tools/mysql_server.sh && mysql_test_server_start /tmp/bench-mysql\n",
                         benchName);
            return false;
        }
        const std::string home = workDir + "/home";
        std::filesystem::create_directories(home + "/sql_db");
        setenv("HOME", home.c_str(), 1);
        return true;
    }
    const std::string& dir() const { return m_dir; }
    // The mariadb client as the test user, batch output without headers.
    std::string client() const { return "mariadb --defaults-file=" + m_dir + "/user.cnf -B -N"; }

private:
    std::string m_dir;
};

struct Child {
    double seconds = 0;
    long peakKb = 0;  // the child's own peak resident set
    int status = -1;
};

// Where a child's standard streams go: input from `in` (this process's own when empty),
// output into `out`, error into `err` (this process's own when empty).
struct ChildFiles {
    std::string in;
    std::string out = "/dev/null";
    std::string err;
};

// Runs `args` as a child process (a program name without "/" looked up in PATH) with its
// streams in `files`; its time and its own peak resident set. What this process printed is
// flushed first, so that the child does not print it again.
inline Child runChild(const std::vector<std::string>& args, const ChildFiles& files) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::fflush(stdout);
    std::fflush(stderr);
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        if (!files.in.empty() && !freopen(files.in.c_str(), "r", stdin)) _exit(126);
        if (!freopen(files.out.c_str(), "w", stdout)) _exit(126);
        if (!files.err.empty() && !freopen(files.err.c_str(), "w", stderr)) _exit(126);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    Child c;
    int st = 0;
    rusage u{};
    wait4(pid, &st, 0, &u);
    c.seconds = seconds(start);
    c.peakKb = u.ru_maxrss;
    c.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return c;
}

// Runs `args` as a child process, its standard output thrown away and its standard error
// into `errFile` when one is given.
inline Child runChild(const std::vector<std::string>& args, const std::string& errFile = {}) {
    return runChild(args, ChildFiles{{}, "/dev/null", errFile});
}

// The median run of `reps` runs of `f` (by time), with the highest peak memory of them;
// the failed run if one failed.
template <typename F>
Child median(int reps, F f) {
    std::vector<Child> runs;
    for (int k = 0; k < reps; ++k) runs.push_back(f());
    for (const Child& r : runs)
        if (r.status != 0) return r;
    std::sort(runs.begin(), runs.end(), [](const Child& a, const Child& b) { return a.seconds < b.seconds; });
    Child m = runs[runs.size() / 2];
    for (const Child& r : runs) m.peakKb = std::max(m.peakKb, r.peakKb);
    return m;
}

inline double medianOf(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// A path timed beside its anchor: `reps` times the path, each run followed at once by its
// anchor, so that both see the same load; the median run (with the highest peak memory of
// all), the median anchor, and the median of the ratios of each run to its own anchor. The
// failed run if one failed.
struct Paired {
    Child run;
    double anchor = 0;
    double ratio = 0;
};

template <typename Run, typename Anchor>
Paired paired(int reps, Run run, Anchor anchor) {
    std::vector<Child> runs;
    std::vector<double> anchors, ratios;
    for (int k = 0; k < reps; ++k) {
        const Child c = run();
        if (c.status != 0) return {c, 0, 0};
        const double a = anchor();
        runs.push_back(c);
        anchors.push_back(a);
        ratios.push_back(a > 0 ? c.seconds / a : 0);
    }
    Paired p;
    p.run = median(static_cast<int>(runs.size()), [&, k = size_t(0)]() mutable { return runs[k++]; });
    p.anchor = medianOf(anchors);
    p.ratio = medianOf(ratios);
    return p;
}

// One line of a paired measure: time, rate, peak memory (target under 64 MB), the anchor and
// the ratio against its target.
inline void printPaired(const char* what, const Paired& p, int64_t records, const char* anchorName, double target) {
    std::printf("%-22s %8.3f s %10.0f rows/s  peak %6.1f MB   %-24s %8.3f s  ratio %.2f (target %.2f)%s%s\n", what,
                p.run.seconds, records / p.run.seconds, p.run.peakKb / 1024.0, anchorName, p.anchor, p.ratio, target,
                p.ratio <= target ? "" : "  MISSED", p.run.peakKb < 64 * 1024 ? "" : "  MEMORY MISSED");
}

// Reads a whole file (a child's output, for its checks).
inline std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Row i (from 1) of the text conversions' benchmark table: ID, NAME, CITY, AMOUNT (an exact
// decimal), RATE (a double), DAY, ACTIVE. The text export writes these rows; the text import
// reads the same rows as text.
inline void textBenchmarkRow(dbconv::Record& r, int64_t i) {
    static const char* const cities[] = {"Paris", "Lyon", "Besançon", "Orléans", "Saint-Étienne", "Nîmes", "Reims", "Aix"};
    r.resize(7);
    r[0].setInt(i);
    r[1].setText("Client n° " + std::to_string(i) + " Dupré");
    r[2].setText(cities[i % 8]);
    const int64_t cents = (i * 7919) % 10000000000LL;
    char amount[32];
    std::snprintf(amount, sizeof amount, "%lld.%02lld", static_cast<long long>(cents / 100),
                  static_cast<long long>(cents % 100));
    r[3].setDecimal(amount);
    r[4].setFloat(static_cast<double>(i) / 7.0);
    r[5].setDate({static_cast<int16_t>(1950 + i % 70), static_cast<uint8_t>(1 + i % 12), static_cast<uint8_t>(1 + i % 28)});
    r[6].setBool(i % 3 == 0);
}

}  // namespace bench
