// Batches the server refuses whole: a server of the test's own with a binary log, whose
// max_binlog_cache_size bounds the data of one transaction as a cluster's write-set limits do.
// A batch refused whole goes again in smaller ones, every value stored as it was given; later
// batches grow back once the refusals stop; a single record over the limit stops the copy at
// that record; a limit the server states when the table is opened is kept to from the first
// batch.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "mysql_support.h"

namespace dbconv::test {
namespace {

class BinlogServer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        char tmpl[] = "/tmp/dbconv-binlog.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        s_dir = tmpl;
        const std::string options = " --log-bin=binlog --binlog-format=ROW --innodb-buffer-pool-size=64M";
        if (shell("mysql_test_server_start " + s_dir + options, s_dir + "/start.log") != 0) {
            std::ifstream in(s_dir + "/error.log");
            FAIL() << "the private server did not start\n" << std::string(std::istreambuf_iterator<char>(in), {});
        }
        std::ifstream port(s_dir + "/port"), password(s_dir + "/password");
        std::string p, pw;
        std::getline(port, p);
        std::getline(password, pw);
        // The driver is the test server's, under the same name.
        s_sources = new ExtraDataSources("[odbc_binlog]\nDriver=MariaDB Unicode\nSERVER=127.0.0.1\nPORT=" + p +
                                         "\nDATABASE=dbconv\nUSER=dbconv\nPASSWORD=" + pw + "\n");
        s_cache = admin("select @@global.max_binlog_cache_size");
        s_lockWait = admin("select @@global.innodb_lock_wait_timeout");
    }
    static void TearDownTestSuite() {
        delete s_sources;
        s_sources = nullptr;
        shell("mysql_test_server_stop " + s_dir);
        std::error_code ec;
        std::filesystem::remove_all(s_dir, ec);
    }
    void TearDown() override {
        admin("set global max_binlog_cache_size = " + s_cache + ", innodb_lock_wait_timeout = " + s_lockWait);
    }

    static int shell(const std::string& command, const std::string& log = "/dev/null") {
        const std::string script = std::string(DBCONV_SOURCE_DIR) + "/tests/tools/mysql_server.sh";
        const std::string line = "bash -c '. \"" + script + "\" && " + command + "' >" + log + " 2>&1";
        return std::system(line.c_str());
    }
    // A statement of the server's administrator; its first value.
    static std::string admin(const std::string& sql) {
        const std::string out = s_dir + "/answer.txt";
        const std::string line = "mariadb --defaults-file=" + s_dir + "/client.cnf -B -N -e \"" + sql + "\" >" + out;
        EXPECT_EQ(std::system(line.c_str()), 0) << line;
        std::ifstream in(out);
        std::string first;
        std::getline(in, first);
        return first.substr(0, first.find('\t'));
    }
    // Statements executed and transactions committed on the server so far: an execute that
    // is not committed is a batch the server refused.
    static std::pair<long long, long long> executesAndCommits() {
        return {std::stoll(admin("select variable_value from information_schema.global_status where"
                                 " variable_name = 'COM_STMT_EXECUTE'")),
                std::stoll(admin("select variable_value from information_schema.global_status where"
                                 " variable_name = 'COM_COMMIT'"))};
    }

    static const std::vector<FieldDef>& fields() {
        static const std::vector<FieldDef> f = {
            {"ID", ftInteger},    {"NAME", ftString, 40}, {"AMOUNT", ftBCD, 12, 2}, {"RATE", ftFloat},
            {"DAY", ftDate},      {"CODE", ftVarBytes, 16}, {"NOTE", ftMemo},
        };
        return f;
    }
    // Record k, every kind of parameter, some nulls, texts of changing lengths.
    static Record record(int64_t k) {
        const std::string code = {static_cast<char>(k & 0xFF), static_cast<char>((k >> 8) & 0xFF), '\0',
                                  static_cast<char>(k % 251)};
        return {integer(k),
                k % 11 == 0 ? null() : text("Client n°" + std::to_string(k) + std::string(static_cast<size_t>(k % 13), 'x')),
                decimal(std::to_string(k % 100000) + "." + std::to_string(10 + k % 90)),
                real(static_cast<double>(k) / 7.0),
                date(1950 + static_cast<int>(k % 70), 1 + static_cast<int>(k % 12), 1 + static_cast<int>(k % 28)),
                k % 7 == 0 ? null() : bytes(code),
                text(k % 3 == 0 ? std::string() : "note " + std::to_string(k * 31))};
    }
    // Every record read back is the one given, in order.
    static void expectStored(const TableRef& ref, int64_t count) {
        const std::vector<Record> back = readAll(ref);
        ASSERT_EQ(static_cast<int64_t>(back.size()), count);
        for (int64_t k = 1; k <= count; ++k) {
            const Record want = record(k);
            for (size_t i = 0; i < want.size(); ++i)
                ASSERT_TRUE(back[static_cast<size_t>(k - 1)][i] == want[i])
                    << "record " << k << " field " << fields()[i].name << ": "
                    << debugText(back[static_cast<size_t>(k - 1)][i]) << " for " << debugText(want[i]);
        }
    }

    static std::string s_dir, s_cache, s_lockWait;
    static ExtraDataSources* s_sources;
};

std::string BinlogServer::s_dir, BinlogServer::s_cache, BinlogServer::s_lockWait;
ExtraDataSources* BinlogServer::s_sources = nullptr;

// The limit comes after the table was opened, so the first batch is refused whole: it and
// the next ones pass in smaller batches (the driver is never given a statement whose array
// size changed after it ran), each at about the size that passed, not record by record.
TEST_F(BinlogServer, RefusedBatchesPassSmaller) {
    const TableRef ref{"odbc_binlog", "fallback"};
    mysqlStore().create(ref, {fields(), {}});
    auto w = mysqlStore().openAppend(ref);
    admin("set global max_binlog_cache_size = 8192");
    const auto start = executesAndCommits();
    const int64_t count = 100000;
    for (int64_t k = 1; k <= count; ++k) w->append(record(k));
    w->finish();
    w.reset();
    const auto end = executesAndCommits();
    EXPECT_GT(end.first - start.first, end.second - start.second) << "no batch was refused";
    EXPECT_LT(end.second - start.second, count / 50) << "the batches stayed smaller than what passes";
    expectStored(ref, count);
}

// A refusal that passes (a lock another session held a while) makes the batches smaller for a
// few: they grow back to their full size.
TEST_F(BinlogServer, BatchesGrowBackOnceTheRefusalsStop) {
    admin("set global innodb_lock_wait_timeout = 1");  // for the sessions opened from now on
    const TableRef ref{"odbc_binlog", "growback"};
    mysqlStore().create(ref, {fields(), {{"PrimaryIndex", {"ID"}, ixPrimary | ixUnique}}});
    Sql other("odbc_binlog");
    other.exec("start transaction");
    other.exec("insert into growback (ID) values (5000)");  // the first batch waits for its key
    auto w = mysqlStore().openAppend(ref);
    auto release = std::async(std::launch::async, [&] {
        std::this_thread::sleep_for(std::chrono::seconds(3));
        other.exec("rollback");
    });
    const auto start = executesAndCommits();
    const int64_t count = 300000;
    for (int64_t k = 1; k <= count; ++k) w->append(record(k));
    w->finish();
    w.reset();
    release.get();
    const auto end = executesAndCommits();
    EXPECT_GT(end.first - start.first, end.second - start.second) << "no batch was refused";
    // About 30 batches at full size, a few more while they grow back.
    EXPECT_LT(end.second - start.second, 150) << "the batches stayed small";
    expectStored(ref, count);
}

// A record that alone is over the limit stops the copy at that record; the destination holds
// exactly the records before it.
TEST_F(BinlogServer, RecordOverTheLimitIsNamedAndThoseBeforeItStay) {
    const TableRef ref{"odbc_binlog", "overlimit"};
    mysqlStore().create(ref, {fields(), {}});
    auto w = mysqlStore().openAppend(ref);
    admin("set global max_binlog_cache_size = 8192");
    const int64_t bad = 12345;
    try {
        for (int64_t k = 1; k <= 20000; ++k) {
            Record r = record(k);
            if (k == bad) r[6] = text(std::string(100000, 'n'));  // more than the server's cache in memory too
            w->append(r);
        }
        w->finish();
        ADD_FAILURE() << "a record over the server's limit was taken";
    } catch (const DbError& e) {
        EXPECT_EQ(e.context().record, bad) << e.what();
        EXPECT_NE(std::string(e.what()).find("max_binlog_cache_size"), std::string::npos) << e.what();
    }
    w.reset();
    expectStored(ref, bad - 1);
}

// A limit in force when the table is opened sizes the batches from the first: none refused.
TEST_F(BinlogServer, LimitKnownAtTheOpeningIsKeptTo) {
    admin("set global max_binlog_cache_size = 16384");
    const TableRef ref{"odbc_binlog", "known"};
    mysqlStore().create(ref, {fields(), {}});
    auto w = mysqlStore().openAppend(ref);
    const auto start = executesAndCommits();
    for (int64_t k = 1; k <= 20000; ++k) w->append(record(k));
    w->finish();
    w.reset();
    const auto end = executesAndCommits();
    EXPECT_EQ(end.first - start.first, end.second - start.second) << "batches were refused";
    expectStored(ref, 20000);
}

}  // namespace
}  // namespace dbconv::test
