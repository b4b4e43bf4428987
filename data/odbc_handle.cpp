/*
 * Reads the diagnostic records of an ODBC handle and turns them into text or a DbError. All four
 * public functions go through records(), which copies the records out in driver order, so the
 * first one supplies the state and the headline message. Call them right after the failing call,
 * because the next ODBC call on the same handle discards its diagnostics.
 */
#include "data/odbc_handle.h"

#include <vector>

namespace dbconv::odbc {

namespace {

struct Record {
    std::string state;
    SQLINTEGER native = 0;
    std::string text;
};

std::vector<Record> records(SQLSMALLINT handleType, SQLHANDLE handle) {
    std::vector<Record> out;
    if (handle == SQL_NULL_HANDLE) return out;
    // ODBC numbers records from 1; the bound stops the loop at 63 records even if SQL_NO_DATA
    // never comes.
    for (SQLSMALLINT i = 1; i < 64; ++i) {
        SQLCHAR state[6] = {};
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        std::vector<SQLCHAR> text(1024);
        SQLRETURN rc = SQLGetDiagRec(handleType, handle, i, state, &native, text.data(),
                                     static_cast<SQLSMALLINT>(text.size()), &length);
        if (rc == SQL_NO_DATA || !SQL_SUCCEEDED(rc)) break;
        // The length excludes the terminating null, so a 1024-character message does not fit in
        // 1024 bytes. Reading a record does not consume it, so the same number is asked for again
        // with room for 1025.
        if (length >= static_cast<SQLSMALLINT>(text.size())) {
            text.resize(static_cast<size_t>(length) + 1);
            rc = SQLGetDiagRec(handleType, handle, i, state, &native, text.data(),
                               static_cast<SQLSMALLINT>(text.size()), &length);
            if (!SQL_SUCCEEDED(rc)) break;
        }
        out.push_back({reinterpret_cast<const char*>(state), native,
                       std::string(reinterpret_cast<const char*>(text.data()),
                                   std::min<size_t>(static_cast<size_t>(length), text.size() - 1))});
    }
    return out;
}

// "[unixODBC][Driver Manager]Data source ..." or "[ma-3.1.15][10.11.19-MariaDB]Table ...":
// the message without the bracketed origin prefixes.
std::string withoutPrefixes(const std::string& text) {
    size_t pos = 0;
    while (pos < text.size() && text[pos] == '[') {
        const size_t close = text.find(']', pos);
        if (close == std::string::npos) break;
        pos = close + 1;
    }
    // Text made up only of bracketed parts is returned whole rather than as an empty message.
    return pos < text.size() ? text.substr(pos) : text;
}

}  // namespace

std::string diagnostics(SQLSMALLINT handleType, SQLHANDLE handle) {
    std::string out;
    for (const Record& r : records(handleType, handle)) {
        if (!out.empty()) out += '\n';
        out += r.state + " [" + std::to_string(r.native) + "] " + r.text;
    }
    return out;
}

std::string firstState(SQLSMALLINT handleType, SQLHANDLE handle) {
    const auto all = records(handleType, handle);
    return all.empty() ? std::string() : all.front().state;
}

std::string firstMessage(SQLSMALLINT handleType, SQLHANDLE handle) {
    const auto all = records(handleType, handle);
    return all.empty() ? std::string() : withoutPrefixes(all.front().text);
}

// Builds the error and returns it; throwing is left to the caller. The message holds the first
// record without its prefixes, while the detail keeps every record in full.
DbError error(SQLSMALLINT handleType, SQLHANDLE handle, const std::string& doing,
              DbError::Context context) {
    const auto all = records(handleType, handle);
    std::string message = all.empty() ? "ODBC call failed without a diagnostic" : withoutPrefixes(all.front().text);
    if (!doing.empty()) message += " (" + doing + ")";
    std::string detail;
    for (const Record& r : all) {
        if (!detail.empty()) detail += '\n';
        detail += r.state + " [" + std::to_string(r.native) + "] " + r.text;
    }
    // Detail already supplied by the caller stays first, with the ODBC records below it.
    if (context.detail.empty()) context.detail = std::move(detail);
    else if (!detail.empty()) context.detail += "\n" + detail;
    return DbError(std::move(message), std::move(context));
}

}  // namespace dbconv::odbc
