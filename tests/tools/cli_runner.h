// Shell commands run from the tests: their standard output, and dbconv-cli run as a script runs
// it (the arguments quoted for the shell, no input, and the exit status, standard output and
// standard error kept apart). DBCONV_CLI is the program's path, set by the test's CMake target.
#pragma once

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

namespace dbconv::testing {

struct Outcome {
    int status = -1;  // the exit status; -1 when the program did not exit by itself
    std::string out;  // standard output
    std::string err;  // standard error
};

// `s` between single quotes, each quote inside closed, escaped and reopened.
inline std::string quoted(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// The standard output of the shell command `command`; its wait status into `status` when
// given (-1 when the command could not be started).
inline std::string commandOutput(const std::string& command, int* status = nullptr) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (status) *status = -1;
    if (!p) return out;
    std::array<char, 4096> buf;
    size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
    const int st = ::pclose(p);
    if (status) *status = st;
    return out;
}

#ifdef DBCONV_CLI
// Runs the program with `args`, its standard error kept in stderr.txt of `dir`, after the
// shell commands `before` (a limit such as "ulimit -f 600; ").
inline Outcome runCli(const std::vector<std::string>& args, const std::string& dir,
                      const std::string& before = {}) {
    std::string cmd = before + quoted(DBCONV_CLI);
    for (const std::string& a : args) cmd += " " + quoted(a);
    const std::string errFile = dir + "/stderr.txt";
    cmd += " 2>" + quoted(errFile) + " </dev/null";
    Outcome o;
    int st = -1;
    o.out = commandOutput(cmd, &st);
    o.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    std::array<char, 4096> buf;
    size_t n;
    if (FILE* e = std::fopen(errFile.c_str(), "rb")) {
        while ((n = std::fread(buf.data(), 1, buf.size(), e)) > 0) o.err.append(buf.data(), n);
        std::fclose(e);
    }
    return o;
}
#endif

}  // namespace dbconv::testing
