// What the benchmarks share: timing, peak memory, dropping a file's cached pages, running a
// shell command with our output flushed first, and a field definition in one line.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <vector>
#include <sys/resource.h>
#include <unistd.h>

#include "data/field.h"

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

}  // namespace bench
