// The naming rules shared by the dialogs and the conversions: a name's extension, the local
// file name of a table and its path, the store a table name selects.
#pragma once

#include <string>
#include <string_view>

namespace dbconv {

// The alias of the MySQL data source, the one non-directory database name.
inline constexpr std::string_view kMysqlAlias = "odbc_mysql";

// The text from the last "." to the end, provided no separator ("\", "/" or ":") follows
// that "."; otherwise empty. So "clients.dbf" -> ".dbf", "a." -> ".", "old.data\clients" -> "".
std::string extensionOf(std::string_view name);

// extensionOf(name) upper-cased in the letters a to z only.
std::string upperExtensionOf(std::string_view name);

// The typed table name, followed by `defaultExtension` (".dbf" or ".db") when it has none.
std::string localFileName(std::string_view tableName, std::string_view defaultExtension);

// A table file: the directory, the platform's separator and the file name. A directory that
// already ends in a separator gets no second one.
std::string localTablePath(std::string_view directory, std::string_view fileName);

// The file name as it stands in `directory`: `fileName` itself when that file exists, else
// the one entry whose name differs from it only in the case of the letters A-Z (legacy tables
// are often CUSTOMER.DB while the user types customer), else `fileName` unchanged. A name with
// directory parts is matched in its last part only.
std::string resolveFileCase(std::string_view directory, std::string_view fileName);

enum class StoreKind { Dbase, Paradox, Mysql, Unknown };

// Which store holds table `tableName` in `database`: the alias selects MySQL; otherwise the
// extension (".DBF" dBASE, ".DB" Paradox, any case) decides.
StoreKind storeKindFor(std::string_view database, std::string_view tableName);

// A directory or file typed by the user, with a leading "~" or "~/" meaning the home
// directory, as a shell reads it ("~user" and a "~" elsewhere stay as typed).
std::string expandHome(std::string_view typed);

// "c:\sql_db" of the Windows original: ~/sql_db here. Never created by the program.
std::string fixedTempDirectory();

}  // namespace dbconv
