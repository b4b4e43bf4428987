/*
 * Decides whether a text import can go ahead, by a chain of early returns in which the first
 * failing check supplies the message. The input name is completed near the start, and the verdicts
 * after that carry the completed name, refusals included. A caller that gets Ask repeats the call
 * with replaceAgreed true, which walks the whole chain again and gets past the question.
 */
#include "dialogs/form1_checks.h"

#include "convert/text_import.h"
#include "data/codepage.h"
#include "data/names.h"
#include "dialogs/form3_checks.h"
#include "dialogs/path_checks.h"

namespace dbconv {

namespace {

Form1Verdict refuse(const char* message, const std::string& fileName) {
    return {Form1Verdict::Refuse, message, fileName};
}

}  // namespace

Form1Verdict checkForm1(ConversionKind kind, const Form1Entries& e, bool replaceAgreed) {
    std::string fileName = e.fileName;
    if (e.destBase.empty() || e.destTable.empty() || e.fileName.empty() || e.separator.empty())
        return refuse(kMsgAllFields, fileName);

    const std::string ext = upperExtensionOf(fileName);
    // "clients" becomes "clients.txt" and "clients.csv" is refused; "clients.TXT" passes
    // unchanged, because the comparison uses the upper-case extension.
    if (extensionOf(fileName).empty())
        fileName += ".txt";
    else if (ext != ".TXT")
        return refuse(kForm1MsgBadInputFile, fileName);

    if (!isFile(textFilePath(fileName))) return refuse(kForm1MsgNoInputFile, fileName);

    const bool local = kind == TxtToDbf || kind == TxtToDb;
    const std::string destBase = expandHome(e.destBase);
    if (local && !isDirectory(destBase)) return refuse(kMsgNoDestBase, fileName);

    if (kind == TxtToMysql && !extensionOf(e.destTable).empty()) return refuse(kMsgDestNoExt, fileName);

    if (local) {
        const bool dbase = kind == TxtToDbf;
        // A bare table name is accepted; for TxtToDbf, "stock.db" gives .DB, which is not .DBF,
        // and is refused.
        const std::string tableExt = upperExtensionOf(e.destTable);
        if (!tableExt.empty() && tableExt != (dbase ? ".DBF" : ".DB"))
            return refuse(dbase ? kMsgWantDbf : kMsgWantDb, fileName);
        const std::string file = resolveFileCase(destBase, localFileName(e.destTable, dbase ? ".dbf" : ".db"));
        if (!replaceAgreed && isFile(localTablePath(destBase, file))) return {Form1Verdict::Ask, kMsgReplace, fileName};
    }

    // One character, not one byte: "é" or "§" is a separator as well as ";".
    if (utf8Length(e.separator) != 1) return refuse(kForm1MsgSeparator, fileName);
    return {Form1Verdict::Accept, {}, fileName};
}

}  // namespace dbconv
