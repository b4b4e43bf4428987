// The directory a fuzz harness writes its input files in: one per process, under $TMPDIR (or
// /tmp), removed when the process exits normally. scripts/fuzz.sh points TMPDIR at a directory
// of its own and removes that too, for a run that ends in a crash.
#pragma once

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace fuzz {

inline const std::string& workDir() {
    // The exit handler reads a plain buffer: the string below may be destroyed before it runs.
    static char removeAtExit[4096];
    static const std::string dir = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/dbconv_fuzz_XXXXXX";
        if (pattern.size() >= sizeof removeAtExit || !::mkdtemp(pattern.data())) std::abort();
        std::memcpy(removeAtExit, pattern.c_str(), pattern.size() + 1);
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(removeAtExit, ec);
        });
        return pattern;
    }();
    return dir;
}

}  // namespace fuzz
