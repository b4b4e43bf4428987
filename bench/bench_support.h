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

// The options of a benchmark: --records N and --dir WORKDIR (created).
struct Options {
    int64_t records = 100000;
    std::string dir = "/tmp";
};

inline Options options(int argc, char** argv) {
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--records")) o.records = std::atoll(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--dir")) o.dir = argv[i + 1];
    }
    std::filesystem::create_directories(o.dir);
    return o;
}

// dbconv-cli of the build this benchmark belongs to.
inline std::string cliPath() {
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
    return (self.parent_path().parent_path() / "app/dbconv-cli").string();
}

// The MySQL server of a benchmark: the test server of tests/tools/mysql_server.sh named by
// DBCONV_MYSQL_DIR, else one started in WORKDIR/mysql (and stopped again at the end), with
// odbc_mysql pointed at it. The work directory ~/sql_db lies in WORKDIR/home.
class MysqlServer {
public:
    // False, having said why, when no server can be had.
    bool start(const std::string& workDir, const char* benchName) {
        m_dir = std::getenv("DBCONV_MYSQL_DIR") ? std::getenv("DBCONV_MYSQL_DIR") : "";
        if (m_dir.empty()) {
            m_dir = workDir + "/mysql";
            if (shell("bash -c '. \"" + script() + "\" && mysql_test_server_start \"" + m_dir + "\"' >&2") != 0) {
                std::fprintf(stderr, "%s: no MySQL server\n", benchName);
                return false;
            }
            setenv("ODBCSYSINI", m_dir.c_str(), 1);
            setenv("ODBCINI", (m_dir + "/odbc.ini").c_str(), 1);
            m_own = true;
        }
        const std::string home = workDir + "/home";
        std::filesystem::create_directories(home + "/sql_db");
        setenv("HOME", home.c_str(), 1);
        return true;
    }
    ~MysqlServer() {
        if (m_own) shell("bash -c '. \"" + script() + "\" && mysql_test_server_stop \"" + m_dir + "\"'");
    }
    const std::string& dir() const { return m_dir; }
    // The mariadb client as the test user, batch output without headers.
    std::string client() const { return "mariadb --defaults-file=" + m_dir + "/user.cnf -B -N"; }

private:
    static std::string script() {
        return (std::filesystem::path(__FILE__).parent_path().parent_path() / "tests/tools/mysql_server.sh").string();
    }
    std::string m_dir;
    bool m_own = false;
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
