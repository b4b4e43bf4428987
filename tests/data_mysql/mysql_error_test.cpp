// Failures reach the caller with the engine's message: a missing table, a missing data source,
// a server that stops in the middle of a read or a write, a server that does not answer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <filesystem>
#include <functional>
#include <iterator>
#include <fstream>

#include <fcntl.h>

#include <csignal>
#include <cstdio>

#include "../batch_copy/copy_fixture.h"
#include "convert/table_copy.h"
#include "mysql_support.h"

namespace dbconv::test {
namespace {

std::string messageOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const DbError& e) {
        return e.what();
    }
    return "(no error)";
}

TEST(MysqlErrors, MissingTableAndMissingDataSource) {
    const std::string missing = uniqueName("absent");
    Sql().exec("drop table if exists " + quoted(missing));
    struct Case {
        std::string what;
        std::function<void()> run;
        std::string expected;  // part of the message
    };
    const std::vector<Case> cases = {
        {"read a missing table", [&] { mysqlStore().openRead({"odbc_mysql", missing}); }, "doesn't exist"},
        {"append to a missing table", [&] { mysqlStore().openAppend({"odbc_mysql", missing}); }, "doesn't exist"},
        {"read through a missing data source", [&] { mysqlStore().openRead({"no_such_dsn", "t"}); },
         "Data source name not found"},
        {"create through a missing data source", [&] { mysqlStore().create({"no_such_dsn", "t"}, {{{"A", ftInteger}}, {}}); },
         "Data source name not found"},
        {"a data source name that would add attributes", [&] { mysqlStore().openRead({"odbc_mysql;SERVER=x", "t"}); },
         "Data source name not found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string m = messageOf(c.run);
        EXPECT_NE(m.find(c.expected), std::string::npos) << m;
    }
    EXPECT_FALSE(mysqlStore().exists({"odbc_mysql", missing}));
    // A missing table's message names it as the engine does.
    EXPECT_NE(messageOf(cases[0].run).find(missing), std::string::npos);
}

// A table another session holds (here an open transaction that read it) cannot be replaced
// at once: the replacement fails after a bounded wait with the server's message naming the
// table, instead of waiting for the server's default of a day.
// A read the server cuts (its query or its session killed by an administrator) ends in an
// error with the server's reason and the record it stopped at. (The streaming read: the
// ODBC read holds whole chunks, so a cut mostly falls between its queries.)
TEST(MysqlErrors, ReadCutByTheServerSaysWhy) {
    Sql sql;
    const std::string name = uniqueName("cut");
    sql.exec("drop table if exists " + quoted(name));
    sql.exec("create table " + quoted(name) + " (id INT, v VARCHAR(200))");
    // More than the network buffers hold, so that the read is still going when it is cut.
    sql.exec("insert into " + quoted(name) + " select seq, repeat('x', 200) from seq_1_to_200000");
    struct Case {
        std::string dsn, kill, reason;
    };
    const std::vector<Case> cases = {
        {"odbc_mysql", "kill query", "interrupted"},
        {"odbc_mysql", "kill", "Lost connection"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dsn + " " + c.kill);
        auto reader = mysqlStore().openRead({c.dsn, name});
        Record r;
        ASSERT_TRUE(reader->next(r));
        const std::string id = sql.one("select id from information_schema.processlist where info like 'select `id`%" +
                                       name + "%'");
        ASSERT_NE(id, "(none)");
        sql.exec(c.kill + " " + id);
        int64_t n = 1;
        try {
            while (reader->next(r)) ++n;
            ADD_FAILURE() << "the read ended as if complete after " << n << " records";
        } catch (const DbError& e) {
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
            EXPECT_EQ(e.context().record, n + 1);
        }
    }
    sql.exec("drop table " + quoted(name));
}

TEST(MysqlErrors, TableHeldByAnotherSessionFailsInsteadOfHanging) {
    const std::string name = uniqueName("held");
    Sql other;
    other.exec("drop table if exists " + quoted(name));
    other.exec("create table " + quoted(name) + " (id INT)");
    other.exec("start transaction");
    other.exec("select * from " + quoted(name));
    auto replace = std::async(std::launch::async, [&] {
        mysqlStore().create({"odbc_mysql", name}, TableSchema{{{"ID", ftInteger}}, {}});
    });
    const auto status = replace.wait_for(std::chrono::seconds(120));
    other.exec("rollback");  // lets a create still waiting go on, so the test can end
    EXPECT_EQ(status, std::future_status::ready) << "still waiting after two minutes";
    try {
        replace.get();
        ADD_FAILURE() << "no error";
    } catch (const DbError& e) {
        EXPECT_EQ(e.context().table, name) << e.what();
        EXPECT_NE(std::string(e.what()).find("ock wait timeout"), std::string::npos) << e.what();
    }
    other.exec("drop table if exists " + quoted(name));
}

// A server of the test's own, so that stopping it disturbs no other test. The ODBC driver
// manager reads its configuration once per process, so the work runs in a child process that
// sees only this server's data source.
class ServerLoss : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/dbconv-loss.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        m_dir = tmpl;
        if (shell("mysql_test_server_start " + m_dir, m_dir + "/start.log") != 0) {
            std::string logs;
            for (const char* f : {"/start.log", "/install.log", "/error.log", "/setup.log"}) {
                std::ifstream in(m_dir + f);
                logs += std::string(f) + ":\n" + std::string(std::istreambuf_iterator<char>(in), {}) + "\n";
            }
            FAIL() << "the private server did not start\n" << logs;
        }
    }
    void TearDown() override {
        shell("mysql_test_server_stop " + m_dir);
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }
    static int shell(const std::string& command, const std::string& log = "/dev/null") {
        const std::string script = std::string(DBCONV_SOURCE_DIR) + "/tests/tools/mysql_server.sh";
        const std::string line = "bash -c '. \"" + script + "\" && " + command + "' >" + log + " 2>&1";
        return std::system(line.c_str());
    }
    // Ends the child. With the threadsafe style the child ran SetUp itself, with a server and a
    // directory of its own that no TearDown will remove: they go here (stopping is idempotent).
    [[noreturn]] void leave(int code) const {
        shell("mysql_test_server_stop " + m_dir);
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
        std::_Exit(code);
    }
    // In the child: this server's data source, and a guard that turns a hang into a failure.
    void useOwnServer() const {
        setenv("ODBCSYSINI", m_dir.c_str(), 1);
        setenv("ODBCINI", (m_dir + "/odbc.ini").c_str(), 1);
        alarm(240);
    }
    std::string password() const {
        std::ifstream in(m_dir + "/password");
        std::string pw;
        std::getline(in, pw);
        return pw;
    }
    // Ends the child: 0 when `message` is an error that keeps the password to itself.
    [[noreturn]] void report(const std::string& message, const std::string& pw) const {
        std::fprintf(stderr, "error: %s\n", message.c_str());
        if (message == "(no error)" || pw.empty() || message.find(pw) != std::string::npos) leave(1);
        leave(0);
    }
    [[noreturn]] void readScenario(const std::string& pw) const;
    [[noreturn]] void writeScenario(const std::string& pw) const;
    [[noreturn]] void killedCopyScenario(ConversionKind kind) const;
    // Kills the server at once (no shutdown: what a crash or an OOM kill does).
    void killServer() const {
        std::ifstream in(m_dir + "/mysqld.pid");
        pid_t pid = 0;
        in >> pid;
        if (pid > 0) ::kill(pid, SIGKILL);
        for (int i = 0; i < 100 && pid > 0 && ::kill(pid, 0) == 0; ++i) usleep(50000);
    }
    // A one-line answer of the mariadb client on this server's database, or "".
    std::string clientOne(const std::string& sql) const {
        const std::string out = m_dir + "/answer.txt";
        shell("mariadb --defaults-file=" + m_dir + "/user.cnf -B -N -e \"" + sql + "\" >" + out);
        std::ifstream in(out);
        std::string line;
        std::getline(in, line);
        return line;
    }
    std::string m_dir;
};

// The child's work for each case; each ends the child with report().
void ServerLoss::readScenario(const std::string& pw) const {
    useOwnServer();
    const TableRef ref{"odbc_mysql", "lossread"};
    mysqlStore().create(ref, {{{"id", ftInteger}, {"v", ftString, 40}}, {}});
    {
        auto w = mysqlStore().openAppend(ref);
        // Rows streamed to the client wait in the sockets' buffers: the table is larger than
        // those can hold, so that the server stops with most of it unsent.
        for (int i = 0; i < 400000; ++i) w->append({integer(i), text("some text to make rows wider")});
        w->finish();
    }
    auto reader = mysqlStore().openRead(ref);
    Record r;
    for (int i = 0; i < 10; ++i)
        if (!reader->next(r)) leave(2);
    if (shell("mysql_test_server_stop " + m_dir) != 0) leave(3);
    int64_t delivered = 10;
    const std::string lost = messageOf([&] {
        while (reader->next(r)) ++delivered;
    });
    reader.reset();  // releasing a dead connection must not hang either
    // The records of the chunk already received come; the error names the first that did not.
    const std::string next = "Record: " + std::to_string(delivered + 1) + "\n";
    if (lost.find(next) == std::string::npos) {
        std::fprintf(stderr, "error: %s\nnot naming %s", lost.c_str(), next.c_str());
        leave(5);
    }
    // Now nothing answers at the data source's address.
    const std::string refused = messageOf([&] { mysqlStore().openRead(ref); });
    std::fprintf(stderr, "refused: %s\n", refused.c_str());
    if (refused == "(no error)" || refused.find(pw) != std::string::npos) leave(4);
    report(lost, pw);
}

void ServerLoss::writeScenario(const std::string& pw) const {
    useOwnServer();
    const TableRef ref{"odbc_mysql", "losswrite"};
    mysqlStore().create(ref, {{{"id", ftInteger}, {"v", ftString, 40}}, {}});
    auto w = mysqlStore().openAppend(ref);
    // Records until a batch is stored (its size follows the data), then the server stops.
    Sql sql;
    int64_t appended = 0, stored = 0;
    while (stored == 0 && appended < 5000000) {
        for (int i = 0; i < 1000; ++i) w->append({integer(++appended), text("before")});
        stored = std::stoll(sql.one("select count(*) from losswrite"));
    }
    if (stored == 0) leave(2);
    // The writer learns of the commit a moment after the server shows it: lost in between, the
    // batch would rightly be reported as not known to be stored.
    usleep(500000);
    if (shell("mysql_test_server_stop " + m_dir) != 0) leave(3);
    int64_t named = 0;
    const std::string lost = messageOf([&] {
        try {
            for (int i = 0; i < 100000; ++i) w->append({integer(++appended), text("after")});
            w->finish();
        } catch (const DbError& e) {
            named = e.context().record;
            throw;
        }
    });
    w.reset();
    // The first record not stored: after those seen stored, among those appended.
    std::fprintf(stderr, "stored %lld, named %lld\n", static_cast<long long>(stored), static_cast<long long>(named));
    if (named <= stored || named > appended) leave(5);
    report(lost, pw);
}

// The server killed in the middle of a copy, either way: the destination, read afterwards by
// an independent reader (the mariadb client once the server is back, python's dbfread), holds
// exactly the records before the one the error names.
void ServerLoss::killedCopyScenario(ConversionKind kind) const {
    useOwnServer();
    const std::string local = m_dir + "/local";
    std::filesystem::create_directories(local);
    const int64_t total = 400000, killAt = 200000;
    if (kind == DbfToMysql) {
        const TableRef ref{local, "src.dbf"};
        storeOf(StoreKind::Dbase).create(ref, {{{"ID", ftInteger}, {"NAME", ftString, 30}}, {}});
        auto w = storeOf(StoreKind::Dbase).openAppend(ref);
        Record r = {integer(0), text("")};
        for (int64_t i = 1; i <= total; ++i) {
            r[0].setInt(i);
            r[1].setText("client " + std::to_string(i));
            w->append(r);
        }
        w->finish();
    } else {
        Sql sql;
        sql.exec("create table src (ID INT, NAME VARCHAR(30))");
        sql.exec("insert into src select seq, concat('client ', seq) from seq_1_to_" + std::to_string(total));
    }
    TQuery query1;
    std::vector<std::unique_ptr<TTable>> tables;
    EngineObjects objects{query1, tables};
    bool killed = false;
    int64_t named = 0;
    std::string message = "(no error)";
    try {
        const TableCopyRequest request = kind == DbfToMysql ? TableCopyRequest{local, "src", "odbc_mysql", "dst"}
                                                            : TableCopyRequest{"odbc_mysql", "src", local, "dst"};
        runTableCopy(kind, request, objects, [&](int64_t moved, int64_t) {
            if (!killed && moved >= killAt) {
                killed = true;
                killServer();
            }
        });
    } catch (const DbError& e) {
        message = e.what();
        named = e.context().record;
    }
    std::fprintf(stderr, "error: %s\n", message.c_str());
    if (!killed || named <= killAt / 2) leave(2);
    std::string held;
    if (kind == DbfToMysql) {
        // The server started here must not hold the pipe this child reports through.
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
            const int fd = std::atoi(entry.path().filename().c_str());
            if (fd > 2) fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
        if (shell("mysql_test_server_start " + m_dir) != 0) leave(3);
        held = clientOne("select count(*) from dst");
        shell("mysql_test_server_stop " + m_dir);
    } else {
        const std::string out = m_dir + "/count.txt";
        shell("/usr/bin/python3 -c \"import dbfread, sys; print(sum(1 for _ in dbfread.DBF(sys.argv[1])))\" " + local +
              "/dst.dbf >" + out);
        std::ifstream in(out);
        std::getline(in, held);
    }
    std::fprintf(stderr, "named %lld, destination holds %s\n", static_cast<long long>(named), held.c_str());
    leave(held == std::to_string(named - 1) ? 0 : 1);
}

TEST_F(ServerLoss, KilledDuringACopyToMysql) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(killedCopyScenario(DbfToMysql), ::testing::ExitedWithCode(0), "named [0-9]+, destination holds [0-9]+");
}

TEST_F(ServerLoss, KilledDuringACopyFromMysql) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(killedCopyScenario(MysqlToDbf), ::testing::ExitedWithCode(0), "named [0-9]+, destination holds [0-9]+");
}

TEST_F(ServerLoss, StoppedDuringARead) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string pw = password();
    // The driver's words for a vanished server vary (broken pipe, lost connection); the error
    // says what was being done and which record was next.
    EXPECT_EXIT(readScenario(pw), ::testing::ExitedWithCode(0), "error: .+reading the table.*Record: [1-9][0-9]+");
}

TEST_F(ServerLoss, StoppedDuringAWrite) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string pw = password();
    EXPECT_EXIT(writeScenario(pw), ::testing::ExitedWithCode(0), "error: .+Record: [1-9][0-9]*");
}

}  // namespace
}  // namespace dbconv::test
