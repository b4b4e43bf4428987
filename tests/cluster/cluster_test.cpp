// dbconv-cli against a 3-node Galera cluster on loopback (tests/tools/galera_cluster.h): two
// copies into one table through two nodes, a node killed or frozen mid-copy, a node that takes
// no writes, and the cluster's rules (a required primary key, a bound on a write set's rows).
// After each, what every node still running holds is read with the mariadb client and compared
// with what the message said: a failure naming record N leaves exactly records 1 .. N-1.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "../tools/galera_cluster.h"

namespace dbconv::testing {
namespace {

namespace fs = std::filesystem;

// The name record `i` holds (as the fault suite's tables do).
std::string rowName(int64_t i) {
    char head[32];
    std::snprintf(head, sizeof head, "enregistrement %09lld ", static_cast<long long>(i));
    std::string name = head;
    for (int k = 0; k < 2; ++k) name += "abcdefghijklmnopqrstuvwxyz";
    return name;
}

// A dBASE III table of `n` records (ID N(10,0), NAME C(80)), written here byte by byte.
void writeDbf(const std::string& path, int64_t n) {
    std::ofstream f(path, std::ios::binary);
    auto le = [&](uint64_t v, int bytes) {
        for (int k = 0; k < bytes; ++k) f.put(static_cast<char>((v >> (8 * k)) & 0xFF));
    };
    const int recordLength = 1 + 10 + 80, headerLength = 32 + 2 * 32 + 1;
    f.put(0x03);
    f.put(126), f.put(1), f.put(1);
    le(static_cast<uint64_t>(n), 4);
    le(headerLength, 2);
    le(recordLength, 2);
    f << std::string(20, '\0');
    auto field = [&](const char* fieldName, char type, int length) {
        std::string padded(fieldName);
        padded.resize(11, '\0');
        f << padded << type << std::string(4, '\0');
        f.put(static_cast<char>(length));
        f.put(0);
        f << std::string(14, '\0');
    };
    field("ID", 'N', 10);
    field("NAME", 'C', 80);
    f.put('\r');
    std::string block;
    for (int64_t i = 1; i <= n; ++i) {
        std::string id = std::to_string(i);
        std::string name = rowName(i);
        block += ' ' + std::string(10 - id.size(), ' ') + id + name + std::string(80 - name.size(), ' ');
        if (block.size() > (1u << 20)) f << block, block.clear();
    }
    f << block;
    f.put(0x1A);
}

class Cluster : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(cluster().ok()) << cluster().why();
        dir = fs::temp_directory_path() / ("dbconv-cluster-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir / "sql_db");
        table = "clu_" + std::to_string(::getpid()) + "_" + std::to_string(++counter);
    }
    void TearDown() override {
        for (int k = 1; k <= 3; ++k) cluster().signal(k, SIGCONT);
        cluster().sql(1, "drop table if exists `" + table + "`");
        fs::remove_all(dir);
    }

    static GaleraCluster& cluster() { return GaleraCluster::get(); }
    std::string file(const std::string& name) const { return (dir / name).string(); }

    // dbconv-cli with `args` through node `k`, its output and errors into NAME.out / NAME.err.
    std::string cli(int k, const std::vector<std::string>& args, const std::string& name) const {
        std::string cmd = "HOME=" + dbconv::testing::quoted(dir.string()) + " " + cluster().env(k) + dbconv::testing::quoted(DBCONV_CLI);
        for (const std::string& a : args) cmd += " " + dbconv::testing::quoted(a);
        return cmd + " >" + dbconv::testing::quoted(file(name + ".out")) + " 2>" + dbconv::testing::quoted(file(name + ".err")) + " </dev/null";
    }
    std::string text(const std::string& name) const {
        std::ifstream in(file(name));
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // How many records the destination holds on node `k` when they are exactly records
    // 1 .. N of the source; -1 when they are anything else, -2 when there is no table.
    int64_t prefixHeld(int k) const {
        const std::string out = cluster().sql(
            k, "select count(*), coalesce(min(ID), 0), coalesce(max(ID), 0), count(distinct ID),"
               " coalesce(sum(NAME = concat('enregistrement ', lpad(ID, 9, '0'), ' ',"
               " repeat('abcdefghijklmnopqrstuvwxyz', 2))), 0) from `" + table + "`");
        if (out.find("doesn't exist") != std::string::npos) return -2;
        long long count = -1, lo = -1, hi = -1, distinct = -1, named = -1;
        if (std::sscanf(out.c_str(), "%lld %lld %lld %lld %lld", &count, &lo, &hi, &distinct, &named) != 5) return -1;
        if (count == 0) return 0;
        return lo == 1 && hi == count && distinct == count && named == count ? count : -1;
    }
    int64_t rowsOn(int k) const { return std::atoll(cluster().sql(k, "select count(*) from `" + table + "`").c_str()); }

    // Waits until node `k` holds some of the destination's records (the copy is under way).
    bool copyUnderWay(int k, Background& copy) const {
        for (int i = 0; i < 600 && !copy.ended(); ++i) {
            if (rowsOn(k) > 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    // What a failed copy's message says it left: records 1 .. first-1 for certain, and up to
    // `last` when it says it cannot tell whether the batch it names was stored.
    struct Named {
        int64_t first = -1, last = -1;
    };
    static Named named(const std::string& err) {
        Named n;
        std::smatch m;
        if (std::regex_search(err, m, std::regex("Record: ([0-9]+)"))) n.first = n.last = std::stoll(m[1]);
        if (std::regex_search(err, m, std::regex("records ([0-9]+) to ([0-9]+) were committed: whether they were stored is not known")))
            n.last = std::stoll(m[2]) + 1;
        return n;
    }
    // Whether node `k` holds exactly what the message `err` says is left.
    ::testing::AssertionResult holdsWhatIsNamed(int k, const std::string& err) const {
        const Named n = named(err);
        if (n.first < 1) return ::testing::AssertionFailure() << "the message names no record: " << err;
        const int64_t held = prefixHeld(k);
        if (held == n.first - 1 || held == n.last - 1) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "node " << k << " holds " << held << " records (-1: not a prefix)"
                                             << " after: " << err;
    }

    fs::path dir;
    std::string table;
    static inline int counter = 0;
};

TEST_F(Cluster, TwoCopiesThroughTwoNodes) {
    constexpr int64_t kRecords = 600000;
    writeDbf(file("big.dbf"), kRecords);
    writeDbf(file("small.dbf"), 2500);
    Background first(cli(1, {file("big.dbf"), "odbc_mysql:" + table}, "first"));
    ASSERT_TRUE(copyUnderWay(2, first)) << text("first.err");
    // The second copy, through another node, is refused at once and changes nothing.
    Background second(cli(2, {file("small.dbf"), "odbc_mysql:" + table}, "second"));
    EXPECT_EQ(second.wait(), 1) << text("second.out");
    EXPECT_NE(text("second.err").find("Table is being written by another copy"), std::string::npos) << text("second.err");
    EXPECT_LT(second.seconds(), 10.0);
    EXPECT_FALSE(first.ended()) << "the first copy ended before the second was refused: make the table larger";
    ASSERT_EQ(first.wait(), 0) << text("first.err");
    EXPECT_EQ(text("first.out"), std::to_string(kRecords) + " Enregistrements transférés\n");
    for (int k = 1; k <= 3; ++k) EXPECT_EQ(prefixHeld(k), kRecords) << "node " << k;
    // Released: a copy through the third node now goes through.
    Background third(cli(3, {file("small.dbf"), "odbc_mysql:" + table}, "third"));
    EXPECT_EQ(third.wait(), 0) << text("third.err");
    for (int k = 1; k <= 3; ++k) EXPECT_EQ(prefixHeld(k), 2500) << "node " << k;
}

TEST_F(Cluster, NodeKilledMidCopy) {
    constexpr int64_t kRecords = 1000000;
    writeDbf(file("big.dbf"), kRecords);
    Background copy(cli(2, {file("big.dbf"), "odbc_mysql:" + table}, "copy"));
    ASSERT_TRUE(copyUnderWay(1, copy)) << text("copy.err");
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    cluster().signal(2, SIGKILL);
    EXPECT_EQ(copy.wait(), 1) << text("copy.out");
    const std::string err = text("copy.err");
    for (int k : {1, 3}) EXPECT_TRUE(holdsWhatIsNamed(k, err));

    // Through a survivor the copy runs again, once the killed copy's hold has gone stale.
    int status = -1;
    for (int attempt = 0; attempt < 40; ++attempt) {
        Background again(cli(1, {file("big.dbf"), "odbc_mysql:" + table}, "again"));
        status = again.wait();
        if (status == 0 || text("again.err").find("being written by another copy") == std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    EXPECT_EQ(status, 0) << text("again.err");
    for (int k : {1, 3}) EXPECT_EQ(prefixHeld(k), kRecords) << "node " << k;
    ASSERT_TRUE(cluster().startNode(2)) << "node 2 did not rejoin";
    EXPECT_EQ(prefixHeld(2), kRecords);
}

TEST_F(Cluster, FrozenNodeFailsWithinTheDataSourceTimeouts) {
    // Node 3's data source: READ_TIMEOUT=10, WRITE_TIMEOUT=10, CONN_TIMEOUT=10.
    constexpr double kTimeouts = 10 + 10;
    writeDbf(file("big.dbf"), 2000000);
    Background copy(cli(3, {file("big.dbf"), "odbc_mysql:" + table}, "copy"));
    ASSERT_TRUE(copyUnderWay(1, copy)) << text("copy.err");
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const auto frozen = std::chrono::steady_clock::now();
    cluster().signal(3, SIGSTOP);
    // Not waited for beyond the bound: the node thaws then, and the copy would end anyway.
    bool ended = false;
    while (!(ended = copy.ended()) && std::chrono::steady_clock::now() - frozen < std::chrono::duration<double>(kTimeouts + 5))
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - frozen).count();
    cluster().signal(3, SIGCONT);
    EXPECT_TRUE(ended) << "still running " << waited << " s after its node froze";
    EXPECT_EQ(copy.wait(), 1) << text("copy.out");
    const std::string err = text("copy.err");
    for (int k : {1, 2}) EXPECT_TRUE(holdsWhatIsNamed(k, err));
    EXPECT_TRUE(cluster().synced(3, 120)) << "node 3 did not come back";
}

TEST_F(Cluster, NodeTakingNoWritesIsRefusedBeforeAnything) {
    writeDbf(file("small.dbf"), 2500);
    ASSERT_EQ(Background(cli(1, {file("small.dbf"), "odbc_mysql:" + table}, "made")).wait(), 0) << text("made.err");
    cluster().sql(3, "set global read_only = 1");
    struct Case {
        const char* what;
        std::vector<std::string> args;
    };
    std::ofstream(file("in.txt")) << "1;x\r\n2;y\r\n";
    for (const Case& c : {Case{"DBF -> MySQL", {file("small.dbf"), "odbc_mysql:" + table}},
                          Case{"TXT -> MySQL", {"-s", ";", file("in.txt"), "odbc_mysql:" + table}}}) {
        SCOPED_TRACE(c.what);
        Background run(cli(3, c.args, "refused"));
        EXPECT_EQ(run.wait(), 1);
        EXPECT_NE(text("refused.err").find("Le serveur n'accepte aucune écriture (read_only = ON)"), std::string::npos)
            << text("refused.err");
        EXPECT_LT(run.seconds(), 5.0);
        // The text went nowhere, not even into the temporary table.
        EXPECT_FALSE(fs::exists(dir / "sql_db" / "Temp.dbf"));
        EXPECT_EQ(prefixHeld(1), 2500);
    }
    // Reading from it needs no write.
    Background read(cli(3, {"odbc_mysql:" + table, file("back.dbf")}, "read"));
    EXPECT_EQ(read.wait(), 0) << text("read.err");
    EXPECT_EQ(text("read.out"), "2500 Enregistrements transférés\n");
    cluster().sql(3, "set global read_only = 0");
}

TEST_F(Cluster, RequiredPrimaryKey) {
    writeDbf(file("small.dbf"), 2500);
    ASSERT_EQ(Background(cli(1, {file("small.dbf"), "odbc_mysql:" + table}, "made")).wait(), 0) << text("made.err");
    cluster().setGlobal("wsrep_mode = 'REQUIRED_PRIMARY_KEY'");
    std::ofstream(file("in.txt")) << "a;1\r\nb;2\r\na;3\r\n";
    // Refused before anything is replaced, saying why.
    for (const auto& args : {std::vector<std::string>{file("small.dbf"), "odbc_mysql:" + table},
                             std::vector<std::string>{"-s", ";", file("in.txt"), "odbc_mysql:" + table}}) {
        SCOPED_TRACE(args[0]);
        EXPECT_EQ(Background(cli(2, args, "refused")).wait(), 1);
        EXPECT_NE(text("refused.err").find("exige une clé primaire dans chaque table (wsrep_mode = REQUIRED_PRIMARY_KEY)"),
                  std::string::npos)
            << text("refused.err");
        for (int k = 1; k <= 3; ++k) EXPECT_EQ(prefixHeld(k), 2500) << "node " << k;
        EXPECT_FALSE(fs::exists(dir / "sql_db" / "Temp.dbf"));
    }

    // With --primary-key the copy goes through, the key on the field named.
    Background keyed(cli(2, {"--primary-key", "id", file("small.dbf"), "odbc_mysql:" + table}, "keyed"));
    EXPECT_EQ(keyed.wait(), 0) << text("keyed.err");
    for (int k = 1; k <= 3; ++k) EXPECT_EQ(prefixHeld(k), 2500) << "node " << k;
    EXPECT_EQ(cluster().sql(3, "select column_name from information_schema.key_column_usage where table_schema ="
                               " 'dbconv' and table_name = '" + table + "' and constraint_name = 'PRIMARY'"),
              "ID\n");

    // A value the key already holds stops the copy at its record, the records before it kept.
    Background repeated(cli(2, {"--primary-key", "Champ1", "-s", ";", file("in.txt"), "odbc_mysql:" + table}, "repeated"));
    EXPECT_EQ(repeated.wait(), 1);
    EXPECT_NE(text("repeated.err").find("Record: 3"), std::string::npos) << text("repeated.err");
    EXPECT_EQ(cluster().sql(1, "select Champ1, Champ2 from `" + table + "` order by Champ2"), "a\t1\nb\t2\n");

    // A keyed Paradox table (a text import's, keyed on its first field) keeps its key.
    std::ofstream(file("keyed.txt")) << "k1;x\r\nk2;y\r\n";
    ASSERT_EQ(Background(cli(1, {"-s", ";", file("keyed.txt"), file("keyed.db")}, "db")).wait(), 0) << text("db.err");
    Background paradox(cli(1, {file("keyed.db"), "odbc_mysql:" + table}, "paradox"));
    EXPECT_EQ(paradox.wait(), 0) << text("paradox.err");
    EXPECT_EQ(cluster().sql(3, "select Champ1, Champ2 from `" + table + "` order by Champ1"), "k1\tx\nk2\ty\n");
    cluster().setGlobal("wsrep_mode = ''");
}

TEST_F(Cluster, SmallWriteSetRowLimit) {
    // Each transaction may change at most 500 rows: the copy's batches must fit.
    constexpr int64_t kRecords = 20000;
    writeDbf(file("big.dbf"), kRecords);
    cluster().setGlobal("wsrep_max_ws_rows = 500");
    Background copy(cli(1, {file("big.dbf"), "odbc_mysql:" + table}, "copy"));
    const int status = copy.wait();
    cluster().setGlobal("wsrep_max_ws_rows = 0");
    EXPECT_EQ(status, 0) << text("copy.err");
    for (int k = 1; k <= 3; ++k) EXPECT_EQ(prefixHeld(k), kRecords) << "node " << k;
}

}  // namespace
}  // namespace dbconv::testing
