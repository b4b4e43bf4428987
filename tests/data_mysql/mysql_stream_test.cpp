// Reads stream through the store's own client connection, made from the data source's
// attributes; a data source with an attribute that connection cannot carry is read through
// ODBC, with the attribute in force; a wrong login is refused without showing it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "mysql_support.h"

namespace dbconv::test {
namespace {

namespace fs = std::filesystem;

// The test server's data source file, with data sources of the test's own added, in force
// for the life of the object.
class ExtraDataSources {
public:
    explicit ExtraDataSources(const std::string& sections) {
        const char* current = std::getenv("ODBCINI");
        if (!current) throw std::runtime_error("ODBCINI is not set: start tests/tools/mysql_server.sh");
        m_old = current;
        std::ifstream in(m_old);
        m_base = std::string(std::istreambuf_iterator<char>(in), {});
        char pattern[] = "/tmp/dbconv-dsn-XXXXXX";
        if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp");
        m_dir = pattern;
        std::ofstream(m_dir + "/odbc.ini") << m_base << "\n" << sections;
        setenv("ODBCINI", (m_dir + "/odbc.ini").c_str(), 1);
    }
    ~ExtraDataSources() {
        setenv("ODBCINI", m_old.c_str(), 1);
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }
    // The value of `key` in the test server's odbc_mysql.
    std::string base(const std::string& key) const {
        std::istringstream in(m_base);
        std::string line;
        while (std::getline(in, line))
            if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
        return {};
    }

private:
    std::string m_old, m_base, m_dir;
};

std::string serverFile(const std::string& name) {
    const char* dir = std::getenv("DBCONV_MYSQL_DIR");
    std::ifstream in(std::string(dir ? dir : "") + "/" + name);
    std::string v;
    std::getline(in, v);
    return v;
}

TEST(MysqlStream, DataSourceAttributesDecideThePath) {
    Sql sql;
    const std::string name = uniqueName("paths");
    sql.exec("drop table if exists " + quoted(name));
    sql.exec("create table " + quoted(name) + " (id INT, at TIMESTAMP NULL, note VARCHAR(10))");
    sql.exec("set time_zone = '+00:00'");
    sql.exec("insert into " + quoted(name) + " values (1, '2024-01-01 00:00:00', 'é')");

    const std::string wrong = "Wr0ngPassw0rd-" + std::to_string(getpid());
    ExtraDataSources probe("");
    const std::string driver = probe.base("Driver"), port = probe.base("PORT"), pw = probe.base("PASSWORD");
    ASSERT_FALSE(pw.empty());
    const std::string common = "Driver=" + driver + "\nDATABASE=dbconv\n";
    ExtraDataSources extra(
        // The driver's aliases of the login and database.
        "[t_aliases]\nDriver=" + driver + "\nSERVER=127.0.0.1\nPORT=" + port + "\nUID=dbconv\nPWD=" + pw +
        "\nDB=dbconv\n"
        // Through the server's socket.
        "[t_socket]\n" + common + "SERVER=localhost\nSOCKET=" + serverFile("socket") + "\nUSER=dbconv\nPASSWORD=" + pw +
        "\n"
        // A statement the driver runs at connection: not carried, so read through ODBC.
        "[t_initstmt]\n" + common + "SERVER=127.0.0.1\nPORT=" + port + "\nUSER=dbconv\nPASSWORD=" + pw +
        "\nINITSTMT=SET time_zone = '+05:00'\n"
        // Another driver: its attributes are its own.
        "[t_other]\nDriver=Some Other Driver\nSERVER=127.0.0.1\nPORT=" + port + "\n"
        // A wrong password.
        "[t_badpw]\n" + common + "SERVER=127.0.0.1\nPORT=" + port + "\nUSER=dbconv\nPASSWORD=" + wrong + "\n");

    struct Case {
        std::string dsn;
        bool streams;
        std::string why;       // part of the reason it does not
        std::string atShows;   // the TIMESTAMP as read
    };
    const std::vector<Case> cases = {
        {"odbc_mysql", true, "", "2024-01-01 00:00:00"},
        {"t_aliases", true, "", "2024-01-01 00:00:00"},
        {"t_socket", true, "", "2024-01-01 00:00:00"},
        {"t_initstmt", false, "INITSTMT", "2024-01-01 05:00:00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dsn);
        std::string why;
        EXPECT_EQ(mysqlReadsStream(c.dsn, &why), c.streams) << why;
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
        EXPECT_EQ(why.find(pw), std::string::npos);
        const auto records = readAll({c.dsn, name});
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(debugText(records[0][1]), c.atShows);
        EXPECT_EQ(debugText(records[0][2]), "é");
    }
    std::string why;
    EXPECT_FALSE(mysqlReadsStream("t_other", &why));
    EXPECT_NE(why.find("driver"), std::string::npos) << why;

    // Refused, with neither the password nor the data source's attributes in the error.
    ASSERT_TRUE(mysqlReadsStream("t_badpw"));
    try {
        mysqlStore().openRead({"t_badpw", name});
        ADD_FAILURE() << "a wrong password was accepted";
    } catch (const DbError& e) {
        const std::string all = std::string(e.what()) + "\n" + e.context().detail;
        EXPECT_NE(all.find("Access denied"), std::string::npos) << all;
        for (const std::string& secret : {wrong, pw, std::string("PASSWORD="), std::string("PWD="), std::string("DSN=")})
            EXPECT_EQ(all.find(secret), std::string::npos) << secret << " in: " << all;
    }
    sql.exec("drop table " + quoted(name));
}

}  // namespace
}  // namespace dbconv::test
