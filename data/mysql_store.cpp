// The MySQL store: tables of the database behind an ODBC data source (the alias odbc_mysql),
// reached through unixODBC and the MariaDB Connector/ODBC driver. The data source holds the
// server address and the login; this code only names it.
//
// Reading streams through the store's own MariaDB Connector/C connection, made from the data
// source's attributes (data/mysql_native.h): one "select" whose rows come one at a time, inside
// one consistent-snapshot transaction. A data source that connection cannot reproduce is read
// through ODBC: the driver keeps a whole result set in the client before the first fetch (it
// has no streaming mode before 3.1.17), so there a table is read in bounded chunks of "select
// * from `name`", inside one consistent-snapshot transaction: keyed on a single integer primary key
// when the table has one (each chunk starts after the last key read), otherwise by LIMIT
// offset. The chunk length adapts to the row width so that a chunk holds about
// kChunkBytes of data whatever the table (up to kMaxChunkMemory for long rows read by offset,
// where every skipped row is read again by the server).
//
// Writing. Records are converted into column-wise parameter arrays (one buffer per column),
// one transaction per batch, a batch sized by its data within the server's limits on a packet,
// a binary-log transaction and a cluster's write set (read when the table is opened). A batch
// is sent from a thread of its own while the next one is converted and laid out, so the server
// waits only for the driver; one batch is at the server at a time, so a failure still names its
// record and leaves exactly those before it. A batch the server refuses whole goes again in
// halves, down to the record it refuses; later batches keep to the size that passed and grow
// back as they pass. The session is strict, so the server refuses what it would otherwise
// truncate. Values are checked against the column before they are buffered, so a record that
// cannot be stored exactly is named at once.
//
// The forms create() gives each field type (reading back gives the type in the last column,
// or one of the same value kind that keeps every value):
//
//   | field type                                  | MySQL column             | reads back as      |
//   |---------------------------------------------|--------------------------|--------------------|
//   | ftString(n), n <= 255                       | VARCHAR(n)               | ftString(n)        |
//   | ftString(n < 64), row too wide for a page   | VARCHAR(64)              | ftString(64)       |
//   | ftString(n), longer or row too wide         | TEXT / MEDIUMTEXT        | ftMemo             |
//   | ftSmallint                                  | SMALLINT                 | ftSmallint         |
//   | ftInteger                                   | INT                      | ftInteger          |
//   | ftWord                                      | SMALLINT UNSIGNED        | ftWord             |
//   | ftLargeint                                  | BIGINT                   | ftLargeint         |
//   | ftAutoInc                                   | INT (no key of its own)  | ftInteger          |
//   | ftFloat, ftCurrency                         | DOUBLE                   | ftFloat            |
//   | ftBCD(p,s), p <= 65, s <= 38                | DECIMAL(p,s)             | ftBCD(p,s)         |
//   | ftDate                                      | DATE                     | ftDate             |
//   | ftTime                                      | TIME(6)                  | ftTime             |
//   | ftDateTime                                  | DATETIME(6)              | ftDateTime         |
//   | ftBoolean                                   | BOOLEAN (TINYINT(1))     | ftBoolean          |
//   | ftMemo                                      | LONGTEXT                 | ftMemo             |
//   | ftFmtMemo, ftBlob, ftGraphic, ftParadoxOle, | LONGBLOB                 | ftBlob             |
//   |   ftDBaseOle, ftTypedBinary                 |                          |                    |
//   | ftBytes(n), n <= 255                        | BINARY(n)                | ftBytes(n)         |
//   | ftVarBytes(n), ftBytes(n) n > 255           | VARBINARY(n) / LONGBLOB  | ftVarBytes / Blob  |
//
// Columns of tables made elsewhere are described as follows: TINYINT, TINYINT UNSIGNED,
// SMALLINT -> ftSmallint; SMALLINT UNSIGNED -> ftWord; MEDIUMINT (either sign), INT ->
// ftInteger (ftAutoInc when auto-numbered); INT UNSIGNED, BIGINT -> ftLargeint; BIGINT UNSIGNED
// -> ftBCD(20,0); DECIMAL(p,s) -> ftBCD(p,s); FLOAT, DOUBLE -> ftFloat; DATE -> ftDate;
// TIME -> ftTime (a duration outside one day is an error naming the record); DATETIME,
// TIMESTAMP -> ftDateTime; YEAR -> ftSmallint; CHAR, VARCHAR, ENUM, SET -> ftString(n); TEXT
// types, JSON -> ftMemo; BINARY -> ftBytes(n); VARBINARY -> ftVarBytes(n); BLOB types ->
// ftBlob; BIT(1) -> ftBoolean; BIT(2..63) -> ftLargeint; BIT(64) -> ftBCD(20,0). A signed
// TINYINT(1) (BOOL, BOOLEAN) is ftBoolean when every value it holds is 0, 1 or null, found by
// one scan of the table when it is opened for reading, else ftSmallint. Dates of zeros only
// (MySQL's "no date") read as null; a date zero in part only is an error naming the record.
#include "data/mysql_store.h"

#include <algorithm>
#include <chrono>
#include <array>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <limits>
#include <map>
#include <optional>

#include "data/codepage.h"
#include "data/error.h"
#include "data/mysql_native.h"
#include "data/odbc_handle.h"

namespace dbconv {

namespace {

constexpr size_t kChunkBytes = 48u << 20;        // data a read chunk aims at (about 30 MB of memory)
constexpr size_t kMaxChunkMemory = 256u << 20;  // what a chunk of large rows may take at most
constexpr int64_t kOffsetChunkRows = 1000;       // rows an offset chunk holds when that memory allows
constexpr int64_t kFirstChunkRows = 16;          // before the length of the rows is known
constexpr int64_t kMaxChunkRows = 1000000;
constexpr size_t kBatchBytes = 16u << 20;        // bound on the buffers of one batch
constexpr int kMaxStringSize = 255;
constexpr int kMaxRowBytes = 65000;              // below the server's 65535-byte row limit
constexpr int kMaxInlineBytes = 7600;            // below InnoDB's 8126 bytes of a row in its page
constexpr int kLockWaitSeconds = 30;             // longest wait for a table another session holds

std::string quoteIdentifier(std::string_view name) {
    std::string q = "`";
    for (char c : name) {
        if (c == '`') q += '`';
        q += c;
    }
    q += '`';
    return q;
}

// A string literal whose reading does not depend on the session's sql_mode (backslashes):
// the text as hexadecimal bytes.
std::string quoteString(std::string_view text) {
    static const char* digits = "0123456789ABCDEF";
    std::string q = "convert(X'";
    for (unsigned char c : text) {
        q += digits[c >> 4];
        q += digits[c & 15];
    }
    q += "' using utf8mb4)";
    return q;
}

bool isConnectionLost(const std::string& detail) {
    // 08S01 communication link failure; 2006 gone away, 2013 lost during query, 2055 lost
    // at reading, 2002/2003 cannot connect.
    for (const char* code : {"08S01", "[2006]", "[2013]", "[2055]", "08001", "08003", "08007"})
        if (detail.find(code) != std::string::npos) return true;
    return false;
}

// What a column is, for reading it into a Value and checking a Value before writing it.
enum class Col : uint8_t {
    Int,        // signed or unsigned integer that fits int64
    UBigint,    // BIGINT UNSIGNED: exact decimal text
    Decimal,
    Float,      // DOUBLE
    Single,     // FLOAT: a double must survive the round trip through float
    Date,
    Time,
    DateTime,
    Year,
    Text,       // CHAR, VARCHAR, TEXT types, ENUM, SET, JSON
    Binary,     // BINARY, VARBINARY, BLOB types
    Bit,        // BIT(n)
};

struct Column {
    FieldDef def;
    Col col = Col::Text;
    int64_t minInt = 0, maxInt = 0;  // Int, Year, Bit
    int precision = 0, scale = 0;    // Decimal
    uint64_t maxChars = 0;           // Text: characters (CHAR/VARCHAR) ...
    uint64_t maxBytes = 0;           // ... or bytes (TEXT types, binaries)
    bool fixedBinary = false;        // BINARY(n) pads with zero bytes
    int bits = 0;                    // Bit
    int fractionDigits = 6;          // Time, DateTime: digits of a second kept
    bool autoNumber = false;
    // Int: a signed TINYINT(1), MySQL's BOOLEAN. It reads as ftBoolean when every value it
    // holds is 0, 1 or null (see booleanCheck), else as the integer it is.
    bool maybeBoolean = false;
    bool boolean = false;  // read as ftBoolean
};

uint64_t toU64(const std::string& s) {
    uint64_t v = 0;
    std::from_chars(s.data(), s.data() + s.size(), v);
    return v;
}

// One row of information_schema.columns turned into a field description.
Column describe(const std::string& name, std::string dataType, std::string columnType,
                const std::string& charLen, const std::string& precision, const std::string& scale,
                const std::string& nullable, const std::string& extra, const std::string& fractionDigits) {
    for (auto& c : dataType) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (auto& c : columnType) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    Column c;
    c.def.name = name;
    c.def.required = nullable == "NO";
    c.autoNumber = extra.find("auto_increment") != std::string::npos;
    const bool isUnsigned = columnType.find("unsigned") != std::string::npos;
    auto intCol = [&](TFieldType t, int64_t lo, int64_t hi) {
        c.col = Col::Int;
        c.def.type = t;
        c.minInt = lo;
        c.maxInt = hi;
    };
    if (dataType == "tinyint") {
        isUnsigned ? intCol(ftSmallint, 0, 255) : intCol(ftSmallint, -128, 127);
        c.maybeBoolean = !isUnsigned && columnType == "tinyint(1)";
    } else if (dataType == "smallint") {
        isUnsigned ? intCol(ftWord, 0, 65535) : intCol(ftSmallint, -32768, 32767);
    } else if (dataType == "mediumint") {
        isUnsigned ? intCol(ftInteger, 0, 16777215) : intCol(ftInteger, -8388608, 8388607);
    } else if (dataType == "int" || dataType == "integer") {
        if (isUnsigned) intCol(ftLargeint, 0, 4294967295LL);
        else intCol(c.autoNumber ? ftAutoInc : ftInteger, std::numeric_limits<int32_t>::min(),
                    std::numeric_limits<int32_t>::max());
    } else if (dataType == "bigint") {
        if (isUnsigned) {
            c.col = Col::UBigint;
            c.def.type = ftBCD;
            c.def.size = 20;
            c.precision = 20;
        } else {
            intCol(ftLargeint, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max());
        }
    } else if (dataType == "decimal" || dataType == "numeric") {
        c.col = Col::Decimal;
        c.def.type = ftBCD;
        c.precision = static_cast<int>(toU64(precision));
        c.scale = static_cast<int>(toU64(scale));
        c.def.size = c.precision;
        c.def.decimals = c.scale;
    } else if (dataType == "float") {
        c.col = Col::Single;
        c.def.type = ftFloat;
    } else if (dataType == "double" || dataType == "real" || dataType == "double precision") {
        c.col = Col::Float;
        c.def.type = ftFloat;
    } else if (dataType == "date") {
        c.col = Col::Date;
        c.def.type = ftDate;
    } else if (dataType == "time") {
        c.col = Col::Time;
        c.def.type = ftTime;
        c.fractionDigits = static_cast<int>(std::min<uint64_t>(toU64(fractionDigits), 6));
    } else if (dataType == "datetime" || dataType == "timestamp") {
        c.col = Col::DateTime;
        c.def.type = ftDateTime;
        c.fractionDigits = static_cast<int>(std::min<uint64_t>(toU64(fractionDigits), 6));
    } else if (dataType == "year") {
        c.col = Col::Year;
        c.def.type = ftSmallint;
        c.minInt = 0;
        c.maxInt = 2155;
    } else if (dataType == "char" || dataType == "varchar" || dataType == "enum" || dataType == "set") {
        c.col = Col::Text;
        c.def.type = ftString;
        c.maxChars = toU64(charLen);
        c.def.size = static_cast<int>(std::min<uint64_t>(c.maxChars, std::numeric_limits<int>::max()));
        if (c.def.size > 65535) c.def.type = ftMemo;
    } else if (dataType.find("text") != std::string::npos || dataType == "json" || dataType == "long" ||
               dataType == "long varchar") {
        c.col = Col::Text;
        c.def.type = ftMemo;
        c.maxBytes = toU64(charLen);  // bytes for the TEXT types
        if (c.maxBytes == 0) c.maxBytes = 4294967295ULL;
    } else if (dataType == "binary" || dataType == "varbinary") {
        c.col = Col::Binary;
        c.fixedBinary = dataType == "binary";
        c.def.type = c.fixedBinary ? ftBytes : ftVarBytes;
        c.maxBytes = toU64(charLen);
        c.def.size = static_cast<int>(c.maxBytes);
    } else if (dataType.find("blob") != std::string::npos) {
        c.col = Col::Binary;
        c.def.type = ftBlob;
        c.maxBytes = toU64(charLen);
        if (c.maxBytes == 0) c.maxBytes = 4294967295ULL;
    } else if (dataType == "bit") {
        c.col = Col::Bit;
        c.bits = std::max(1, static_cast<int>(toU64(precision)));
        if (c.bits == 1) {
            c.def.type = ftBoolean;
        } else if (c.bits < 64) {
            c.def.type = ftLargeint;
            c.minInt = 0;
            c.maxInt = (int64_t{1} << c.bits) - 1;
        } else {
            c.def.type = ftBCD;
            c.def.size = 20;
            c.precision = 20;
        }
    } else {
        // Spatial types and whatever a later server adds: kept as their stored bytes.
        c.col = Col::Binary;
        c.def.type = ftBlob;
        c.maxBytes = 4294967295ULL;
    }
    return c;
}

// --- connection --------------------------------------------------------------------------

class Connection {
public:
    Connection(const std::string& dsn, const std::string& table) : m_table(table) {
        // A data source name is all the program knows of the server. One holding the
        // connection-string punctuation cannot be an ODBC name; refusing it keeps it from
        // adding attributes of its own.
        if (dsn.empty() || dsn.find_first_of(";{}[]=") != std::string::npos)
            throw DbError("Data source name not found: " + dsn, {.table = table});
        m_env.allocate(SQL_NULL_HANDLE);
        SQLSetEnvAttr(m_env.get(), SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        m_dbc.allocate(m_env.get());
        // The data source's own connection timeout when it gives one (the attribute would
        // otherwise override it), else 20 seconds.
        unsigned long loginSeconds = 20;
        if (const std::string given = mysqlnative::dataSourceValue(dsn, "CONN_TIMEOUT"); !given.empty()) {
            unsigned long n = 0;
            const auto r = std::from_chars(given.data(), given.data() + given.size(), n);
            if (r.ec == std::errc() && r.ptr == given.data() + given.size() && n > 0) loginSeconds = n;
        }
        SQLSetConnectAttr(m_dbc.get(), SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(loginSeconds), 0);
        // utf8mb4 whatever the data source says: every text crosses this edge as UTF-8.
        const std::string in = "DSN=" + dsn + ";CHARSET=utf8mb4";
        const SQLRETURN rc = SQLDriverConnect(m_dbc.get(), nullptr,
                                              reinterpret_cast<SQLCHAR*>(const_cast<char*>(in.c_str())),
                                              SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
        if (!SQL_SUCCEEDED(rc))
            throw odbc::error(SQL_HANDLE_DBC, m_dbc.get(), "connecting to the data source " + dsn, {.table = table});
        m_dbc.setConnected(true);
        // A table another session holds (an open transaction that read it, a lock) would make
        // the drop or create wait for the server's default of a day with nothing shown: after
        // this many seconds it is an error naming the table instead.
        exec("SET SESSION lock_wait_timeout = " + std::to_string(kLockWaitSeconds));
    }

    SQLHDBC dbc() const { return m_dbc.get(); }
    const std::string& table() const { return m_table; }

    odbc::Stmt statement() {
        odbc::Stmt s;
        s.allocate(m_dbc.get());
        return s;
    }

    void check(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE h, const std::string& doing,
               DbError::Context ctx = {}) const {
        if (SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA) return;
        if (ctx.table.empty()) ctx.table = m_table;
        throw odbc::error(type, h, doing, std::move(ctx));
    }

    // Runs a statement that returns no rows.
    void exec(const std::string& sql) {
        odbc::Stmt s = statement();
        check(SQLExecDirect(s.get(), reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS),
              SQL_HANDLE_STMT, s.get(), sql);
    }

    // Runs a statement that returns no rows: the server's error number (0 when it ran, 1 for
    // an error without one), its diagnostics into `diag` and the rows it changed into `changed`.
    unsigned tryExec(const std::string& sql, std::string* diag = nullptr, SQLLEN* changed = nullptr,
                     std::string* message = nullptr) {
        odbc::Stmt s = statement();
        const SQLRETURN rc = SQLExecDirect(s.get(), reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS);
        if (SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA) {
            if (changed && !SQL_SUCCEEDED(SQLRowCount(s.get(), changed))) *changed = 0;
            return 0;
        }
        SQLINTEGER native = 0;
        SQLCHAR state[6] = {};
        SQLSMALLINT len = 0;
        SQLGetDiagRec(SQL_HANDLE_STMT, s.get(), 1, state, &native, nullptr, 0, &len);
        if (diag) *diag = odbc::diagnostics(SQL_HANDLE_STMT, s.get());
        if (message) *message = odbc::firstMessage(SQL_HANDLE_STMT, s.get());
        return native > 0 ? static_cast<unsigned>(native) : 1;
    }

    // The rows of a small query, each value as text (nullopt for null).
    std::vector<std::vector<std::optional<std::string>>> rows(const std::string& sql) {
        odbc::Stmt s = statement();
        check(SQLExecDirect(s.get(), reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS),
              SQL_HANDLE_STMT, s.get(), sql);
        SQLSMALLINT columns = 0;
        SQLNumResultCols(s.get(), &columns);
        std::vector<std::vector<std::optional<std::string>>> out;
        for (;;) {
            const SQLRETURN rc = SQLFetch(s.get());
            if (rc == SQL_NO_DATA) break;
            check(rc, SQL_HANDLE_STMT, s.get(), sql);
            auto& row = out.emplace_back();
            for (SQLSMALLINT c = 1; c <= columns; ++c) row.push_back(text(s.get(), static_cast<SQLUSMALLINT>(c)));
        }
        return out;
    }

    void setAutocommit(bool on) {
        check(SQLSetConnectAttr(m_dbc.get(), SQL_ATTR_AUTOCOMMIT,
                                reinterpret_cast<SQLPOINTER>(on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF), 0),
              SQL_HANDLE_DBC, m_dbc.get(), "setting autocommit");
    }
    void commit() {
        check(SQLEndTran(SQL_HANDLE_DBC, m_dbc.get(), SQL_COMMIT), SQL_HANDLE_DBC, m_dbc.get(), "commit");
    }
    void rollback() { SQLEndTran(SQL_HANDLE_DBC, m_dbc.get(), SQL_ROLLBACK); }

    // Text of column `col` of the current row of `s`, or nullopt for null.
    std::optional<std::string> text(SQLHSTMT s, SQLUSMALLINT col) {
        std::string out;
        if (!getData(s, col, SQL_C_CHAR, out)) return std::nullopt;
        return out;
    }

    // Reads the whole value of `col` as `ctype` (SQL_C_CHAR or SQL_C_BINARY) into `out`.
    // False for null.
    bool getData(SQLHSTMT s, SQLUSMALLINT col, SQLSMALLINT ctype, std::string& out, int64_t record = 0,
                 const std::string& field = {}) {
        out.clear();
        const size_t terminator = ctype == SQL_C_CHAR ? 1 : 0;
        size_t have = 0;
        if (out.capacity() < 256) out.reserve(256);
        out.resize(out.capacity());
        for (;;) {
            SQLLEN ind = 0;
            const SQLRETURN rc = SQLGetData(s, col, ctype, out.data() + have,
                                            static_cast<SQLLEN>(out.size() - have), &ind);
            if (rc == SQL_NO_DATA) break;
            if (!SQL_SUCCEEDED(rc))
                check(rc, SQL_HANDLE_STMT, s, "reading a value", {.field = field, .record = record});
            if (ind == SQL_NULL_DATA) {
                out.clear();
                return false;
            }
            const size_t room = out.size() - have;
            if (rc == SQL_SUCCESS_WITH_INFO && (ind == SQL_NO_TOTAL || static_cast<size_t>(ind) + terminator > room)) {
                // Truncated: keep what came and ask for the rest in a larger buffer.
                have += room - terminator;
                const size_t want = ind == SQL_NO_TOTAL ? out.size() * 2 : have + static_cast<size_t>(ind) - (room - terminator) + terminator + 1;
                out.resize(std::max(want, out.size() * 2));
                continue;
            }
            have += static_cast<size_t>(ind);
            break;
        }
        out.resize(have);
        return true;
    }

private:
    odbc::Env m_env;
    odbc::Dbc m_dbc;
    std::string m_table;
};

// The columns of `table` in their order, from information_schema, with the name of a single
// integer primary key column when there is one.
struct Description {
    std::vector<Column> columns;
    int keyColumn = -1;  // index into columns
    int64_t estimatedRows = -1;
};

// The query describing `table`, one row per column, in describeRows' order of values.
std::string describeSql(const std::string& table) {
    // The name travels as a string literal of our own quoting, the rest is fixed text.
    return "select column_name, data_type, column_type, character_maximum_length, numeric_precision,"
           " numeric_scale, is_nullable, extra, column_key, table_name, datetime_precision"
           " from information_schema.columns where table_schema = database() and table_name = " +
           quoteString(table) + " order by table_name, ordinal_position";
}

using DescribeRow = std::array<std::string, 11>;

Description describeRows(const std::vector<DescribeRow>& values, const std::string& table) {
    struct Row {
        Column column;
        bool primary;
        std::string tableName;
    };
    std::vector<Row> rows;
    for (const DescribeRow& v : values)
        rows.push_back({describe(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[10]), v[8] == "PRI", v[9]});
    // Where names compare without case, two tables may answer; the exact spelling wins.
    if (std::any_of(rows.begin(), rows.end(), [&](const Row& r) { return r.tableName == table; }))
        std::erase_if(rows, [&](const Row& r) { return r.tableName != table; });
    Description d;
    int primaries = 0;
    for (const Row& r : rows) {
        if (r.primary) {
            ++primaries;
            d.keyColumn = static_cast<int>(d.columns.size());
        }
        d.columns.push_back(r.column);
    }
    if (primaries != 1 || d.columns[static_cast<size_t>(d.keyColumn)].col != Col::Int) d.keyColumn = -1;
    return d;
}

Description describeTable(Connection& conn, const std::string& table) {
    odbc::Stmt s = conn.statement();
    const std::string sql = describeSql(table);
    conn.check(SQLExecDirect(s.get(), reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS),
               SQL_HANDLE_STMT, s.get(), "describing the table");
    std::vector<DescribeRow> rows;
    for (;;) {
        const SQLRETURN rc = SQLFetch(s.get());
        if (rc == SQL_NO_DATA) break;
        conn.check(rc, SQL_HANDLE_STMT, s.get(), "describing the table");
        DescribeRow& v = rows.emplace_back();
        for (SQLUSMALLINT i = 0; i < v.size(); ++i) v[i] = conn.text(s.get(), i + 1).value_or("");
    }
    return describeRows(rows, table);
}

// The query that tells which TINYINT(1) columns of `table` hold only 0, 1 and null: one scan
// for all of them, one value per such column (non-zero when some value is neither 0 nor 1).
// "" when the table has none.
std::string booleanCheck(const Description& d, const std::string& table) {
    std::string sql;
    for (const Column& c : d.columns) {
        if (!c.maybeBoolean) continue;
        sql += sql.empty() ? "select " : ", ";
        // Every bit but the lowest, of all values (nulls left out): 0 when only 0 and 1 are
        // there (the cheapest of the forms measured).
        sql += "bit_or(" + quoteIdentifier(c.def.name) + " & ~1)";
    }
    if (!sql.empty()) sql += " from " + quoteIdentifier(table);
    return sql;
}

// The answers of booleanCheck, in its order: the columns without any other value become
// logical fields.
void applyBooleanCheck(Description& d, const std::vector<std::optional<std::string>>& answers) {
    size_t k = 0;
    for (Column& c : d.columns) {
        if (!c.maybeBoolean) continue;
        const bool other = k < answers.size() && answers[k] && *answers[k] != "0";
        ++k;
        if (other) continue;
        c.boolean = true;
        c.def.type = ftBoolean;
    }
}

// Whether `table` undoes a refused statement as a whole: InnoDB, or a view (whose tables are
// InnoDB's as a rule). MyISAM, Aria, MEMORY ... keep the rows stored before the refusal.
bool isTransactional(Connection& conn, const std::string& table) {
    odbc::Stmt s = conn.statement();
    const std::string sql = "select engine, table_name from information_schema.tables where table_schema = database()"
                            " and table_name = " + quoteString(table);
    conn.check(SQLExecDirect(s.get(), reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS),
               SQL_HANDLE_STMT, s.get(), "describing the table");
    std::string engine;
    for (bool first = true; SQL_SUCCEEDED(SQLFetch(s.get())); first = false) {
        // Where names compare without case, the exact spelling wins.
        if (!first && conn.text(s.get(), 2).value_or("") != table) continue;
        engine = conn.text(s.get(), 1).value_or("");
    }
    for (auto& c : engine) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return engine.empty() || engine == "innodb";
}

// --- values in and out --------------------------------------------------------------------

bool parseInt(std::string_view s, int& out) {
    const auto r = std::from_chars(s.data(), s.data() + s.size(), out);
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

bool validDate(int y, int m, int d) {
    if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1) return false;
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return d <= days[m - 1] + (m == 2 && leap ? 1 : 0);
}

// MySQL's "no date": a date, or a date and time, of zeros only ("0000-00-00 00:00:00.000000").
// It reads as null; a date zero in part only ("2024-00-10") has no such meaning and is an error.
bool isZeroDate(std::string_view s) {
    return s.size() >= 10 && s.find_first_not_of("0-: .") == std::string_view::npos;
}

bool isZeroDate(const MYSQL_TIME& t, bool withTime) {
    return t.year == 0 && t.month == 0 && t.day == 0 &&
           (!withTime || (t.hour == 0 && t.minute == 0 && t.second == 0 && t.second_part == 0));
}

// The date part of a value the binary protocol delivered, for a message (as the text path
// names it).
std::string nativeDateText(const MYSQL_TIME& t) {
    char text[32];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u", t.year, t.month, t.day);
    return text;
}

// "YYYY-MM-DD"; false for zero and invalid dates.
bool parseDate(std::string_view s, Date& out) {
    int y, m, d;
    if (s.size() < 10 || s[4] != '-' || s[7] != '-' || !parseInt(s.substr(0, 4), y) ||
        !parseInt(s.substr(5, 2), m) || !parseInt(s.substr(8, 2), d) || !validDate(y, m, d))
        return false;
    out = {static_cast<int16_t>(y), static_cast<uint8_t>(m), static_cast<uint8_t>(d)};
    return true;
}

// "[-]H..H:MM:SS[.ffffff]". Returns 0 ok, 1 malformed, 2 outside a day.
int parseTime(std::string_view s, TimeOfDay& out) {
    if (!s.empty() && s[0] == '-') return 2;
    const size_t c1 = s.find(':');
    if (c1 == std::string_view::npos || s.size() < c1 + 6 || s[c1 + 3] != ':') return 1;
    int h, m, sec;
    if (!parseInt(s.substr(0, c1), h) || !parseInt(s.substr(c1 + 1, 2), m) || !parseInt(s.substr(c1 + 4, 2), sec))
        return 1;
    uint32_t micro = 0;
    if (s.size() > c1 + 6) {
        if (s[c1 + 6] != '.') return 1;
        std::string frac(s.substr(c1 + 7));
        if (frac.empty() || frac.size() > 9) return 1;
        frac.resize(6, '0');
        int f = 0;
        if (!parseInt(frac.substr(0, 6), f)) return 1;
        micro = static_cast<uint32_t>(f);
    }
    if (h > 23 || m > 59 || sec > 59) return 2;
    out = {static_cast<uint8_t>(h), static_cast<uint8_t>(m), static_cast<uint8_t>(sec), micro};
    return 0;
}

// Exact decimal text as the type contract has it: no '+', no exponent, no "-0", `scale`
// digits after the point.
bool isCanonicalDecimal(std::string_view in, int scale) {
    size_t i = in.empty() || in[0] != '-' ? 0 : 1;
    const size_t wholeStart = i;
    while (i < in.size() && in[i] >= '0' && in[i] <= '9') ++i;
    const size_t wholeLength = i - wholeStart;
    if (wholeLength == 0 || (wholeLength > 1 && in[wholeStart] == '0')) return false;
    if (scale > 0) {
        if (i >= in.size() || in[i] != '.') return false;
        const size_t fracStart = ++i;
        while (i < in.size() && in[i] >= '0' && in[i] <= '9') ++i;
        if (i - fracStart != static_cast<size_t>(scale)) return false;
    }
    if (i != in.size()) return false;
    // "-0.00" is not a form of its own.
    return wholeStart == 0 || in.find_first_of("123456789") != std::string_view::npos;
}

bool normalizeDecimal(std::string_view in, int scale, std::string& out) {
    // What the server sends is already in this form: no rebuilding then.
    if (isCanonicalDecimal(in, scale)) {
        out.assign(in);
        return true;
    }
    out.clear();
    bool negative = false;
    size_t i = 0;
    if (i < in.size() && (in[i] == '-' || in[i] == '+')) negative = in[i++] == '-';
    std::string whole, frac;
    for (; i < in.size() && std::isdigit(static_cast<unsigned char>(in[i])); ++i) whole += in[i];
    if (i < in.size() && in[i] == '.') {
        for (++i; i < in.size() && std::isdigit(static_cast<unsigned char>(in[i])); ++i) frac += in[i];
    }
    if (i != in.size() || (whole.empty() && frac.empty())) return false;
    while (static_cast<int>(frac.size()) > scale) {
        if (frac.back() != '0') return false;  // more digits than the column keeps
        frac.pop_back();
    }
    frac.resize(static_cast<size_t>(scale), '0');
    size_t lead = whole.find_first_not_of('0');
    whole = lead == std::string::npos ? "0" : whole.substr(lead);
    const bool zero = whole == "0" && frac.find_first_not_of('0') == std::string::npos;
    if (negative && !zero) out += '-';
    out += whole;
    if (scale > 0) out += '.' + frac;
    return true;
}

std::string microText(uint32_t micro) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%06u", micro % 1000000);
    return buf;
}

std::string dateText(const Date& d) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", d.year, d.month, d.day);
    return buf;
}

std::string timeText(const TimeOfDay& t) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02u:%02u:%02u.%s", t.hour, t.minute, t.second, microText(t.microsecond).c_str());
    return buf;
}

// A value that arrived as text (or, for binaries and bits, as bytes) into `v`; returns why it
// cannot be read, or "".
std::string valueFromText(const Column& c, std::string_view data, Value& v) {
    switch (c.col) {
        case Col::UBigint:
            v.setDecimal(data);
            return {};
        case Col::Decimal:
            if (!normalizeDecimal(data, c.scale, v.s)) return "Invalid decimal value " + std::string(data);
            v.kind = Value::Kind::Decimal;
            return {};
        case Col::Date: {
            Date d;
            if (parseDate(data, d)) v.setDate(d);
            else if (isZeroDate(data)) v.setNull();
            else return "Invalid date value " + std::string(data);
            return {};
        }
        case Col::DateTime: {
            Date d;
            TimeOfDay t;
            if (data.size() >= 19 && parseDate(data, d) && parseTime(data.substr(11), t) == 0) v.setDateTime(d, t);
            else if (isZeroDate(data)) v.setNull();
            else return "Invalid date value " + std::string(data.substr(0, 10));
            return {};
        }
        case Col::Time: {
            TimeOfDay t;
            const int r = parseTime(data, t);
            if (r == 2) return "Time value " + std::string(data) + " is not a time of day";
            if (r != 0) v.setNull();
            else v.setTime(t);
            return {};
        }
        case Col::Binary:
            v.setBytes(data);
            return {};
        case Col::Bit: {
            // The bits arrive as big-endian bytes.
            uint64_t n = 0;
            for (unsigned char byte : data) n = (n << 8) | byte;
            if (c.bits == 1) v.setBool(n != 0);
            else if (c.bits < 64) v.setInt(static_cast<int64_t>(n));
            else v.setDecimal(std::to_string(n));
            return {};
        }
        case Col::Int:
        case Col::Year:
        case Col::Float:
        case Col::Single:
        case Col::Text:
            break;
    }
    v.setText(data);
    return {};
}

// A value of a column read as logical. The check that made it logical holds for the read's
// snapshot or lock; where neither holds (a view of tables without transactions, an account
// not allowed to lock) another value may come all the same, and is refused, not made true.
void logicalValue(size_t i, int64_t n, Value& v, const std::vector<FieldDef>& fields, const std::string& table,
             int64_t record) {
    if (n != 0 && n != 1)
        throw DbError("Value " + std::to_string(n) + " of a column read as logical (changed during the read)",
                      {.table = table, .field = fields[i].name, .record = record});
    v.setBool(n == 1);
}

// --- reader ----------------------------------------------------------------------------

class MysqlReader final : public RecordReader {
public:
    MysqlReader(const std::string& dsn, const std::string& table) : m_conn(dsn, table), m_table(table) {
        m_conn.exec("SET SESSION TRANSACTION ISOLATION LEVEL REPEATABLE READ");
        // One snapshot for all the chunks: the table reads as it was when it was opened.
        m_conn.exec("START TRANSACTION WITH CONSISTENT SNAPSHOT");
        m_desc = describeTable(m_conn, table);
        m_stmt = m_conn.statement();
        if (m_desc.columns.empty()) {
            // Nothing describes a missing table; the server's own message says it is missing.
            m_conn.exec("select * from " + quoteIdentifier(table) + " limit 0");
            throw DbError("Table does not exist", {.table = table});
        }
        {
            // The server's estimate of the count, for progress. Its row length is not used:
            // until its statistics are renewed it may leave out a table's long values, and the
            // driver holds a whole chunk in memory, so a table of pictures must not start with a
            // thousand of them. The first chunk is short; later ones go by the rows read.
            odbc::Stmt s = m_conn.statement();
            const std::string sql = "select table_rows, engine, table_name from information_schema.tables"
                                    " where table_schema = database() and table_name = " + quoteString(table);
            std::string engine;
            if (SQL_SUCCEEDED(SQLExecDirect(s.get(), reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS))) {
                for (bool first = true; SQL_SUCCEEDED(SQLFetch(s.get())); first = false) {
                    // Where names compare without case, the exact spelling wins.
                    if (!first && m_conn.text(s.get(), 3).value_or("") != table) continue;
                    m_expected = static_cast<int64_t>(toU64(m_conn.text(s.get(), 1).value_or("")));
                    engine = m_conn.text(s.get(), 2).value_or("");
                }
            }
            m_chunkRows = kFirstChunkRows;
            // A table of an engine without transactions (MyISAM, Aria, MEMORY ... the tables of
            // many legacy servers) has no snapshot: other sessions' changes would shift the
            // chunks and records would come twice or not at all. It is locked against writers
            // for the read instead. (A view has no engine; its tables keep the snapshot.)
            for (auto& c : engine) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (!engine.empty() && engine != "innodb") {
                // An account allowed to read but not to lock still reads, as without a lock.
                odbc::Stmt lock = m_conn.statement();
                const std::string lockSql = "lock tables " + quoteIdentifier(table) + " read";
                const SQLRETURN rc =
                    SQLExecDirect(lock.get(), reinterpret_cast<SQLCHAR*>(const_cast<char*>(lockSql.c_str())), SQL_NTS);
                m_locked = SQL_SUCCEEDED(rc);
                // 1044/1142: access denied.
                const std::string why = m_locked ? std::string() : odbc::diagnostics(SQL_HANDLE_STMT, lock.get());
                if (!m_locked && why.find("[1044]") == std::string::npos && why.find("[1142]") == std::string::npos)
                    m_conn.check(rc, SQL_HANDLE_STMT, lock.get(), lockSql);
            }
        }
        if (const std::string check = booleanCheck(m_desc, table); !check.empty()) {
            // Inside the snapshot or under the lock, so that what it finds holds for every record read.
            odbc::Stmt s = m_conn.statement();
            m_conn.check(SQLExecDirect(s.get(), reinterpret_cast<SQLCHAR*>(const_cast<char*>(check.c_str())), SQL_NTS),
                         SQL_HANDLE_STMT, s.get(), "describing the table");
            std::vector<std::optional<std::string>> answers;
            if (SQL_SUCCEEDED(SQLFetch(s.get()))) {
                SQLSMALLINT n = 0;
                SQLNumResultCols(s.get(), &n);
                for (SQLSMALLINT k = 1; k <= n; ++k) answers.push_back(m_conn.text(s.get(), static_cast<SQLUSMALLINT>(k)));
            }
            applyBooleanCheck(m_desc, answers);
        }
        for (const Column& c : m_desc.columns) m_fields.push_back(c.def);
        planBinding();
        if (m_bound) bindColumns();
        runChunk();
        SQLSMALLINT count = 0;
        SQLNumResultCols(m_stmt.get(), &count);
        if (static_cast<size_t>(count) != m_desc.columns.size())
            throw DbError("Cannot describe the columns of the table", {.table = table});
    }

    const std::vector<FieldDef>& fields() const override { return m_fields; }
    int64_t expectedCount() const override { return m_expected; }

    bool next(Record& record) override {
        if (m_done) return false;
        while (m_pos >= m_got) {
            const SQLRETURN rc = SQLFetch(m_stmt.get());
            if (rc == SQL_NO_DATA) {
                SQLFreeStmt(m_stmt.get(), SQL_CLOSE);
                // A short chunk is the last one.
                if (m_inChunk < m_chunkRows) {
                    finishReading();
                    return false;
                }
                adaptChunk();
                runChunk();
                continue;
            }
            m_conn.check(rc, SQL_HANDLE_STMT, m_stmt.get(), "reading the table", {.record = m_delivered + 1});
            m_got = m_bound ? static_cast<size_t>(m_fetched) : 1;
            m_pos = 0;
        }
        const size_t row = m_pos++;
        ++m_inChunk;
        ++m_delivered;
        record.resize(m_fields.size());
        for (size_t i = 0; i < m_fields.size(); ++i) {
            if (m_bound) boundValue(i, row, record[i]);
            else readValue(i, record[i]);
        }
        if (m_desc.keyColumn >= 0) {
            const Value& k = record[static_cast<size_t>(m_desc.keyColumn)];
            if (k.kind == Value::Kind::Int) m_lastKey = std::to_string(k.i);
        }
        return true;
    }

private:
    struct Binding {
        SQLSMALLINT ctype = SQL_C_CHAR;
        size_t width = 0;
        std::vector<char> data;
        std::vector<SQLLEN> ind;
    };

    // Columns of bounded width are bound to arrays and fetched many rows at a time (one driver
    // call per block instead of one per value); a table with a long text or blob column reads
    // value by value, in pieces of any length.
    void planBinding() {
        size_t rowWidth = 0;
        m_bindings.assign(m_desc.columns.size(), {});
        for (size_t i = 0; i < m_desc.columns.size(); ++i) {
            const Column& c = m_desc.columns[i];
            Binding& b = m_bindings[i];
            switch (c.col) {
                case Col::Int:
                case Col::Year: b.ctype = SQL_C_SBIGINT; b.width = sizeof(SQLBIGINT); break;
                case Col::Float:
                case Col::Single: b.ctype = SQL_C_DOUBLE; b.width = sizeof(double); break;
                case Col::UBigint: b.width = 24; break;
                case Col::Decimal: b.width = static_cast<size_t>(c.precision) + 4; break;
                case Col::Date: b.width = 16; break;
                case Col::DateTime: b.width = 32; break;
                case Col::Time: b.width = 24; break;
                case Col::Bit: b.ctype = SQL_C_BINARY; b.width = 8; break;
                case Col::Text:
                    if (c.maxChars == 0 || c.maxChars > 16383) return;
                    b.width = static_cast<size_t>(c.maxChars) * 4 + 1;
                    break;
                case Col::Binary:
                    if (c.def.type != ftBytes && c.def.type != ftVarBytes) return;
                    if (c.maxBytes > 65535) return;
                    b.ctype = SQL_C_BINARY;
                    b.width = std::max<size_t>(static_cast<size_t>(c.maxBytes), 1);
                    break;
            }
            rowWidth += b.width + sizeof(SQLLEN);
        }
        if (rowWidth > (256u << 10)) return;
        m_rowsPerFetch = std::clamp<size_t>((2u << 20) / std::max<size_t>(rowWidth, 1), 1, 1024);
        for (Binding& b : m_bindings) {
            b.data.resize(b.width * m_rowsPerFetch);
            b.ind.resize(m_rowsPerFetch);
        }
        m_bound = true;
    }

    void bindColumns() {
        SQLHSTMT s = m_stmt.get();
        SQLSetStmtAttr(s, SQL_ATTR_ROW_BIND_TYPE, reinterpret_cast<SQLPOINTER>(SQL_BIND_BY_COLUMN), 0);
        m_conn.check(SQLSetStmtAttr(s, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(m_rowsPerFetch), 0),
                     SQL_HANDLE_STMT, s, "setting up the read");
        SQLSetStmtAttr(s, SQL_ATTR_ROWS_FETCHED_PTR, &m_fetched, 0);
        for (size_t i = 0; i < m_bindings.size(); ++i) {
            Binding& b = m_bindings[i];
            m_conn.check(SQLBindCol(s, static_cast<SQLUSMALLINT>(i + 1), b.ctype, b.data.data(),
                                    static_cast<SQLLEN>(b.width), b.ind.data()),
                         SQL_HANDLE_STMT, s, "setting up the read", {.field = m_fields[i].name});
        }
    }

    void finishReading() {
        m_done = true;
        m_stmt.reset();
        // Read only: nothing to keep; ends the snapshot or the lock.
        m_conn.exec(m_locked ? "unlock tables" : "rollback");
    }

    void adaptChunk() {
        const double perRow = m_inChunk > 0 ? static_cast<double>(m_chunkBytes) / static_cast<double>(m_inChunk) : 64.0;
        // The driver's own bookkeeping per value comes on top of the data.
        m_chunkRows = chunkRowsFor(perRow);
    }

    // Rows of a chunk whose rows take `perRow` bytes of data. The driver holds the whole chunk,
    // so rows of pictures or documents make short chunks. Read by key, a chunk may be a single
    // row; read by offset, the server reads again every row it skips, so such a chunk keeps a
    // thousand rows as long as they take no more than kMaxChunkMemory.
    int64_t chunkRowsFor(double perRow) const {
        // The driver's own bookkeeping per value comes on top of the data.
        const double cost = perRow + 16.0 * static_cast<double>(std::max<size_t>(m_fields.size(), 1));
        const auto rows = static_cast<int64_t>(static_cast<double>(kChunkBytes) / cost);
        const int64_t least =
            m_desc.keyColumn >= 0
                ? 1
                : std::clamp<int64_t>(static_cast<int64_t>(static_cast<double>(kMaxChunkMemory) / cost), 1, kOffsetChunkRows);
        return std::clamp<int64_t>(rows, least, kMaxChunkRows);
    }

    void runChunk() {
        std::string sql = "select * from " + quoteIdentifier(m_table);
        if (m_desc.keyColumn >= 0) {
            const std::string key = quoteIdentifier(m_desc.columns[static_cast<size_t>(m_desc.keyColumn)].def.name);
            if (m_delivered > 0) sql += " where " + key + " > " + m_lastKey;
            sql += " order by " + key + " limit " + std::to_string(m_chunkRows);
        } else {
            sql += " limit " + std::to_string(m_delivered) + ", " + std::to_string(m_chunkRows);
        }
        m_conn.check(SQLExecDirect(m_stmt.get(), reinterpret_cast<SQLCHAR*>(sql.data()), SQL_NTS), SQL_HANDLE_STMT,
                     m_stmt.get(), "reading the table", {.record = m_delivered + 1});
        m_inChunk = 0;
        m_chunkBytes = 0;
        m_got = 0;
        m_pos = 0;
    }

    [[noreturn]] void fail(size_t i, const std::string& why) {
        throw DbError(why, {.table = m_table, .field = m_fields[i].name, .record = m_delivered});
    }

    void boundValue(size_t i, size_t row, Value& v) {
        Binding& b = m_bindings[i];
        const SQLLEN ind = b.ind[row];
        if (ind == SQL_NULL_DATA) return v.setNull();
        const char* cell = b.data.data() + row * b.width;
        if (b.ctype == SQL_C_SBIGINT) {
            SQLBIGINT n;
            std::memcpy(&n, cell, sizeof n);
            m_chunkBytes += 8;
            if (m_desc.columns[i].boolean) return logical(i, n, v);
            return v.setInt(n);
        }
        if (b.ctype == SQL_C_DOUBLE) {
            double d;
            std::memcpy(&d, cell, sizeof d);
            m_chunkBytes += 8;
            return v.setFloat(d);
        }
        const size_t room = b.width - (b.ctype == SQL_C_CHAR ? 1 : 0);
        if (ind < 0 || static_cast<size_t>(ind) > room) fail(i, "Value longer than its column says");
        m_chunkBytes += static_cast<size_t>(ind) + 8;
        fromStored(i, std::string_view(cell, static_cast<size_t>(ind)), v);
    }

    void readValue(size_t i, Value& v) {
        const Column& c = m_desc.columns[i];
        const auto col = static_cast<SQLUSMALLINT>(i + 1);
        SQLHSTMT s = m_stmt.get();
        auto simple = [&](SQLSMALLINT ctype, void* buf, SQLLEN size) -> bool {
            SQLLEN ind = 0;
            m_conn.check(SQLGetData(s, col, ctype, buf, size, &ind), SQL_HANDLE_STMT, s, "reading a value",
                         {.field = c.def.name, .record = m_delivered});
            m_chunkBytes += 8;
            return ind != SQL_NULL_DATA;
        };
        switch (c.col) {
            case Col::Int:
            case Col::Year: {
                SQLBIGINT n = 0;
                if (!simple(SQL_C_SBIGINT, &n, 0)) return v.setNull();
                if (c.boolean) return logical(i, n, v);
                return v.setInt(n);
            }
            case Col::Float:
            case Col::Single: {
                double d = 0;
                if (!simple(SQL_C_DOUBLE, &d, 0)) return v.setNull();
                return v.setFloat(d);
            }
            default: break;
        }
        const bool binary = c.col == Col::Binary || c.col == Col::Bit;
        if (!m_conn.getData(s, col, binary ? SQL_C_BINARY : SQL_C_CHAR, m_buf, m_delivered, c.def.name))
            return v.setNull();
        m_chunkBytes += m_buf.size() + 8;
        fromStored(i, m_buf, v);
    }

    void logical(size_t i, int64_t n, Value& v) { logicalValue(i, n, v, m_fields, m_table, m_delivered); }

    void fromStored(size_t i, std::string_view data, Value& v) {
        const std::string problem = valueFromText(m_desc.columns[i], data, v);
        if (!problem.empty()) fail(i, problem);
    }

    Connection m_conn;
    std::string m_table;
    odbc::Stmt m_stmt;
    Description m_desc;
    std::vector<FieldDef> m_fields;
    std::vector<Binding> m_bindings;
    bool m_bound = false;
    size_t m_rowsPerFetch = 1;
    SQLULEN m_fetched = 0;
    size_t m_got = 0;  // rows of the current block
    size_t m_pos = 0;  // next of them
    int64_t m_expected = -1;
    int64_t m_chunkRows = kFirstChunkRows;
    int64_t m_inChunk = 0;
    int64_t m_delivered = 0;
    size_t m_chunkBytes = 0;
    std::string m_lastKey;
    std::string m_buf;
    bool m_done = false;
    bool m_locked = false;  // held by a table lock rather than a snapshot
};

// --- streaming reader ------------------------------------------------------------------

// The same read through the store's own client connection: one "select *" whose rows come one
// at a time as the copy takes them (none held in the client beyond the current row), inside
// one consistent snapshot, or under a read lock for an engine without transactions.
class StreamReader final : public RecordReader {
public:
    StreamReader(const mysqlnative::Settings& settings, const std::string& dsn, const std::string& table)
        : m_conn(settings, dsn, table), m_table(table) {
        m_conn.exec("SET SESSION lock_wait_timeout = " + std::to_string(kLockWaitSeconds));
        // The server waits for the copy to take each row; a destination that is slow for a
        // while (a disk busy elsewhere) must not make it give up on the read.
        m_conn.exec("SET SESSION net_write_timeout = 3600");
        m_conn.exec("SET SESSION TRANSACTION ISOLATION LEVEL REPEATABLE READ");
        m_conn.exec("START TRANSACTION WITH CONSISTENT SNAPSHOT");
        std::vector<DescribeRow> described;
        for (const auto& row : m_conn.rows(describeSql(table), "describing the table")) {
            DescribeRow& v = described.emplace_back();
            for (size_t i = 0; i < v.size() && i < row.size(); ++i) v[i] = row[i].value_or("");
        }
        m_desc = describeRows(described, table);
        if (m_desc.columns.empty()) {
            // Nothing describes a missing table; the server's own message says it is missing.
            m_conn.exec("select * from " + quoteIdentifier(table) + " limit 0");
            throw DbError("Table does not exist", {.table = table});
        }
        std::string engine;
        bool first = true;
        for (const auto& row : m_conn.rows("select table_rows, engine, table_name from information_schema.tables"
                                           " where table_schema = database() and table_name = " + quoteString(table),
                                           "describing the table")) {
            // Where names compare without case, the exact spelling wins.
            if (row.size() < 3 || (!first && row[2].value_or("") != table)) continue;
            first = false;
            m_expected = static_cast<int64_t>(toU64(row[0].value_or("")));
            engine = row[1].value_or("");
        }
        // An engine without transactions has no snapshot: locked against writers for the read
        // (an account allowed to read but not to lock reads without the lock).
        for (auto& c : engine) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (!engine.empty() && engine != "innodb") {
            const std::string lockSql = "lock tables " + quoteIdentifier(table) + " read";
            const unsigned code = m_conn.tryExec(lockSql);
            m_locked = code == 0;
            if (code != 0 && code != 1044 && code != 1142) throw m_conn.error(lockSql);
        }
        if (const std::string check = booleanCheck(m_desc, table); !check.empty()) {
            // Inside the snapshot or under the lock, so that what it finds holds for every record read.
            const auto answers = m_conn.rows(check, "describing the table");
            applyBooleanCheck(m_desc, answers.empty() ? std::vector<std::optional<std::string>>{} : answers[0]);
        }
        for (const Column& c : m_desc.columns) m_fields.push_back(c.def);
        // A prepared statement: its rows travel in the server's binary form (numbers, dates
        // and times as such, not as text to parse again), which reads a table in about half
        // the time of the text protocol; nothing is stored, each fetch brings one row.
        std::string list;
        for (const Column& c : m_desc.columns) list += (list.empty() ? "" : ", ") + quoteIdentifier(c.def.name);
        const std::string sql = "select " + list + " from " + quoteIdentifier(table);
        m_stmt = mysql_stmt_init(m_conn.handle());
        if (!m_stmt) throw m_conn.error("reading the table", {.record = 1});
        if (mysql_stmt_prepare(m_stmt, sql.data(), sql.size()) != 0) throw stmtError(1);
        if (mysql_stmt_field_count(m_stmt) != m_desc.columns.size())
            throw DbError("Cannot describe the columns of the table", {.table = table});
        bindColumns();
        if (mysql_stmt_execute(m_stmt) != 0) throw stmtError(1);
    }

    ~StreamReader() override {
        if (!m_stmt) return;
        // The rest of an unread result would be read to its end first: the connection is cut
        // under it instead (the server then ends the read and the session's transaction).
        if (!m_done) m_conn.abandon();
        mysql_stmt_close(m_stmt);
    }

    const std::vector<FieldDef>& fields() const override { return m_fields; }
    int64_t expectedCount() const override { return m_expected; }

    bool next(Record& record) override {
        if (m_done) return false;
        const int rc = mysql_stmt_fetch(m_stmt);
        if (rc == MYSQL_NO_DATA) {
            m_done = true;
            mysql_stmt_free_result(m_stmt);
            // Read only: nothing to keep; ends the snapshot or the lock. Every record has come:
            // a server lost now loses nothing (it ends both itself).
            m_conn.tryExec(m_locked ? "unlock tables" : "rollback");
            return false;
        }
        if (rc == 1) throw stmtError(m_delivered + 1);
        ++m_delivered;
        if (rc == MYSQL_DATA_TRUNCATED) fetchLongValues();
        record.resize(m_fields.size());
        for (size_t i = 0; i < m_fields.size(); ++i) value(i, record[i]);
        return true;
    }

private:
    struct Cell {
        std::vector<char> bytes;  // texts, decimals, binaries, bits
        long long number = 0;
        double real = 0;
        MYSQL_TIME time{};
        unsigned long length = 0;
        my_bool isNull = 0;
        my_bool error = 0;
    };

    DbError stmtError(int64_t record) const {
        // A read cut by the server (the query or the session killed, the server gone) may leave
        // its reason on the connection, not on the statement.
        if (mysql_stmt_errno(m_stmt) == 0 && mysql_errno(m_conn.handle()) != 0)
            return m_conn.error("reading the table", {.record = record});
        const std::string detail = std::string(mysql_stmt_sqlstate(m_stmt)) + " [" +
                                   std::to_string(mysql_stmt_errno(m_stmt)) + "] " + mysql_stmt_error(m_stmt);
        std::string text = mysql_stmt_error(m_stmt);
        if (text.empty()) text = "The server did not answer";
        return DbError(text + " (reading the table)", {.table = m_table, .record = record, .detail = detail});
    }

    void bindColumns() {
        m_cells.assign(m_desc.columns.size(), {});
        m_binds.assign(m_desc.columns.size(), {});
        for (size_t i = 0; i < m_desc.columns.size(); ++i) {
            const Column& c = m_desc.columns[i];
            Cell& cell = m_cells[i];
            MYSQL_BIND& b = m_binds[i];
            std::memset(&b, 0, sizeof b);
            b.length = &cell.length;
            b.is_null = &cell.isNull;
            b.error = &cell.error;
            switch (c.col) {
                case Col::Int:
                case Col::Year:
                case Col::UBigint:
                    b.buffer_type = MYSQL_TYPE_LONGLONG;
                    b.buffer = &cell.number;
                    b.is_unsigned = c.col == Col::UBigint;
                    break;
                case Col::Float:
                case Col::Single:  // a FLOAT arrives as its four bytes and widens exactly
                    b.buffer_type = MYSQL_TYPE_DOUBLE;
                    b.buffer = &cell.real;
                    break;
                case Col::Date:
                case Col::DateTime:
                case Col::Time:
                    b.buffer_type = c.col == Col::Date ? MYSQL_TYPE_DATE : c.col == Col::Time ? MYSQL_TYPE_TIME
                                                                                             : MYSQL_TYPE_DATETIME;
                    b.buffer = &cell.time;
                    break;
                case Col::Decimal:
                case Col::Text:
                case Col::Binary:
                case Col::Bit:
                    b.buffer_type = c.col == Col::Decimal || c.col == Col::Text ? MYSQL_TYPE_STRING : MYSQL_TYPE_BLOB;
                    cell.bytes.resize(256);
                    b.buffer = cell.bytes.data();
                    b.buffer_length = cell.bytes.size();
                    break;
            }
        }
        if (mysql_stmt_bind_result(m_stmt, m_binds.data()) != 0) throw stmtError(1);
    }

    // Values longer than their buffer came cut: each is fetched whole into a buffer grown to
    // it (kept for the next rows, so a long column is fetched twice only while it grows).
    void fetchLongValues() {
        bool grown = false;
        for (size_t i = 0; i < m_cells.size(); ++i) {
            Cell& cell = m_cells[i];
            MYSQL_BIND& b = m_binds[i];
            if (cell.isNull || !b.buffer_length || cell.length <= b.buffer_length) continue;
            cell.bytes.resize(cell.length);
            b.buffer = cell.bytes.data();
            b.buffer_length = cell.bytes.size();
            if (mysql_stmt_fetch_column(m_stmt, &b, static_cast<unsigned>(i), 0) != 0) throw stmtError(m_delivered);
            grown = true;
        }
        if (grown && mysql_stmt_bind_result(m_stmt, m_binds.data()) != 0) throw stmtError(m_delivered);
    }

    [[noreturn]] void fail(size_t i, const std::string& why) {
        throw DbError(why, {.table = m_table, .field = m_fields[i].name, .record = m_delivered});
    }

    void value(size_t i, Value& v) {
        const Column& c = m_desc.columns[i];
        const Cell& cell = m_cells[i];
        if (cell.isNull) return v.setNull();
        const MYSQL_TIME& t = cell.time;
        switch (c.col) {
            case Col::Int:
            case Col::Year:
                if (c.boolean) return logicalValue(i, cell.number, v, m_fields, m_table, m_delivered);
                return v.setInt(cell.number);
            case Col::UBigint:
                return v.setDecimal(std::to_string(static_cast<unsigned long long>(cell.number)));
            case Col::Float:
            case Col::Single:
                return v.setFloat(cell.real);
            case Col::Date:
                if (!validDate(static_cast<int>(t.year), static_cast<int>(t.month), static_cast<int>(t.day))) {
                    if (isZeroDate(t, false)) return v.setNull();
                    fail(i, "Invalid date value " + nativeDateText(t));
                }
                return v.setDate({static_cast<int16_t>(t.year), static_cast<uint8_t>(t.month), static_cast<uint8_t>(t.day)});
            case Col::DateTime:
                if (!validDate(static_cast<int>(t.year), static_cast<int>(t.month), static_cast<int>(t.day)) || t.hour > 23 ||
                    t.minute > 59 || t.second > 59 || t.second_part > 999999) {
                    if (isZeroDate(t, true)) return v.setNull();
                    fail(i, "Invalid date value " + nativeDateText(t));
                }
                return v.setDateTime({static_cast<int16_t>(t.year), static_cast<uint8_t>(t.month), static_cast<uint8_t>(t.day)},
                                     {static_cast<uint8_t>(t.hour), static_cast<uint8_t>(t.minute),
                                      static_cast<uint8_t>(t.second), static_cast<uint32_t>(t.second_part)});
            case Col::Time: {
                const unsigned long hours = static_cast<unsigned long>(t.day) * 24 + t.hour;
                if (t.neg || hours > 23) {
                    char text[48];
                    std::snprintf(text, sizeof text, "%s%02lu:%02u:%02u", t.neg ? "-" : "", hours, t.minute, t.second);
                    fail(i, std::string("Time value ") + text + " is not a time of day");
                }
                return v.setTime({static_cast<uint8_t>(hours), static_cast<uint8_t>(t.minute), static_cast<uint8_t>(t.second),
                                  static_cast<uint32_t>(t.second_part)});
            }
            case Col::Decimal:
            case Col::Text:
            case Col::Binary:
            case Col::Bit: {
                const std::string problem =
                    valueFromText(c, std::string_view(cell.bytes.data(), std::min<size_t>(cell.length, cell.bytes.size())), v);
                if (!problem.empty()) fail(i, problem);
                return;
            }
        }
    }

    mysqlnative::Connection m_conn;
    std::string m_table;
    Description m_desc;
    std::vector<FieldDef> m_fields;
    MYSQL_STMT* m_stmt = nullptr;
    std::vector<MYSQL_BIND> m_binds;
    std::vector<Cell> m_cells;
    int64_t m_expected = -1;
    int64_t m_delivered = 0;
    bool m_done = false;
    bool m_locked = false;
};

// --- writer ----------------------------------------------------------------------------

// How a column travels as a parameter. Dates and times go as text: the driver (3.1.15) keeps
// memory for every date structure of a parameter array and never gives it back.
enum class Param : uint8_t { Int, Double, Text, Binary };

// One column of a batch in the form of an ODBC column-wise parameter array. While the batch
// fills, texts and bytes go end to end in `arena` (their lengths in `ind`); laid out, each
// takes `width` bytes of `data` (numbers take their 8 bytes from the start).
struct ParamColumn {
    Param param = Param::Text;
    std::vector<char> data;
    std::vector<SQLLEN> ind;
    std::string arena;
    size_t width = 0;  // the longest value

    bool variable() const { return param == Param::Text || param == Param::Binary; }
    size_t stride() const { return variable() ? std::max<size_t>(width, 1) : 8; }

    void put(const Value& v) {
        if (variable()) {
            if (v.isNull()) {
                ind.push_back(SQL_NULL_DATA);
            } else {
                arena += v.s;
                ind.push_back(static_cast<SQLLEN>(v.s.size()));
                width = std::max(width, v.s.size());
            }
            return;
        }
        const size_t at = data.size();
        data.resize(at + 8);
        if (v.isNull()) {
            ind.push_back(SQL_NULL_DATA);
        } else if (param == Param::Int) {
            const SQLBIGINT x = v.i;
            std::memcpy(data.data() + at, &x, sizeof x);
            ind.push_back(sizeof x);
        } else {
            std::memcpy(data.data() + at, &v.f, sizeof v.f);
            ind.push_back(sizeof v.f);
        }
    }

    // Texts and bytes at their place in the array.
    void layOut() {
        if (!variable()) return;
        const size_t w = stride(), rows = ind.size();
        if (data.size() < w * rows) data.resize(w * rows);
        const char* from = arena.data();
        for (size_t r = 0; r < rows; ++r) {
            if (ind[r] == SQL_NULL_DATA) continue;
            std::memcpy(data.data() + r * w, from, static_cast<size_t>(ind[r]));
            from += ind[r];
        }
    }

    // The data of rows [begin, end), as a batch counts it.
    size_t bytes(size_t begin, size_t end) const {
        size_t n = 0;
        for (size_t r = begin; r < end; ++r)
            n += variable() && ind[r] != SQL_NULL_DATA ? static_cast<size_t>(ind[r]) + 8 : 8;
        return n;
    }

    void clear() {
        if (!variable()) data.clear();
        ind.clear();
        arena.clear();
        width = 0;
    }
};

// The records of one transaction.
struct ParamBatch {
    std::vector<ParamColumn> columns;
    size_t rows = 0;
    size_t bytes = 0;      // their data, as the server's limits count it (about)
    size_t rowMemory = 0;  // bytes a row takes laid out, at the widths so far

    void clear() {
        for (ParamColumn& c : columns) c.clear();
        rows = bytes = 0;
        rowMemory = 0;
    }
};

constexpr size_t kBatchDataBytes = 256u << 10;  // data of one batch at most: one transaction, one
                                                 // certification on a cluster
constexpr size_t kMaxBatchRows = 1u << 16;
constexpr int kPassesBeforeGrowth = 4;       // whole batches before a refused size is tried again
constexpr int kMostPassesBeforeGrowth = 8;
constexpr size_t kPreparedSizes = 3;         // statements kept, one per array size

class MysqlWriter final : public RecordWriter {
public:
    MysqlWriter(const std::string& dsn, const std::string& table) : m_conn(dsn, table), m_table(table), m_dsn(dsn) {
        // Strict: what does not fit is refused instead of being cut or turned into a warning.
        m_conn.exec("SET SESSION sql_mode = 'STRICT_ALL_TABLES,NO_ZERO_IN_DATE,NO_ZERO_DATE,"
                    "ERROR_FOR_DIVISION_BY_ZERO,NO_ENGINE_SUBSTITUTION,NO_AUTO_VALUE_ON_ZERO'");
        m_desc = describeTable(m_conn, table);
        if (m_desc.columns.empty()) {
            // Describe gives nothing for a missing table; the server's message says so.
            m_conn.exec("select * from " + quoteIdentifier(table) + " limit 0");
            throw DbError("Table does not exist", {.table = table});
        }
        // A TINYINT(1) takes logical values (as 1 and 0) besides its integers: the copy made
        // it from a logical field.
        for (Column& c : m_desc.columns)
            if (c.maybeBoolean) c.def.type = ftBoolean;
        for (const Column& c : m_desc.columns) m_fields.push_back(c.def);
        m_transactional = isTransactional(m_conn, table);
        readServerLimits();
        {
            // Whether the table starts empty (a copy's new table does): then, should the
            // server be lost while it commits a batch, counting the table's rows tells whether
            // that batch was stored.
            odbc::Stmt s = m_conn.statement();
            const std::string probe = "select count(*) from (select 1 from " + quoteIdentifier(table) + " limit 1) x";
            if (SQL_SUCCEEDED(SQLExecDirect(s.get(), reinterpret_cast<SQLCHAR*>(const_cast<char*>(probe.c_str())), SQL_NTS)) &&
                SQL_SUCCEEDED(SQLFetch(s.get())) && m_conn.text(s.get(), 1).value_or("") == "0")
                m_startsEmpty = true;
        }
        m_conn.setAutocommit(false);
        m_insertSql = "insert into " + quoteIdentifier(table) + " (";
        for (size_t i = 0; i < m_fields.size(); ++i) m_insertSql += (i ? ", " : "") + quoteIdentifier(m_fields[i].name);
        m_insertSql += ") values (";
        for (size_t i = 0; i < m_fields.size(); ++i) m_insertSql += i ? ", ?" : "?";
        m_insertSql += ")";
        // Prepared now, so that a statement the server refuses fails at the opening; it runs
        // with the size of the first batch.
        m_prepared.push_back({prepare(), 0});
        m_params.resize(m_fields.size());
        for (size_t i = 0; i < m_fields.size(); ++i) m_params[i] = paramOf(m_desc.columns[i]);
        for (ParamBatch* b : {&m_fill, &m_send}) {
            b->columns.resize(m_fields.size());
            for (size_t i = 0; i < m_fields.size(); ++i) b->columns[i].param = m_params[i];
        }
        m_row.resize(m_fields.size());
    }

    ~MysqlWriter() override {
        // A batch still at the server is waited for: the connection is its until then.
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_idle.wait(lock, [&] { return !m_busy; });
            m_quit = true;
        }
        m_work.notify_all();
        if (m_sender.joinable()) m_sender.join();
    }

    const std::vector<FieldDef>& fields() const override { return m_fields; }

    void append(const Record& record) override {
        // After a batch failed nothing more is taken: its error stands for every later call.
        if (m_failure) std::rethrow_exception(m_failure);
        if (m_finished) throw DbError("Table is not open for appending", {.table = m_table});
        const int64_t number = m_queued + static_cast<int64_t>(m_fill.rows) + 1;
        if (record.size() != m_fields.size())
            throw DbError("Record has " + std::to_string(record.size()) + " values for " +
                              std::to_string(m_fields.size()) + " fields",
                          {.table = m_table, .record = number});
        size_t need = 0;
        for (size_t i = 0; i < m_fields.size(); ++i) {
            std::string problem = convert(m_desc.columns[i], record[i], m_row[i]);
            if (!problem.empty()) {
                // The records before this one are kept: send them, then report.
                flush();
                wait();
                throw DbError(problem, {.table = m_table, .field = m_fields[i].name, .record = number});
            }
            const Value& v = m_row[i];
            need += v.kind == Value::Kind::Text || v.kind == Value::Kind::Bytes ? v.s.size() + 8 : 8;
        }
        const size_t limitBytes = m_limitBytes.load(std::memory_order_relaxed);
        const size_t limitRows = m_limitRows.load(std::memory_order_relaxed);
        if (limitBytes != m_targetFor) {
            m_targetFor = limitBytes;
            m_targetRows = limitRows;
        }
        if (m_fill.rows > 0 && m_fill.bytes + need > limitBytes) {
            // Batches of such rows keep this many, a little under the bound: every new count
            // costs a statement prepared at the server.
            m_targetRows = std::min(limitRows, m_fill.rows >= 128 ? m_fill.rows / 64 * 64 : m_fill.rows);
            flush();
        }
        bool wider = false;
        for (size_t i = 0; i < m_fields.size(); ++i) {
            ParamColumn& c = m_fill.columns[i];
            const size_t width = c.width;
            c.put(m_row[i]);
            wider = wider || c.width != width;
        }
        ++m_fill.rows;
        m_fill.bytes += need;
        if (wider || m_fill.rowMemory == 0) {
            m_fill.rowMemory = 0;
            for (const ParamColumn& c : m_fill.columns) m_fill.rowMemory += std::max<size_t>(c.width, 8) + sizeof(SQLLEN);
        }
        // Laid out, a batch takes its widest value in every row: bounded too.
        if (m_fill.rows >= std::min(limitRows, m_targetRows) || m_fill.rowMemory * m_fill.rows > kBatchBytes)
            flush();
    }

    void finish() override {
        if (m_failure) std::rethrow_exception(m_failure);
        if (m_finished) return;
        m_finished = true;
        flush();
        wait();
    }

private:
    // What the server holds a transaction or a packet to, read once: a batch keeps to half of
    // each (its data counted as it is sent, the server's own forms differ a little), so that a
    // cluster or a server with a binary log takes it whole. A variable a server lacks is not
    // asked about.
    void readServerLimits() {
        odbc::Stmt s = m_conn.statement();
        const char* sql = "show variables where variable_name in ('max_allowed_packet', 'log_bin',"
                          " 'max_binlog_cache_size', 'wsrep_on', 'wsrep_max_ws_rows', 'wsrep_max_ws_size')";
        if (!SQL_SUCCEEDED(SQLExecDirect(s.get(), reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql)), SQL_NTS))) return;
        std::string logBin, wsrepOn;
        uint64_t packet = 0, binlogCache = 0, wsRows = 0, wsSize = 0;
        while (SQL_SUCCEEDED(SQLFetch(s.get()))) {
            std::string name = m_conn.text(s.get(), 1).value_or("");
            for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            const std::string value = m_conn.text(s.get(), 2).value_or("");
            if (name == "max_allowed_packet") packet = toU64(value);
            else if (name == "log_bin") logBin = value;
            else if (name == "max_binlog_cache_size") binlogCache = toU64(value);
            else if (name == "wsrep_on") wsrepOn = value;
            else if (name == "wsrep_max_ws_rows") wsRows = toU64(value);
            else if (name == "wsrep_max_ws_size") wsSize = toU64(value);
        }
        auto halfOf = [&](uint64_t limit) {
            if (limit > 0) m_ceilingBytes = std::min<size_t>(m_ceilingBytes, std::max<uint64_t>(limit / 2, 1));
        };
        // A batch goes to the server as one packet (16 MB by default, 4 MB on older servers).
        halfOf(packet);
        if (logBin == "ON" || logBin == "1") halfOf(binlogCache);
        if (wsrepOn == "ON" || wsrepOn == "1") {
            halfOf(wsSize);
            if (wsRows > 0) m_ceilingRows = std::min<size_t>(m_ceilingRows, static_cast<size_t>(wsRows));
        }
        m_limitBytes = m_ceilingBytes;
        m_limitRows = m_ceilingRows;
    }

    odbc::Stmt prepare() {
        odbc::Stmt s = m_conn.statement();
        m_conn.check(SQLPrepare(s.get(), reinterpret_cast<SQLCHAR*>(m_insertSql.data()), SQL_NTS), SQL_HANDLE_STMT,
                     s.get(), "preparing the insert");
        return s;
    }

    // The statement that runs arrays of `rows` rows, or null with the server's reason when it
    // cannot be prepared. The driver (3.1.15) does not survive a statement whose array size
    // changes after it ran (it writes past its own buffers and stores garbage): every size has
    // a statement of its own, the last few kept.
    SQLHSTMT statementFor(size_t rows, std::string& diag, std::string& message) {
        for (size_t k = 0; k < m_prepared.size(); ++k) {
            if (m_prepared[k].rows != rows && m_prepared[k].rows != 0) continue;
            m_prepared[k].rows = rows;
            // The most recently used last.
            std::rotate(m_prepared.begin() + static_cast<std::ptrdiff_t>(k),
                        m_prepared.begin() + static_cast<std::ptrdiff_t>(k) + 1, m_prepared.end());
            return m_prepared.back().stmt.get();
        }
        if (m_prepared.size() >= kPreparedSizes) m_prepared.erase(m_prepared.begin());
        odbc::Stmt s = m_conn.statement();
        if (!SQL_SUCCEEDED(SQLPrepare(s.get(), reinterpret_cast<SQLCHAR*>(m_insertSql.data()), SQL_NTS))) {
            diag = odbc::diagnostics(SQL_HANDLE_STMT, s.get());
            message = odbc::firstMessage(SQL_HANDLE_STMT, s.get());
            return SQL_NULL_HSTMT;
        }
        m_prepared.push_back({std::move(s), rows});
        return m_prepared.back().stmt.get();
    }

    static Param paramOf(const Column& c) {
        switch (c.col) {
            case Col::Int:
            case Col::Year:
            // A string reaching a BIT column is taken as its bytes, not as the number it spells
            // ("5" would store 0x35): the 64 bits travel as their 8 big-endian bytes.
            case Col::Bit: return c.bits == 64 ? Param::Binary : Param::Int;
            case Col::Float:
            case Col::Single: return Param::Double;
            case Col::Binary: return Param::Binary;
            default: return Param::Text;  // UBigint, Decimal, dates and times, Text
        }
    }

    // The server cuts the digits of a second its column does not keep, without a word even in
    // strict mode: such a value is refused here.
    static bool fractionFits(const Column& c, const TimeOfDay& t) {
        uint32_t unit = 1;
        for (int k = c.fractionDigits; k < 6; ++k) unit *= 10;
        return t.microsecond % unit == 0;
    }
    static std::string fractionLost(const Column& c) {
        return "Value does not fit the field: it keeps " + std::to_string(c.fractionDigits) +
               " digits of a second";
    }

    // Puts `in` into `out` in the form the column's parameter carries; returns why it cannot
    // be stored exactly, or "".
    static std::string convert(const Column& c, const Value& in, Value& out) {
        if (in.isNull()) {
            out.setNull();
            return c.def.required && !c.autoNumber ? "Field value required" : "";
        }
        using K = Value::Kind;
        auto wrongKind = [&]() { return std::string("Type mismatch for field, expecting: ") + fieldTypeName(c.def.type); };
        switch (c.col) {
            case Col::Int:
            case Col::Year:
            case Col::Bit: {
                if (c.col == Col::Bit && c.bits == 1) {
                    if (in.kind == K::Bool) { out.setInt(in.b ? 1 : 0); return ""; }
                    if (in.kind == K::Int && (in.i == 0 || in.i == 1)) { out.setInt(in.i); return ""; }
                    return wrongKind();
                }
                if (c.col == Col::Bit && c.bits == 64) {
                    uint64_t n = 0;
                    if (in.kind == K::Int && in.i >= 0) {
                        n = static_cast<uint64_t>(in.i);
                    } else {
                        if (in.kind != K::Decimal) return wrongKind();
                        std::string d;
                        if (!normalizeDecimal(in.s, 0, d) || d[0] == '-' || d.size() > 20 ||
                            (d.size() == 20 && d > "18446744073709551615"))
                            return "Value out of range: " + in.s;
                        n = toU64(d);
                    }
                    std::string bits(8, '\0');
                    for (int k = 7; k >= 0; --k, n >>= 8) bits[static_cast<size_t>(k)] = static_cast<char>(n & 0xFF);
                    out.setBytes(bits);
                    return "";
                }
                if (c.maybeBoolean && in.kind == K::Bool) {
                    out.setInt(in.b ? 1 : 0);
                    return "";
                }
                if (in.kind != K::Int) return wrongKind();
                if (in.i < c.minInt || in.i > c.maxInt) return "Value out of range: " + std::to_string(in.i);
                if (c.col == Col::Year && in.i != 0 && in.i < 1901) return "Value out of range: " + std::to_string(in.i);
                out.setInt(in.i);
                return "";
            }
            case Col::UBigint: {
                std::string d;
                if (in.kind == K::Int) {
                    if (in.i < 0) return "Value out of range: " + std::to_string(in.i);
                    out.setText(std::to_string(in.i));
                    return "";
                }
                if (in.kind != K::Decimal) return wrongKind();
                if (!normalizeDecimal(in.s, 0, d) || d[0] == '-' || d.size() > 20 ||
                    (d.size() == 20 && d > "18446744073709551615"))
                    return "Value out of range: " + in.s;
                out.setText(d);
                return "";
            }
            case Col::Decimal: {
                std::string d;
                if (in.kind == K::Int) d = std::to_string(in.i);
                else if (in.kind == K::Decimal) d = in.s;
                else return wrongKind();
                std::string n;
                if (!normalizeDecimal(d, c.scale, n)) return "Value does not fit the field: " + d;
                std::string_view whole(n);
                if (whole[0] == '-') whole.remove_prefix(1);
                whole = whole.substr(0, whole.find('.'));
                const int wholeDigits = whole == "0" ? 0 : static_cast<int>(whole.size());
                if (wholeDigits > c.precision - c.scale) return "Value does not fit the field: " + d;
                out.setText(n);
                return "";
            }
            case Col::Float:
            case Col::Single: {
                double f;
                if (in.kind == K::Float) f = in.f;
                else if (in.kind == K::Int && std::abs(in.i) <= (int64_t{1} << 53)) f = static_cast<double>(in.i);
                else return wrongKind();
                if (!std::isfinite(f)) return "Value cannot be stored: not a finite number";
                if (c.col == Col::Single && static_cast<double>(static_cast<float>(f)) != f)
                    return "Value does not fit the single-precision field";
                out.setFloat(f);
                return "";
            }
            case Col::Date:
                if (in.kind != K::Date && in.kind != K::DateTime) return wrongKind();
                if (in.kind == K::DateTime && !(in.time == TimeOfDay{})) return "Value does not fit the field: time of day lost";
                if (!validDate(in.date.year, in.date.month, in.date.day)) return "Invalid date";
                out.setText(dateText(in.date));
                return "";
            case Col::DateTime:
                if (in.kind == K::Date) {
                    if (!validDate(in.date.year, in.date.month, in.date.day)) return "Invalid date";
                    out.setText(dateText(in.date) + " 00:00:00");
                    return "";
                }
                if (in.kind != K::DateTime) return wrongKind();
                if (!validDate(in.date.year, in.date.month, in.date.day) || in.time.hour > 23 || in.time.minute > 59 ||
                    in.time.second > 59 || in.time.microsecond > 999999)
                    return "Invalid date and time";
                if (!fractionFits(c, in.time)) return fractionLost(c);
                out.setText(dateText(in.date) + " " + timeText(in.time));
                return "";
            case Col::Time:
                if (in.kind != K::Time) return wrongKind();
                if (in.time.hour > 23 || in.time.minute > 59 || in.time.second > 59 || in.time.microsecond > 999999)
                    return "Invalid time";
                if (!fractionFits(c, in.time)) return fractionLost(c);
                out.setText(timeText(in.time));
                return "";
            case Col::Text: {
                if (in.kind != K::Text) return wrongKind();
                // Every character has a place in utf8mb4; what is not UTF-8 has none.
                size_t pos = 0, chars = 0;
                while (pos < in.s.size()) {
                    if (nextUtf8(in.s, pos) == 0xFFFFFFFFu) return "Invalid character in text (not UTF-8)";
                    ++chars;
                }
                if (c.maxChars > 0 && chars > c.maxChars)
                    return "Text of " + std::to_string(chars) + " characters does not fit the field of " +
                           std::to_string(c.maxChars);
                if (c.maxBytes > 0 && in.s.size() > c.maxBytes)
                    return "Text of " + std::to_string(in.s.size()) + " bytes does not fit the field";
                out.setText(in.s);
                return "";
            }
            case Col::Binary:
                if (in.kind != K::Bytes) return wrongKind();
                if (c.maxBytes > 0 && in.s.size() > c.maxBytes)
                    return "Data of " + std::to_string(in.s.size()) + " bytes does not fit the field of " +
                           std::to_string(c.maxBytes);
                out.setBytes(in.s);
                return "";
        }
        return wrongKind();
    }

    // Sends rows [begin, end) of the batch at the server as one parameter array and commits
    // them. Returns false with the connection rolled back when the server refused them.
    bool send(size_t begin, size_t end, std::string& diag, std::string& message) {
        const size_t rows = end - begin;
        SQLHSTMT s = statementFor(rows, diag, message);
        if (s == SQL_NULL_HSTMT) {
            m_conn.rollback();
            return false;
        }
        for (size_t col = 0; col < m_fields.size(); ++col) {
            ParamColumn& c = m_send.columns[col];
            const size_t width = c.stride();
            SQLSMALLINT ctype = SQL_C_CHAR, stype = SQL_VARCHAR;
            SQLULEN size = width;
            switch (c.param) {
                // Fixed-size C types are laid out at their own size (ODBC ignores the buffer
                // length there).
                case Param::Int: ctype = SQL_C_SBIGINT; stype = SQL_BIGINT; size = 0; break;
                case Param::Double: ctype = SQL_C_DOUBLE; stype = SQL_DOUBLE; size = 0; break;
                case Param::Text: ctype = SQL_C_CHAR; stype = width > 4000 ? SQL_LONGVARCHAR : SQL_VARCHAR; break;
                case Param::Binary: ctype = SQL_C_BINARY; stype = width > 4000 ? SQL_LONGVARBINARY : SQL_VARBINARY; break;
            }
            m_conn.check(SQLBindParameter(s, static_cast<SQLUSMALLINT>(col + 1), SQL_PARAM_INPUT, ctype, stype, size, 0,
                                          c.data.data() + begin * width, static_cast<SQLLEN>(width),
                                          c.ind.data() + begin),
                         SQL_HANDLE_STMT, s, "binding a parameter", {.field = m_fields[col].name});
        }
        m_status.resize(rows);
        SQLULEN processed = 0;
        SQLSetStmtAttr(s, SQL_ATTR_PARAM_BIND_TYPE, reinterpret_cast<SQLPOINTER>(SQL_PARAM_BIND_BY_COLUMN), 0);
        SQLSetStmtAttr(s, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(rows), 0);
        SQLSetStmtAttr(s, SQL_ATTR_PARAM_STATUS_PTR, m_status.data(), 0);
        SQLSetStmtAttr(s, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0);
        SQLRETURN rc = SQLExecute(s);
        bool ok = SQL_SUCCEEDED(rc);
        if (ok) {
            for (size_t r = 0; r < rows; ++r)
                if (m_status[r] == SQL_PARAM_ERROR) ok = false;
        }
        if (!ok) {
            diag = odbc::diagnostics(SQL_HANDLE_STMT, s);
            message = odbc::firstMessage(SQL_HANDLE_STMT, s);
            SQLFreeStmt(s, SQL_CLOSE);
            m_conn.rollback();
            return false;
        }
        SQLFreeStmt(s, SQL_CLOSE);
        rc = SQLEndTran(SQL_HANDLE_DBC, m_conn.dbc(), SQL_COMMIT);
        if (!SQL_SUCCEEDED(rc)) {
            diag = odbc::diagnostics(SQL_HANDLE_DBC, m_conn.dbc());
            message = odbc::firstMessage(SQL_HANDLE_DBC, m_conn.dbc());
            m_conn.rollback();
            m_lostAtCommit = isConnectionLost(diag);
            return false;
        }
        return true;
    }

    // Hands the buffered records to the server and returns at once: they are sent from a
    // thread of their own while the next batch is filled. The batch is laid out before the
    // one at the server is waited for, so that the server waits only for the driver; an error
    // of the batch before stops everything after it.
    void flush() {
        if (m_fill.rows > 0 && !m_failure)
            for (ParamColumn& c : m_fill.columns) c.layOut();
        wait();
        if (m_fill.rows == 0 || m_failure) return;
        const size_t rows = m_fill.rows;
        std::swap(m_fill, m_send);
        m_fill.clear();
        m_queued += static_cast<int64_t>(rows);
        if (!m_sender.joinable()) m_sender = std::thread([this] { senderLoop(); });
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_busy = true;
        }
        m_work.notify_all();
    }

    // Waits for the batch at the server; its error (naming its record) is this writer's last.
    void wait() {
        std::exception_ptr error;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_idle.wait(lock, [&] { return !m_busy; });
            error = std::exchange(m_error, nullptr);
        }
        if (error) {
            m_failure = error;
            m_fill.clear();
            std::rethrow_exception(error);
        }
    }

    // The sending thread: one for the writer's life (a thread per batch costs more than the
    // overlap gains).
    void senderLoop() {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_work.wait(lock, [&] { return m_busy || m_quit; });
            if (!m_busy) return;
            lock.unlock();
            std::exception_ptr error;
            try {
                sendBatch();
            } catch (...) {
                error = std::current_exception();
            }
            lock.lock();
            m_error = error;
            m_busy = false;
            m_idle.notify_all();
        }
    }

    // The table's count through a new connection, or nullopt when the server does not answer.
    std::optional<int64_t> countAgain() const {
        try {
            Connection again(m_dsn, m_table);
            odbc::Stmt s = again.statement();
            const std::string sql = "select count(*) from " + quoteIdentifier(m_table);
            if (SQL_SUCCEEDED(SQLExecDirect(s.get(), reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS)) &&
                SQL_SUCCEEDED(SQLFetch(s.get())))
                return static_cast<int64_t>(toU64(again.text(s.get(), 1).value_or("")));
        } catch (const DbError&) {
        }
        return std::nullopt;
    }

    // The server was lost while `rows` records were sent. Lost while it committed them, they
    // may be stored or not: asked again (it may be back already), the table's count says
    // which; else the error says that it is not known.
    [[noreturn]] void lost(size_t rows, const std::string& message, const std::string& diag) {
        const int64_t first = m_stored + 1, last = m_stored + static_cast<int64_t>(rows);
        if (m_lostAtCommit && m_startsEmpty) {
            if (const std::optional<int64_t> count = countAgain(); count && (*count == m_stored || *count == last)) {
                m_stored = *count;
                throw DbError(message, {.table = m_table, .record = m_stored + 1, .detail = diag});
            }
        }
        if (m_lostAtCommit)
            throw DbError(message + " while records " + std::to_string(first) + " to " + std::to_string(last) +
                              " were committed: whether they were stored is not known",
                          {.table = m_table, .record = first, .detail = diag});
        throw DbError(message, {.table = m_table, .record = first, .detail = diag});
    }

    [[noreturn]] void refused(const std::string& message, const std::string& diag) {
        if (isConnectionLost(diag)) lost(1, message.empty() ? "The server was lost" : message, diag);
        throw DbError(message.empty() ? "The server refused the record" : message,
                      {.table = m_table, .record = m_stored + 1, .detail = diag});
    }

    // Stores rows [begin, end) of the batch at the server, or fails at the first of them the
    // server refuses, those before it stored. A range refused as a whole (undone) goes again
    // in halves: a batch too large for the server's limits passes in smaller ones, and a
    // record the server refuses is found in a few steps.
    void sendRange(size_t begin, size_t end) {
        std::string diag, message;
        m_lostAtCommit = false;
        if (send(begin, end, diag, message)) {
            m_stored += static_cast<int64_t>(end - begin);
            m_passedRows = std::max(m_passedRows, end - begin);
            size_t bytes = 0;
            for (const ParamColumn& c : m_send.columns) bytes += c.bytes(begin, end);
            m_passedBytes = std::max(m_passedBytes, bytes);
            return;
        }
        if (isConnectionLost(diag)) lost(end - begin, message.empty() ? "The server refused the records" : message, diag);
        if (end - begin == 1) refused(message, diag);
        m_split = true;
        const size_t middle = begin + (end - begin) / 2;
        sendRange(begin, middle);
        sendRange(middle, end);
    }

    void sendBatch() {
        const size_t rows = m_send.rows;
        if (!m_transactional) {
            // A refused row would leave those of its batch before it stored, and storing them
            // again would double them: such a table takes its records one at a time.
            for (size_t r = 0; r < rows; ++r) {
                std::string diag, message;
                m_lostAtCommit = false;
                if (!send(r, r + 1, diag, message)) refused(message, diag);
                ++m_stored;
            }
            return;
        }
        m_split = false;
        m_passedRows = m_passedBytes = 0;
        sendRange(0, rows);
        // The batches shrink to what passed and grow back after a few pass whole: a limit met
        // once (a transaction another session made large, a cluster's setting changed) does
        // not hold the rest of the copy to small batches; one that stays is tried again
        // less and less often.
        if (m_split) {
            m_limitRows = std::min(m_limitRows.load(), std::max<size_t>(m_passedRows, 1));
            m_limitBytes = std::min(m_limitBytes.load(), std::max<size_t>(m_passedBytes, 1));
            m_passes = 0;
            // Only a size tried again counts against the next try (batches filled before the
            // first refusal meet the limit too).
            if (m_grown) m_passesForGrowth = std::min(m_passesForGrowth * 2, kMostPassesBeforeGrowth);
            m_grown = false;
        } else if ((m_limitRows < m_ceilingRows || m_limitBytes < m_ceilingBytes) && ++m_passes >= m_passesForGrowth) {
            m_limitRows = std::min(m_ceilingRows, m_limitRows * 2);
            m_limitBytes = std::min(m_ceilingBytes, m_limitBytes * 2);
            m_passes = 0;
            m_grown = true;
        }
    }

    Connection m_conn;
    std::string m_table;
    Description m_desc;
    std::vector<FieldDef> m_fields;
    std::vector<Param> m_params;
    std::string m_insertSql;
    struct Prepared {
        odbc::Stmt stmt;
        size_t rows = 0;  // the array size it runs with (0: not run yet)
    };
    std::vector<Prepared> m_prepared;  // the sending thread's once it runs
    Record m_row;                      // the record being converted
    ParamBatch m_fill;                 // the batch being filled
    ParamBatch m_send;                 // the batch at the server (its thread's alone meanwhile)
    size_t m_targetRows = kMaxBatchRows;  // rows a batch takes, found from the first ones
    size_t m_targetFor = 0;               // the bound on the data it was found for
    int64_t m_stored = 0;
    std::vector<SQLUSMALLINT> m_status;
    bool m_transactional = true;
    size_t m_ceilingBytes = kBatchDataBytes;  // a batch's data at most, within the server's limits
    size_t m_ceilingRows = kMaxBatchRows;
    std::atomic<size_t> m_limitBytes{kBatchDataBytes};  // what a batch holds now (what passed last)
    std::atomic<size_t> m_limitRows{kMaxBatchRows};
    int m_passes = 0;                  // batches passed whole since the last change of size
    int m_passesForGrowth = kPassesBeforeGrowth;
    bool m_grown = false;              // the size was raised since the last refusal
    bool m_split = false;              // the batch at the server was refused whole
    size_t m_passedRows = 0;           // the largest part of it that passed
    size_t m_passedBytes = 0;
    bool m_finished = false;
    std::string m_dsn;
    int64_t m_queued = 0;              // records handed to the server so far
    std::exception_ptr m_failure;      // a batch failed: nothing after it is sent, and its error is rethrown
    bool m_startsEmpty = false;
    bool m_lostAtCommit = false;       // the last failure: the server lost at the commit
    std::mutex m_mutex;                // guards the hand-over below
    std::condition_variable m_work, m_idle;
    bool m_busy = false;               // a batch is at the server
    bool m_quit = false;
    std::exception_ptr m_error;        // of the last batch
    std::thread m_sender;
};

// --- create ----------------------------------------------------------------------------

// How a string field is declared: as asked; widened to the shortest VARCHAR that InnoDB may
// keep outside the row (more than 255 bytes: 64 characters of utf8mb4); or as TEXT. Both
// keep every value, and read back as text of the same kind.
enum class StringForm : uint8_t { Declared, OffPage, Text };

constexpr int kOffPageChars = 64;

std::string columnForm(const FieldDef& f, StringForm form = StringForm::Declared) {
    const std::string name = f.name.empty() ? "(unnamed)" : f.name;
    switch (f.type) {
        case ftString:
            if (form == StringForm::Text || f.size > kMaxStringSize) return f.size > 16383 ? "MEDIUMTEXT" : "TEXT";
            if (form == StringForm::OffPage) return "VARCHAR(" + std::to_string(std::max(f.size, kOffPageChars)) + ")";
            return "VARCHAR(" + std::to_string(std::max(f.size, 1)) + ")";
        case ftSmallint: return "SMALLINT";
        case ftInteger:
        case ftAutoInc: return "INT";
        case ftWord: return "SMALLINT UNSIGNED";
        case ftLargeint: return "BIGINT";
        case ftFloat:
        case ftCurrency: return "DOUBLE";
        case ftBCD: {
            const int scale = std::max(f.decimals, 0);
            const int precision = std::max({f.size, scale, 1});
            if (precision > 65 || scale > 38)
                throw DbError("Decimal field too wide for MySQL (at most 65 digits, 38 after the point)", {.field = name});
            return "DECIMAL(" + std::to_string(precision) + "," + std::to_string(scale) + ")";
        }
        case ftDate: return "DATE";
        case ftTime: return "TIME(6)";
        case ftDateTime: return "DATETIME(6)";
        // MySQL's own boolean (TINYINT(1)): 1 and 0, what its clients and schemas expect.
        case ftBoolean: return "BOOLEAN";
        case ftMemo: return "LONGTEXT";
        case ftFmtMemo:
        case ftBlob:
        case ftGraphic:
        case ftParadoxOle:
        case ftDBaseOle:
        case ftTypedBinary: return "LONGBLOB";
        case ftBytes:
            if (f.size >= 1 && f.size <= 255) return "BINARY(" + std::to_string(f.size) + ")";
            [[fallthrough]];
        case ftVarBytes:
            if (f.size >= 1 && f.size <= 8192) return "VARBINARY(" + std::to_string(f.size) + ")";
            return "LONGBLOB";
        case ftUnknown: break;
    }
    throw DbError(std::string("Field type not supported by MySQL: ") + fieldTypeName(f.type), {.field = name});
}

int declaredChars(const std::string& form) { return std::atoi(form.c_str() + form.find('(') + 1); }

// Bytes a column takes of the server's limit on the declared row (65,535; long text and
// blobs count little).
int rowBytes(const FieldDef& f, StringForm sf) {
    const std::string form = columnForm(f, sf);
    if (form.rfind("VARCHAR", 0) == 0) return 4 * declaredChars(form) + 2;
    if (form.rfind("VARBINARY", 0) == 0) return f.size + 2;
    if (form.rfind("BINARY", 0) == 0) return f.size;
    return 16;
}

// Bytes a column may take inside an InnoDB page (a row must fit in about 8,126): what may
// exceed 255 bytes can move out of the page and leaves a pointer.
int inlineBytes(const FieldDef& f, StringForm sf) {
    const std::string form = columnForm(f, sf);
    auto variable = [](int maxBytes) { return maxBytes <= 255 ? maxBytes + 2 : 40; };
    if (form.rfind("VARCHAR", 0) == 0) return variable(4 * declaredChars(form));
    if (form.rfind("VARBINARY", 0) == 0) return variable(f.size);
    if (form.rfind("BINARY", 0) == 0) return f.size;
    if (form.find("TEXT") != std::string::npos || form.find("BLOB") != std::string::npos) return 40;
    if (form.rfind("DECIMAL", 0) == 0) return 32;
    return 8;
}

// The settings of a direct connection for the reads of `dsn`, or nullopt when they go through
// ODBC (a name that cannot be a data source is left to ODBC's refusal).
std::optional<mysqlnative::Settings> streamingSettings(const std::string& dsn, std::string* why = nullptr) {
    if (dsn.empty() || dsn.find_first_of(";{}[]=") != std::string::npos) {
        if (why) *why = "not a data source name";
        return std::nullopt;
    }
    return mysqlnative::settingsOf(dsn, why);
}

// What a server demands of the writes it takes, read from its settings.
struct ServerRules {
    bool cluster = false;        // a Galera node: a named lock holds on this node alone
    std::string readOnly;        // the setting that makes it refuse every write ("read_only" ...), or ""
    std::string primaryKeyRule;  // the setting that makes it refuse a table without a primary key, or ""
};

ServerRules serverRules(Connection& conn) {
    auto lower = [](std::string t) {
        for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return t;
    };
    std::map<std::string, std::string> v;
    // SHOW lists only the settings this server has (super_read_only is MySQL's, wsrep_mode
    // MariaDB's), where selecting a missing one is an error.
    for (const auto& row : conn.rows("show global variables where variable_name in ('read_only', 'super_read_only',"
                                     " 'innodb_read_only', 'wsrep_on', 'wsrep_provider', 'wsrep_mode',"
                                     " 'sql_require_primary_key', 'innodb_force_primary_key')"))
        if (row.size() == 2 && row[0]) v[lower(*row[0])] = lower(row[1].value_or(""));
    auto on = [&](const char* name) {
        const auto it = v.find(name);
        return it != v.end() && (it->second == "on" || it->second == "1");
    };
    ServerRules r;
    r.cluster = on("wsrep_on") && !v["wsrep_provider"].empty() && v["wsrep_provider"] != "none";
    if (on("innodb_read_only")) {
        r.readOnly = "innodb_read_only";
    } else if (on("super_read_only")) {
        r.readOnly = "super_read_only";
    } else if (on("read_only")) {
        // read_only lets an account with the right privilege write all the same.
        const std::string q = quoteString("'");
        const auto rows = conn.rows("select count(*) from information_schema.user_privileges where grantee = concat(" + q +
                                    ", substring_index(current_user(), '@', 1), " + q + ", '@', " + q +
                                    ", substring_index(current_user(), '@', -1), " + q +
                                    ") and privilege_type in ('SUPER', 'READ_ONLY ADMIN')");
        if (rows.empty() || rows[0].empty() || rows[0][0].value_or("0") == "0") r.readOnly = "read_only";
    }
    if (on("wsrep_on") && v["wsrep_mode"].find("required_primary_key") != std::string::npos)
        r.primaryKeyRule = "wsrep_mode = REQUIRED_PRIMARY_KEY";
    else if (on("innodb_force_primary_key"))
        r.primaryKeyRule = "innodb_force_primary_key = ON";
    else if (on("sql_require_primary_key"))
        r.primaryKeyRule = "sql_require_primary_key = ON";
    return r;
}

// The table of a database in a cluster where copies hold their destinations: one row per
// table being written, renewed while its copy runs.
constexpr const char* kLockTable = "dbconv_copy_locks";
constexpr int kBeatSeconds = 2;    // how often a copy renews its row
constexpr int kStaleSeconds = 20;  // a row not renewed for this long is left by a copy that is gone

// A copy's hold on a table it writes, taken before anything is read or dropped and kept for as
// long as the copy lives.
//
// On one server: a named lock (GET_LOCK), named after the database and the table, held by a
// session of its own and released by the server when that session ends, however it ends.
// A Galera node keeps named locks to itself, so in a cluster the hold is also a row of
// kLockTable keyed by the same name, inserted in a transaction of its own: certification lets
// only one of two such rows commit, on whichever nodes they were written. A thread renews the
// row every kBeatSeconds; a row left unrenewed for kStaleSeconds (its copy killed, its node
// lost) is taken over. The row is deleted when the copy ends.
//
// A server that takes no writes (read_only ...) is refused here, before anything is done.
class MysqlLock final : public TableLock {
public:
    MysqlLock(const std::string& dsn, const std::string& table) : m_conn(dsn, table), m_table(table) {
        // A digest keeps the name within the server's 64 characters whatever the names; table
        // names compare without case as the store says they do.
        m_name = "concat('dbconv:', sha1(concat(database(), '.', lower(" + quoteString(table) + "))))";
        const auto got = m_conn.rows("select get_lock(" + m_name + ", 0)");
        if (got.empty() || got[0].empty() || !got[0][0]) throw DbError("The server could not lock the table", {.table = table});
        if (*got[0][0] != "1") throw busy();
        const ServerRules rules = serverRules(m_conn);
        if (!rules.readOnly.empty())
            throw DbError("Le serveur n'accepte aucune écriture (" + rules.readOnly + " = ON) : rien n'est copié",
                          {.table = table});
        if (rules.cluster) takeRow();
    }

    ~MysqlLock() override {
        if (!m_beat.joinable()) return;
        {
            std::lock_guard<std::mutex> g(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        m_beat.join();
        // A connection lost on the way is not asked again: the row goes stale and is taken over.
        if (!m_lost) m_conn.tryExec("delete from " + quoteIdentifier(kLockTable) + " where name = " + m_name + " and holder = " + m_holder);
    }

private:
    DbError busy() const { return DbError("Table is being written by another copy", {.table = m_table}); }

    void takeRow() {
        // Reads on this session see every commit of the cluster, not only those this node has
        // applied so far.
        m_conn.tryExec("SET SESSION wsrep_sync_wait = 1");
        const std::string locks = quoteIdentifier(kLockTable);
        m_conn.exec("create table if not exists " + locks +
                    " (name varbinary(64) not null primary key, table_name varchar(64) not null,"
                    " holder varbinary(36) not null, beat datetime(6) not null) engine=InnoDB");
        const auto id = m_conn.rows("select uuid()");
        m_holder = quoteString(id.at(0).at(0).value_or(""));
        for (int attempt = 0;; ++attempt) {
            std::string diag, message;
            const unsigned code = m_conn.tryExec("insert into " + locks + " (name, table_name, holder, beat) values (" +
                                                 m_name + ", " + quoteString(m_table) + ", " + m_holder +
                                                 ", utc_timestamp(6))", &diag, nullptr, &message);
            if (code == 0) break;
            // 1213: another node's row certified first.
            if (code == 1213) throw busy();
            if (code != 1062) throw DbError(message + " (locking the table)", {.table = m_table, .detail = diag});
            const auto held = m_conn.rows("select holder, timestampdiff(second, beat, utc_timestamp(6)) from " + locks +
                                          " where name = " + m_name);
            if (held.empty()) {
                // Deleted since: its copy ended.
                if (attempt < 3) continue;
                throw busy();
            }
            if (std::atoll(held[0][1].value_or("0").c_str()) < kStaleSeconds) throw busy();
            SQLLEN changed = 0;
            const unsigned taken = m_conn.tryExec("update " + locks + " set holder = " + m_holder +
                                                  ", beat = utc_timestamp(6) where name = " + m_name +
                                                  " and holder = " + quoteString(held[0][0].value_or("")),
                                                  &diag, &changed, &message);
            if (taken == 0 && changed == 1) break;
            if (taken != 0 && taken != 1213) throw DbError(message + " (locking the table)", {.table = m_table, .detail = diag});
            throw busy();
        }
        m_beat = std::thread([this] { beat(); });
    }

    void beat() {
        const std::string sql = "update " + quoteIdentifier(kLockTable) + " set beat = utc_timestamp(6) where name = " +
                                m_name + " and holder = " + m_holder;
        std::unique_lock<std::mutex> g(m_mutex);
        while (!m_wake.wait_for(g, std::chrono::seconds(kBeatSeconds), [&] { return m_stop; })) {
            g.unlock();
            std::string diag;
            const bool lost = m_conn.tryExec(sql, &diag) != 0 && isConnectionLost(diag);
            g.lock();
            if (lost) {
                m_lost = true;
                return;
            }
        }
    }

    Connection m_conn;
    std::string m_table;
    std::string m_name;    // the SQL expression of the lock's name
    std::string m_holder;  // the SQL literal of this copy's row holder
    std::thread m_beat;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    bool m_lost = false;
};

class MysqlStore final : public TableStore {
public:
    MysqlStore() {
        m_limits.maxFieldNameLength = 64;
        m_limits.maxFields = 1017;  // InnoDB's limit on columns
        m_limits.maxStringSize = kMaxStringSize;
        m_limits.namesCaseInsensitive = true;
        m_limits.nameCharacters = "";
        m_limits.creatableTypes = {ftString, ftSmallint, ftInteger, ftWord, ftLargeint, ftAutoInc, ftFloat,
                                   ftCurrency, ftBCD, ftDate, ftTime, ftDateTime, ftBoolean, ftMemo, ftFmtMemo,
                                   ftBlob, ftGraphic, ftParadoxOle, ftDBaseOle, ftTypedBinary, ftBytes, ftVarBytes};
    }

    StoreKind kind() const override { return StoreKind::Mysql; }
    const StoreLimits& limits() const override { return m_limits; }

    bool exists(const TableRef& table) override {
        Connection conn(table.database, table.table);
        odbc::Stmt s = conn.statement();
        const std::string sql = "select table_name from information_schema.tables where table_schema = database()"
                                " and table_name = " + quoteString(table.table);
        conn.check(SQLExecDirect(s.get(), reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS),
                   SQL_HANDLE_STMT, s.get(), "looking for the table");
        for (;;) {
            const SQLRETURN rc = SQLFetch(s.get());
            if (rc == SQL_NO_DATA) return false;
            conn.check(rc, SQL_HANDLE_STMT, s.get(), "looking for the table");
            if (conn.text(s.get(), 1).value_or("") == table.table) return true;
        }
    }

    using TableStore::create;
    using TableStore::openRead;

    // A MySQL table has no code page of its own to override, nor a damage to salvage.
    std::unique_ptr<RecordReader> openRead(const TableRef& table, const EngineOptions&) override {
        if (const auto settings = streamingSettings(table.database))
            return std::make_unique<StreamReader>(*settings, table.database, table.table);
        return std::make_unique<MysqlReader>(table.database, table.table);
    }

    void create(const TableRef& table, const TableSchema& schema, const EngineOptions&) override {
        if (schema.fields.empty()) throw DbError("A table needs at least one field", {.table = table.table});
        std::vector<StringForm> forms(schema.fields.size(), StringForm::Declared);
        // InnoDB keeps a row within half a page: short strings it cannot move out of the page
        // are widened, the widest first, until the rest fits.
        for (;;) {
            int total = 0, widest = -1, widestSize = 0;
            for (size_t i = 0; i < schema.fields.size(); ++i) {
                total += inlineBytes(schema.fields[i], forms[i]);
                const FieldDef& f = schema.fields[i];
                if (f.type == ftString && forms[i] == StringForm::Declared && f.size < kOffPageChars &&
                    f.size > widestSize) {
                    widest = static_cast<int>(i);
                    widestSize = f.size;
                }
            }
            if (total <= kMaxInlineBytes || widest < 0) break;
            forms[static_cast<size_t>(widest)] = StringForm::OffPage;
        }
        // The server limits the declared width of a row: the widest strings become TEXT
        // (which reads back as memo, the same text) until the rest fits.
        for (;;) {
            int total = 0, widest = -1, widestBytes = 0;
            for (size_t i = 0; i < schema.fields.size(); ++i) {
                const int b = rowBytes(schema.fields[i], forms[i]);
                total += b;
                if (schema.fields[i].type == ftString && forms[i] != StringForm::Text && b > widestBytes) {
                    widest = static_cast<int>(i);
                    widestBytes = b;
                }
            }
            if (total <= kMaxRowBytes || widest < 0) break;
            forms[static_cast<size_t>(widest)] = StringForm::Text;
        }
        std::string sql = "create table " + quoteIdentifier(table.table) + " (";
        for (size_t i = 0; i < schema.fields.size(); ++i) {
            const FieldDef& f = schema.fields[i];
            std::string form;
            try {
                form = columnForm(f, forms[i]);
            } catch (const DbError& e) {
                throw e.withContext({.table = table.table});
            }
            // A primary key's columns hold no null (the server refuses one declared NULL).
            const bool keyed = std::any_of(schema.indexes.begin(), schema.indexes.end(), [&](const IndexDef& ix) {
                return (ix.options & ixPrimary) &&
                       std::any_of(ix.fields.begin(), ix.fields.end(), [&](const std::string& n) {
                           return findField(schema.fields, n) == static_cast<int>(i);
                       });
            });
            sql += (i ? ", " : "") + quoteIdentifier(f.name) + " " + form + (f.required || keyed ? " NOT NULL" : " NULL");
        }
        for (const IndexDef& ix : schema.indexes) {
            if (ix.fields.empty()) continue;
            std::string cols;
            for (const std::string& f : ix.fields) cols += (cols.empty() ? "" : ", ") + quoteIdentifier(f);
            if (ix.options & ixPrimary) sql += ", primary key (" + cols + ")";
            else if (ix.options & ixUnique) sql += ", unique key " + quoteIdentifier(ix.name) + " (" + cols + ")";
            else sql += ", key " + quoteIdentifier(ix.name) + " (" + cols + ")";
        }
        // Binary collation: text is compared as stored, so keys never merge values that
        // differ in case or accents.
        sql += ") engine=InnoDB default charset=utf8mb4 collate=utf8mb4_bin";
        Connection conn(table.database, table.table);
        conn.exec("drop table if exists " + quoteIdentifier(table.table));
        conn.exec(sql);
    }

    std::unique_ptr<RecordWriter> openAppend(const TableRef& table) override {
        return std::make_unique<MysqlWriter>(table.database, table.table);
    }

    std::unique_ptr<TableLock> lockForWrite(const TableRef& table) override {
        return std::make_unique<MysqlLock>(table.database, table.table);
    }

    std::string primaryKeyRule(const TableRef& table) override {
        Connection conn(table.database, table.table);
        return serverRules(conn).primaryKeyRule;
    }

private:
    StoreLimits m_limits;
};

}  // namespace

TableStore& mysqlStore() {
    static MysqlStore store;
    return store;
}

bool mysqlReadsStream(const std::string& dsn, std::string* why) { return streamingSettings(dsn, why).has_value(); }

std::vector<std::string> mysqlBaseTables(const std::string& dsn) {
    Connection conn(dsn, "");
    odbc::Stmt s = conn.statement();
    const std::string sql = "select table_name from information_schema.tables where table_schema = database()"
                            " and table_type = 'BASE TABLE' order by table_name";
    conn.check(SQLExecDirect(s.get(), reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS),
               SQL_HANDLE_STMT, s.get(), "listing the tables");
    std::vector<std::string> names;
    for (;;) {
        const SQLRETURN rc = SQLFetch(s.get());
        if (rc == SQL_NO_DATA) break;
        conn.check(rc, SQL_HANDLE_STMT, s.get(), "listing the tables");
        if (auto name = conn.text(s.get(), 1)) names.push_back(std::move(*name));
    }
    return names;
}

}  // namespace dbconv
