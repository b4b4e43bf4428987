// Small owners for the ODBC handles the MySQL store holds, and the reading of ODBC
// diagnostics into a DbError. Only the MySQL store includes this header (and with it sql.h).
//
// One owner per handle, held by the user in the order environment, connection, statement,
// so that members are released in reverse: statement, then connection (disconnected), then
// environment. Copying is disabled; a moved-from owner holds nothing.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <string>
#include <utility>

#include "data/error.h"

namespace dbconv::odbc {

// Every diagnostic record of `handle` as lines "SQLSTATE [native] text". ODBC puts the
// driver's own message there; a login never appears in it (the connection string, which may
// hold one, is never part of an error).
std::string diagnostics(SQLSMALLINT handleType, SQLHANDLE handle);
// The first SQLSTATE of `handle`, or "" when it has none.
std::string firstState(SQLSMALLINT handleType, SQLHANDLE handle);
// The first diagnostic text without the driver prefixes ("[ma-3.1.15][10.11...]"), for the
// error's own message; the full records go to the detail.
std::string firstMessage(SQLSMALLINT handleType, SQLHANDLE handle);

// A DbError built from the diagnostics of `handle`: the engine's message (the driver's first
// text) followed by what the store was doing, every record in the detail.
DbError error(SQLSMALLINT handleType, SQLHANDLE handle, const std::string& doing,
              DbError::Context context = {});

template <SQLSMALLINT Type>
class Handle {
public:
    Handle() = default;
    ~Handle() { reset(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    Handle(Handle&& o) noexcept : m_h(std::exchange(o.m_h, SQLHANDLE{})), m_connected(std::exchange(o.m_connected, false)) {}
    Handle& operator=(Handle&& o) noexcept {
        if (this != &o) {
            reset();
            m_h = std::exchange(o.m_h, SQLHANDLE{});
            m_connected = std::exchange(o.m_connected, false);
        }
        return *this;
    }

    // Allocates the handle under `parent` (SQL_NULL_HANDLE for an environment).
    void allocate(SQLHANDLE parent) {
        reset();
        SQLHANDLE h = SQL_NULL_HANDLE;
        const SQLRETURN rc = SQLAllocHandle(Type, parent, &h);
        if (!SQL_SUCCEEDED(rc)) {
            // The reason lies with the parent (no environment handle has one to read).
            if (parent != SQL_NULL_HANDLE)
                throw error(Type == SQL_HANDLE_STMT ? SQL_HANDLE_DBC : SQL_HANDLE_ENV, parent,
                            "allocating an ODBC handle");
            throw DbError("Cannot allocate an ODBC environment (is the ODBC driver manager installed?)");
        }
        m_h = h;
    }
    void reset() {
        if (m_h == SQL_NULL_HANDLE) return;
        if constexpr (Type == SQL_HANDLE_DBC) {
            if (m_connected) {
                // A transaction still open here was not finished on purpose: undo it rather
                // than let the driver decide.
                SQLEndTran(SQL_HANDLE_DBC, m_h, SQL_ROLLBACK);
                SQLDisconnect(m_h);
            }
        }
        if constexpr (Type == SQL_HANDLE_STMT) SQLFreeStmt(m_h, SQL_CLOSE);
        SQLFreeHandle(Type, m_h);
        m_h = SQL_NULL_HANDLE;
        m_connected = false;
    }
    SQLHANDLE get() const { return m_h; }
    explicit operator bool() const { return m_h != SQL_NULL_HANDLE; }
    // Connection handles only: whether SQLDisconnect is owed.
    void setConnected(bool connected) { m_connected = connected; }

private:
    SQLHANDLE m_h = SQL_NULL_HANDLE;
    bool m_connected = false;
};

using Env = Handle<SQL_HANDLE_ENV>;
using Dbc = Handle<SQL_HANDLE_DBC>;
using Stmt = Handle<SQL_HANDLE_STMT>;

}  // namespace dbconv::odbc
