/*
 * Opens a direct MariaDB Connector/C connection from what an ODBC data source says. settingsOf()
 * reads the section through odbcinst and fills a Settings, or gives up with a reason at the first
 * attribute it cannot carry over. Connection turns those settings into options on a client handle,
 * connects, and then runs statements on that handle. Failures become DbErrors through error(),
 * which reads the handle's last error, so it has to be called before anything else uses the
 * handle.
 */
#include "data/mysql_native.h"

#include <errmsg.h>
#include <odbcinst.h>
#include <sys/socket.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <map>
#include <mutex>

namespace dbconv::mysqlnative {

namespace {

std::string upper(std::string s) {
    // toupper is defined only for unsigned char values and EOF, so a byte above 127 in a signed
    // char needs the cast.
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string trimmed(const std::string& s) {
    const size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// One value of an ini file through odbcinst (user then system files for "odbc.ini").
std::string profileValue(const std::string& section, const std::string& key, const char* file) {
    std::string buf(4096, '\0');
    const int n = SQLGetPrivateProfileString(section.c_str(), key.c_str(), "", buf.data(), static_cast<int>(buf.size()), file);
    if (n <= 0) return {};
    // The count is clamped to the buffer and the text then cut at its first NUL, so no padding
    // from the buffer ends up in the value.
    buf.resize(std::min<size_t>(static_cast<size_t>(n), buf.size()));
    buf.resize(std::strlen(buf.c_str()));
    return trimmed(buf);
}

// The keys of a section, as odbcinst lists them (null-separated).
std::vector<std::string> profileKeys(const std::string& section, const char* file) {
    std::string buf(1 << 16, '\0');
    // A null key asks for the names of the section's keys instead of one value.
    const int n = SQLGetPrivateProfileString(section.c_str(), nullptr, "", buf.data(), static_cast<int>(buf.size()), file);
    std::vector<std::string> keys;
    if (n <= 0) return keys;
    const size_t end = std::min<size_t>(static_cast<size_t>(n), buf.size());
    // "UID", NUL, "PWD", NUL, NUL yields UID and PWD: the empty name after the last separator ends
    // the list, as does reaching the reported length.
    for (size_t pos = 0; pos < end;) {
        const size_t stop = buf.find('\0', pos);
        const std::string key = buf.substr(pos, (stop == std::string::npos ? end : stop) - pos);
        if (key.empty()) break;
        keys.push_back(key);
        if (stop == std::string::npos) break;
        pos = stop + 1;
    }
    return keys;
}

// An empty string counts as success and leaves `out` at its default. Otherwise the whole string
// has to be a number that fits: "3306" passes, while "3306x", "-1" and an overflowing value fail.
bool parseUnsigned(const std::string& s, unsigned& out) {
    if (s.empty()) return true;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), out);
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// The result tells whether the word was understood, and `out` receives its meaning. The comma
// expressions assign first and then return true; an unknown word returns false and leaves `out`
// alone.
bool parseSwitch(const std::string& s, bool& out) {
    const std::string u = upper(s);
    if (u.empty() || u == "0" || u == "NO" || u == "OFF" || u == "FALSE") return out = false, true;
    if (u == "1" || u == "YES" || u == "ON" || u == "TRUE") return out = true, true;
    return false;
}

// The library keeps state of its own that its first use sets up; the reading thread of a
// copy may be the first to connect.
void initLibrary() {
    static std::once_flag once;
    // A second thread arriving during the first call waits here until the initialisation is done.
    std::call_once(once, [] { mysql_library_init(0, nullptr, nullptr); });
}

}  // namespace

std::string dataSourceValue(const std::string& dsn, const std::string& key) {
    return profileValue(dsn, key, "odbc.ini");
}

std::optional<Settings> settingsOf(const std::string& dsn, std::string* why) {
    auto refuse = [&](const std::string& reason) -> std::optional<Settings> {
        if (why) *why = reason;
        return std::nullopt;
    };
    const std::vector<std::string> keys = profileKeys(dsn, "odbc.ini");
    // odbcinst gives no keys for a missing section, and a section without keys is treated the same
    // way.
    if (keys.empty()) return refuse("no such data source");
    // The driver: a name of odbcinst.ini or the library's path; only the MariaDB driver's
    // attributes are known here.
    std::string driver = profileValue(dsn, "Driver", "odbc.ini");
    // A value without a slash is a driver's name, looked up in odbcinst.ini for its library; one
    // with a slash is already the path.
    if (!driver.empty() && driver.find('/') == std::string::npos)
        driver = profileValue(driver, "Driver", "odbcinst.ini");
    // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, so the whole string is
    // kept. "/usr/lib/libmaodbc.so" becomes "libmaodbc.so", which passes the prefix test below; an
    // empty driver does not.
    const std::string library = driver.substr(driver.find_last_of('/') + 1);
    if (library.rfind("libmaodbc", 0) != 0) return refuse("the data source names another driver");

    Settings s;
    // An attribute given under two of its names: the driver takes one of them by an order of
    // its own, not the file's; two that disagree are left to it.
    std::map<std::string, std::string> given;
    // Maps each alternative name to the one it is recorded under in `given`, so that both
    // spellings meet in the same entry.
    static const std::map<std::string, std::string> alias = {
        {"SERVERNAME", "SERVER"}, {"USER", "UID"}, {"PASSWORD", "PWD"}, {"DB", "DATABASE"}, {"OPTION", "OPTIONS"}};
    for (const std::string& key : keys) {
        const std::string k = upper(trimmed(key));
        // Looked up by the key as odbcinst listed it; the upper-case form serves only for the
        // comparisons here.
        const std::string v = profileValue(dsn, key, "odbc.ini");
        if (v.empty()) continue;  // as if absent, for the driver too
        const auto a = alias.find(k);
        const std::string& name = a == alias.end() ? k : a->second;
        // emplace keeps the first value and reports whether the name was new. SERVER=db1 with
        // SERVERNAME=db2 is refused, while the same value under both names passes. The reason
        // carries the name only, since the value may be a password.
        if (const auto [at, fresh] = given.emplace(name, v); !fresh && at->second != v)
            return refuse("attribute " + name + " is given twice, with different values");
        // Turns false for a number or switch that does not parse, for option flags other than "0",
        // and for a name the chain does not list. A new attribute therefore has to be added to the
        // chain before data sources using it get a direct connection.
        bool ok = true;
        if (k == "DRIVER" || k == "DESCRIPTION" || k == "DSN" || k == "TRACE" || k == "TRACEFILE" ||
            k == "NO_PROMPT")
            continue;  // the driver manager's, or nothing that changes the session
        else if (k == "CHARSET") continue;  // every connection of the store asks for utf8mb4
        else if (k == "SERVER" || k == "SERVERNAME") s.host = v;
        else if (k == "UID" || k == "USER") s.user = v;
        else if (k == "PWD" || k == "PASSWORD") s.password = v;
        else if (k == "DATABASE" || k == "DB") s.database = v;
        else if (k == "SOCKET") s.socket = v;
        else if (k == "PORT") ok = parseUnsigned(v, s.port);
        else if (k == "CONN_TIMEOUT") ok = parseUnsigned(v, s.connectTimeout);
        else if (k == "READ_TIMEOUT") ok = parseUnsigned(v, s.readTimeout);
        else if (k == "WRITE_TIMEOUT") ok = parseUnsigned(v, s.writeTimeout);
        else if (k == "SSLKEY") s.sslKey = v;
        else if (k == "SSLCERT") s.sslCert = v;
        else if (k == "SSLCA") s.sslCa = v;
        else if (k == "SSLCAPATH") s.sslCaPath = v;
        else if (k == "SSLCIPHER") s.sslCipher = v;
        else if (k == "SSLCRL") s.sslCrl = v;
        else if (k == "SSLCRLPATH") s.sslCrlPath = v;
        else if (k == "SSLVERIFY") ok = parseSwitch(v, s.sslVerify);
        else if (k == "FORCETLS") ok = parseSwitch(v, s.forceTls);
        else if (k == "OPTION" || k == "OPTIONS") ok = v == "0";  // flags that change the driver's ways
        else ok = false;
        if (!ok) return refuse("attribute " + k + " is not carried over");
    }
    return s;
}

Connection::Connection(const Settings& s, const std::string& dsn, const std::string& table) : m_table(table) {
    initLibrary();
    // The options below have to be set between mysql_init and mysql_real_connect, as they take
    // effect when connecting.
    m_my = mysql_init(nullptr);
    if (!m_my) throw DbError("Out of memory connecting to the data source " + dsn, {.table = table});
    mysql_optionsv(m_my, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    // The library's own timeout is not used for connecting: 0 becomes 20 seconds here, whereas a
    // read or write timeout of 0 is left to the library.
    const unsigned connectTimeout = s.connectTimeout ? s.connectTimeout : 20;
    mysql_optionsv(m_my, MYSQL_OPT_CONNECT_TIMEOUT, &connectTimeout);
    if (s.readTimeout) mysql_optionsv(m_my, MYSQL_OPT_READ_TIMEOUT, &s.readTimeout);
    if (s.writeTimeout) mysql_optionsv(m_my, MYSQL_OPT_WRITE_TIMEOUT, &s.writeTimeout);
    // Turns LOAD DATA LOCAL off on the client side, so the server cannot ask this program for a
    // file.
    const unsigned noLocalFiles = 0;
    mysql_optionsv(m_my, MYSQL_OPT_LOCAL_INFILE, &noLocalFiles);
    // An empty value is skipped, so the library keeps its default for that option.
    auto option = [&](mysql_option o, const std::string& v) {
        if (!v.empty()) mysql_optionsv(m_my, o, v.c_str());
    };
    option(MYSQL_OPT_SSL_KEY, s.sslKey);
    option(MYSQL_OPT_SSL_CERT, s.sslCert);
    option(MYSQL_OPT_SSL_CA, s.sslCa);
    option(MYSQL_OPT_SSL_CAPATH, s.sslCaPath);
    option(MYSQL_OPT_SSL_CIPHER, s.sslCipher);
    option(MYSQL_OPT_SSL_CRL, s.sslCrl);
    option(MYSQL_OPT_SSL_CRLPATH, s.sslCrlPath);
    if (s.sslVerify) {
        const my_bool on = 1;
        mysql_optionsv(m_my, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &on);
    }
    if (s.forceTls) {
        const my_bool on = 1;
        mysql_optionsv(m_my, MYSQL_OPT_SSL_ENFORCE, &on);
    }
    // With a socket the driver connects through it, whatever the server's name says.
    std::string host = s.host;
    if (!s.socket.empty()) {
        host = "localhost";
        const unsigned protocol = MYSQL_PROTOCOL_SOCKET;
        mysql_optionsv(m_my, MYSQL_OPT_PROTOCOL, &protocol);
    }
    // Null makes the library use its default for that argument. The pointer refers into the string
    // passed in, so the argument has to be a variable that lives through the call, as `host` does,
    // not a temporary.
    auto orNull = [](const std::string& v) { return v.empty() ? nullptr : v.c_str(); };
    if (!mysql_real_connect(m_my, orNull(host), orNull(s.user), orNull(s.password), orNull(s.database), s.port,
                            orNull(s.socket), 0)) {
        // The error is built before mysql_close because its text lives in the handle. The handle
        // is closed here since a destructor does not run for an object whose constructor throws.
        const DbError e = error("connecting to the data source " + dsn, {.table = table});
        mysql_close(m_my);
        m_my = nullptr;
        throw e;
    }
}

Connection::~Connection() {
    if (!m_my) return;
    mysql_close(m_my);
}

// The message is the server's text followed by what was being done, and the detail has the form
// "42S02 [1146] Table 'a.b' doesn't exist". A null handle gives HY000 and code 0.
DbError Connection::error(const std::string& doing, DbError::Context ctx) const {
    const unsigned code = m_my ? mysql_errno(m_my) : 0;
    std::string text = m_my ? mysql_error(m_my) : "";
    if (text.empty()) text = "The server did not answer";
    if (ctx.table.empty()) ctx.table = m_table;
    const std::string detail = std::string(m_my ? mysql_sqlstate(m_my) : "HY000") + " [" + std::to_string(code) + "] " + text;
    // Detail the caller already supplied stays first, with the server's line below it.
    ctx.detail = ctx.detail.empty() ? detail : ctx.detail + "\n" + detail;
    return DbError(doing.empty() ? text : text + " (" + doing + ")", std::move(ctx));
}

unsigned Connection::tryExec(const std::string& sql, std::string* message) {
    if (mysql_real_query(m_my, sql.data(), sql.size()) != 0) {
        if (message) *message = mysql_error(m_my);
        return mysql_errno(m_my);
    }
    // Results of such statements are small: read and dropped.
    do {
        // A null result is normal for a statement that returns no rows. Every result has to be
        // taken off the connection, or the next query fails as out of sync. mysql_next_result
        // gives 0 while more follow, -1 at the end and a positive number on error, which the
        // mysql_errno below then returns.
        if (MYSQL_RES* r = mysql_store_result(m_my)) mysql_free_result(r);
    } while (mysql_next_result(m_my) == 0);
    return mysql_errno(m_my);
}

void Connection::exec(const std::string& sql, const std::string& doing) {
    // tryExec makes no further call on the handle after a failure, so error() still finds its
    // number and text there.
    if (tryExec(sql) != 0) throw error(doing.empty() ? sql : doing);
}

std::vector<std::vector<std::optional<std::string>>> Connection::rows(const std::string& sql, const std::string& doing) {
    if (mysql_real_query(m_my, sql.data(), sql.size()) != 0) throw error(doing);
    MYSQL_RES* r = mysql_store_result(m_my);
    if (!r) {
        // A null result means either a statement without a result set or a failed transfer; only
        // the error number tells them apart.
        if (mysql_errno(m_my) != 0) throw error(doing);
        return {};
    }
    std::vector<std::vector<std::optional<std::string>>> out;
    const unsigned n = mysql_num_fields(r);
    while (MYSQL_ROW row = mysql_fetch_row(r)) {
        // The lengths are needed because a value may contain NUL bytes. A null pointer in the row
        // is SQL NULL and stays nullopt, distinct from an empty string.
        const unsigned long* len = mysql_fetch_lengths(r);
        auto& o = out.emplace_back(n);
        for (unsigned i = 0; i < n; ++i)
            if (row[i]) o[i] = std::string(row[i], len[i]);
    }
    mysql_free_result(r);
    return out;
}

// Releasing an unbuffered result normally reads its remaining rows; with the socket shut down
// those reads end at once. shutdown leaves the descriptor open for mysql_close to close, but no
// further statement can run on this connection.
void Connection::abandon() {
    const my_socket fd = mysql_get_socket(m_my);
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

}  // namespace dbconv::mysqlnative
