// The 3-node Galera cluster of tests/tools/galera_cluster.sh, for tests that run dbconv-cli
// against it: the cluster the environment names (DBCONV_GALERA_DIR, as scripts/cluster.sh
// exports it), else one this test program starts in DBCONV_GALERA_STATE and stops when it ends.
// Each node is reached through a data source file of its own (odbc_mysql of that node alone)
// and, for looking at what it holds, through the mariadb client as the administrator. Only
// the nodes' own processes, by the pids their files hold, are ever signalled.
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "cli_runner.h"

namespace dbconv::testing {

class GaleraCluster {
public:
    // The cluster, started on first use; ok() false (and why()) when it cannot be.
    static GaleraCluster& get() {
        static GaleraCluster cluster;
        return cluster;
    }
    bool ok() const { return m_ok; }
    const std::string& why() const { return m_why; }
    const std::string& dir() const { return m_dir; }

    // Shell words that make a command see odbc_mysql as node `k` alone.
    std::string env(int k) const {
        return "ODBCSYSINI=" + dbconv::testing::quoted(m_dir) + " ODBCINI=" + dbconv::testing::quoted(m_dir + "/node" + std::to_string(k) + "/odbc.ini") + " ";
    }

    // The output of `sql` run on node `k` in database dbconv as the administrator, tab-separated,
    // no column names, seeing every commit of the cluster; the client's error text on failure.
    std::string sql(int k, const std::string& sql, int* status = nullptr) const {
        const std::string file = m_dir + "/query-" + std::to_string(::getpid()) + ".sql";
        // A node applies the others' commits a moment after they return: the read waits for
        // every commit the cluster has made.
        std::ofstream(file) << "set session wsrep_sync_wait = 1;\n" << sql << ";\n";
        return commandOutput("mariadb --defaults-file=" + dbconv::testing::quoted(nodeDir(k) + "/client.cnf") +
                                 " --connect-timeout=5 -D dbconv -B -N < " + dbconv::testing::quoted(file) + " 2>&1",
                             status);
    }
    // SET GLOBAL on every node running.
    void setGlobal(const std::string& assignment) const {
        for (int k = 1; k <= 3; ++k) sql(k, "set global " + assignment);
    }

    pid_t pid(int k) const {
        std::ifstream in(nodeDir(k) + "/mysqld.pid");
        long p = 0;
        in >> p;
        return static_cast<pid_t>(p);
    }
    void signal(int k, int sig) const {
        if (const pid_t p = pid(k); p > 0) ::kill(p, sig);
    }
    // Starts node `k` again (after a kill): true once it has rejoined, synced.
    bool startNode(int k) const { return script("galera_node_start " + dbconv::testing::quoted(m_dir) + " " + std::to_string(k)); }
    // Whether node `k` is synced with the cluster within `seconds`.
    bool synced(int k, int seconds) const {
        for (int i = 0; i < seconds * 5; ++i) {
            if (sql(k, "select variable_value from information_schema.global_status where variable_name = "
                       "'wsrep_local_state_comment'") == "Synced\n")
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return false;
    }

    ~GaleraCluster() {
        if (m_started) script("galera_cluster_stop " + dbconv::testing::quoted(m_dir));
    }

private:
    GaleraCluster() {
        if (const char* given = std::getenv("DBCONV_GALERA_DIR"); given && *given) {
            m_dir = given;
        } else {
            m_dir = DBCONV_GALERA_STATE;
            m_started = true;
        }
        m_ok = script("galera_cluster_start " + dbconv::testing::quoted(m_dir));
        if (!m_ok)
            m_why = "the 3-node Galera cluster of tests/tools/galera_cluster.sh did not start in " + m_dir +
                    " (see its node*/error.log; scripts/deps.sh test installs galera-4 and mariadb-backup)";
    }
    std::string nodeDir(int k) const { return m_dir + "/node" + std::to_string(k); }
    bool script(const std::string& call) const {
        int status = -1;
        commandOutput("bash -c " + dbconv::testing::quoted(". " + dbconv::testing::quoted(std::string(DBCONV_SOURCE_DIR) + "/tests/tools/galera_cluster.sh") +
                                          " && " + call) + " 2>&1",
                      &status);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    std::string m_dir, m_why;
    bool m_ok = false, m_started = false;
};

// A shell command run in the background (its own process group), waited for later.
class Background {
public:
    explicit Background(const std::string& command) {
        m_start = std::chrono::steady_clock::now();
        m_pid = ::fork();
        if (m_pid == 0) {
            ::setpgid(0, 0);
            ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    ~Background() {
        if (m_pid > 0 && !m_done) {
            ::kill(-m_pid, SIGKILL);
            wait();
        }
    }
    // Whether it has ended (without waiting).
    bool ended() {
        if (m_done) return true;
        int st = 0;
        if (::waitpid(m_pid, &st, WNOHANG) == m_pid) finish(st);
        return m_done;
    }
    // Waits for its end: its exit status (-1 when killed).
    int wait() {
        if (!m_done) {
            int st = 0;
            ::waitpid(m_pid, &st, 0);
            finish(st);
        }
        return m_status;
    }
    // Seconds from its start to its end.
    double seconds() const { return std::chrono::duration<double>(m_end - m_start).count(); }

private:
    void finish(int st) {
        m_done = true;
        m_end = std::chrono::steady_clock::now();
        m_status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    pid_t m_pid = -1;
    bool m_done = false;
    int m_status = -1;
    std::chrono::steady_clock::time_point m_start, m_end;
};

}  // namespace dbconv::testing
