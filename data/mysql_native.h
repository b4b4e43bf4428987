// The MySQL store's own client connection (MariaDB Connector/C), for reads that stream: the
// ODBC driver holds a whole result in memory, this connection delivers one row at a time.
//
// It is made from the same ODBC data source: its attributes are read through odbcinst, the
// way the MariaDB ODBC driver reads them, so the user configures only the data source and the
// program holds no address or login. A data source this connection cannot reproduce exactly
// (another driver, an attribute it does not carry) is read through ODBC instead.
//
// Only the MySQL store includes this header (and with it mysql.h).
#pragma once

#include <mysql.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "data/error.h"

namespace dbconv::mysqlnative {

// What a data source says of its server, as the MariaDB ODBC driver takes it.
struct Settings {
    std::string host, user, password, database, socket;
    unsigned port = 0;
    unsigned connectTimeout = 0, readTimeout = 0, writeTimeout = 0;  // seconds, 0: the library's
    std::string sslKey, sslCert, sslCa, sslCaPath, sslCipher, sslCrl, sslCrlPath;
    bool sslVerify = false;
    bool forceTls = false;
};

// The settings of data source `dsn` when they can all be carried over to a direct connection;
// nullopt otherwise, with the reason in `why` (the attribute's name, never its value).
std::optional<Settings> settingsOf(const std::string& dsn, std::string* why = nullptr);

// The value of attribute `key` of data source `dsn` as odbcinst reads it ("" when absent).
std::string dataSourceValue(const std::string& dsn, const std::string& key);

// One connection. Errors are DbErrors with the server's or the library's message and what was
// being done; never the login.
class Connection {
public:
    Connection(const Settings& settings, const std::string& dsn, const std::string& table);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Runs a statement and discards any result.
    void exec(const std::string& sql, const std::string& doing = {});
    // The rows of a small query, each value as text or nullopt for null.
    std::vector<std::vector<std::optional<std::string>>> rows(const std::string& sql, const std::string& doing);
    // Runs a statement without reading any of its result: the error number (0 when it ran).
    unsigned tryExec(const std::string& sql, std::string* message = nullptr);

    MYSQL* handle() const { return m_my; }
    // Cuts the connection under a result still coming, so that releasing it does not read the
    // rest first.
    void abandon();

    DbError error(const std::string& doing, DbError::Context ctx = {}) const;

private:
    MYSQL* m_my = nullptr;
    std::string m_table;
};

}  // namespace dbconv::mysqlnative
