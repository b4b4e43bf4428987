/*
 * Decides whether a table-to-table conversion can start, from its kind, the four entries and what
 * is on disk. Small predicates split the kind into the nature of each end, so one pass serves the
 * six combinations: source first, then destination, returning at the first failure. After the
 * empty-field check, a MySQL end only has to have a table name without extension, while a local
 * end needs an existing directory and a matching extension.
 */
#include "dialogs/form3_checks.h"

#include "data/names.h"
#include "dialogs/path_checks.h"

namespace dbconv {

namespace {

bool localSource(ConversionKind k) { return k == DbfToMysql || k == DbToMysql || k == DbfToDb || k == DbToDbf; }
// False means a DB source only where localSource holds; for the MySQL sources it says nothing.
bool dbaseSource(ConversionKind k) { return k == DbfToMysql || k == DbfToDb; }
bool mysqlSource(ConversionKind k) { return k == MysqlToDbf || k == MysqlToDb; }
bool mysqlDest(ConversionKind k) { return k == DbfToMysql || k == DbToMysql; }
bool dbaseDest(ConversionKind k) { return k == MysqlToDbf || k == DbToDbf; }

const char* tableKindMessage(bool dbase) { return dbase ? kMsgWantDbf : kMsgWantDb; }
const char* defaultExtension(bool dbase) { return dbase ? ".dbf" : ".db"; }
const char* wantedExtension(bool dbase) { return dbase ? ".DBF" : ".DB"; }

Form3Verdict refuse(const char* message) { return {Form3Verdict::Refuse, message}; }

}  // namespace

Form3Verdict checkForm3(ConversionKind kind, const Form3Entries& typed) {
    if (typed.sourceTable.empty() || typed.sourceBase.empty() || typed.destTable.empty() || typed.destBase.empty())
        return refuse(kMsgAllFields);
    // The directories as the conversion will read them: "~/..." is the home directory.
    Form3Entries e = typed;
    e.sourceBase = expandHome(typed.sourceBase);
    e.destBase = expandHome(typed.destBase);

    if (localSource(kind)) {
        const bool dbase = dbaseSource(kind);
        if (!isDirectory(e.sourceBase)) return refuse(kMsgNoSourceBase);
        const std::string ext = upperExtensionOf(e.sourceTable);
        if (!ext.empty() && ext != wantedExtension(dbase)) return refuse(tableKindMessage(dbase));
        // Both an absent and a matching extension get this far, so localFileName is handed the
        // default one.
        const std::string file = resolveFileCase(e.sourceBase, localFileName(e.sourceTable, defaultExtension(dbase)));
        if (!isFile(localTablePath(e.sourceBase, file)))
            return refuse(kMsgNoSourceTable);
    }
    if (mysqlSource(kind) && !extensionOf(e.sourceTable).empty()) return refuse(kMsgSourceNoExt);

    if (mysqlDest(kind)) {
        // No question for an existing MySQL table: the conversion replaces it.
        if (!extensionOf(e.destTable).empty()) return refuse(kMsgDestNoExt);
        return {Form3Verdict::Accept, {}};
    }

    // From here on the destination is local, and false means DB. With DbToDbf, "stock.db" has .DB
    // where .DBF is wanted, so kMsgWantDbf is returned.
    const bool dbase = dbaseDest(kind);
    if (!isDirectory(e.destBase)) return refuse(kMsgNoDestBase);
    const std::string ext = upperExtensionOf(e.destTable);
    if (!ext.empty() && ext != wantedExtension(dbase)) return refuse(tableKindMessage(dbase));
    const std::string file = resolveFileCase(e.destBase, localFileName(e.destTable, defaultExtension(dbase)));
    if (isFile(localTablePath(e.destBase, file)))
        return {Form3Verdict::Ask, kMsgReplace};
    return {Form3Verdict::Accept, {}};
}

}  // namespace dbconv
