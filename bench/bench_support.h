// What the benchmarks share: timing, peak memory, dropping a file's cached pages, running a
// shell command with our output flushed first, and a field definition in one line.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <string>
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

inline dbconv::FieldDef field(const char* name, dbconv::TFieldType type, int size = 0, int decimals = 0) {
    dbconv::FieldDef f;
    f.name = name;
    f.type = type;
    f.size = size;
    f.decimals = decimals;
    return f;
}

}  // namespace bench
