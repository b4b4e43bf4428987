// What the MySQL store tests share: raw SQL on the test server's odbc_mysql (to build tables
// the store did not make, and to look at what it stored), and table names of their own.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "data/error.h"
#include "data/mysql_store.h"
#include "data/odbc_handle.h"
#include "data/value.h"

namespace dbconv::test {

// A connection of the test's own, beside the store's, through the same data source.
class Sql {
public:
    explicit Sql(const std::string& dsn = "odbc_mysql") {
        m_env.allocate(SQL_NULL_HANDLE);
        SQLSetEnvAttr(m_env.get(), SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        m_dbc.allocate(m_env.get());
        const std::string in = "DSN=" + dsn + ";CHARSET=utf8mb4";
        if (!SQL_SUCCEEDED(SQLDriverConnect(m_dbc.get(), nullptr, (SQLCHAR*)in.c_str(), SQL_NTS, nullptr, 0, nullptr,
                                            SQL_DRIVER_NOPROMPT)))
            throw odbc::error(SQL_HANDLE_DBC, m_dbc.get(),
                              "the test server must answer: run the tests through scripts/test.sh or start "
                              "tests/tools/mysql_server.sh");
        m_dbc.setConnected(true);
    }
    void exec(const std::string& sql) {
        odbc::Stmt s;
        s.allocate(m_dbc.get());
        const SQLRETURN rc = SQLExecDirect(s.get(), (SQLCHAR*)sql.c_str(), SQL_NTS);
        if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) throw odbc::error(SQL_HANDLE_STMT, s.get(), sql);
    }
    // The rows of a query, every value as text ("NULL" for null).
    std::vector<std::vector<std::string>> rows(const std::string& sql) {
        odbc::Stmt s;
        s.allocate(m_dbc.get());
        if (!SQL_SUCCEEDED(SQLExecDirect(s.get(), (SQLCHAR*)sql.c_str(), SQL_NTS)))
            throw odbc::error(SQL_HANDLE_STMT, s.get(), sql);
        SQLSMALLINT cols = 0;
        SQLNumResultCols(s.get(), &cols);
        std::vector<std::vector<std::string>> out;
        while (SQL_SUCCEEDED(SQLFetch(s.get()))) {
            std::vector<std::string> row;
            for (SQLUSMALLINT c = 1; c <= cols; ++c) {
                char buf[4096];
                SQLLEN ind = 0;
                SQLGetData(s.get(), c, SQL_C_CHAR, buf, sizeof buf, &ind);
                row.push_back(ind == SQL_NULL_DATA ? "NULL" : std::string(buf));
            }
            out.push_back(row);
        }
        return out;
    }
    std::string one(const std::string& sql) {
        auto r = rows(sql);
        return r.empty() || r[0].empty() ? std::string("(none)") : r[0][0];
    }

private:
    odbc::Env m_env;
    odbc::Dbc m_dbc;
};

// A name no other test program (they run in parallel) uses.
inline std::string uniqueName(const std::string& base) {
    return "t" + std::to_string(getpid()) + "_" + base;
}

inline std::string quoted(const std::string& name) {
    std::string q = "`";
    for (char c : name) {
        if (c == '`') q += '`';
        q += c;
    }
    return q + "`";
}

inline std::vector<Record> readAll(const TableRef& ref, std::vector<FieldDef>* fields = nullptr) {
    auto reader = mysqlStore().openRead(ref);
    if (fields) *fields = reader->fields();
    std::vector<Record> out;
    Record r;
    while (reader->next(r)) out.push_back(r);
    return out;
}

inline Value text(std::string s) { Value v; v.setText(s); return v; }
inline Value integer(int64_t i) { Value v; v.setInt(i); return v; }
inline Value real(double f) { Value v; v.setFloat(f); return v; }
inline Value decimal(std::string s) { Value v; v.setDecimal(s); return v; }
inline Value boolean(bool b) { Value v; v.setBool(b); return v; }
inline Value bytes(std::string s) { Value v; v.setBytes(s); return v; }
inline Value date(int y, int m, int d) { Value v; v.setDate({int16_t(y), uint8_t(m), uint8_t(d)}); return v; }
inline Value timeOfDay(int h, int m, int s, uint32_t us = 0) { Value v; v.setTime({uint8_t(h), uint8_t(m), uint8_t(s), us}); return v; }
inline Value dateTime(int y, int mo, int d, int h, int mi, int s, uint32_t us = 0) {
    Value v;
    v.setDateTime({int16_t(y), uint8_t(mo), uint8_t(d)}, {uint8_t(h), uint8_t(mi), uint8_t(s), us});
    return v;
}
inline Value null() { return Value{}; }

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
        std::filesystem::remove_all(m_dir, ec);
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


}  // namespace dbconv::test
