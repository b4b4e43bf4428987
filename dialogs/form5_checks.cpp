#include "dialogs/form5_checks.h"

#include "data/codepage.h"
#include "data/names.h"
#include "dialogs/path_checks.h"

namespace dbconv {

Form5Verdict checkForm5(ConversionKind kind, const Form5Entries& e,
                        const std::function<bool(const std::string& question)>& confirm) {
    Form5Verdict v{Form5Verdict::Refuse, {}, e.outputFile};
    auto refuse = [&](const char* message) {
        v.outcome = Form5Verdict::Refuse;
        v.message = message;
        return v;
    };

    // A field of blanks is not empty.
    if (e.sourceBase.empty() || e.sourceTable.empty() || e.outputFile.empty() || e.separator.empty())
        return refuse(kMsg5AllFields);

    // The local table, as the export will open it.
    if (kind == DbToTxt || kind == DbfToTxt) {
        const bool dbase = kind == DbfToTxt;
        const std::string base = expandHome(e.sourceBase);
        if (!isDirectory(base)) return refuse(kMsg5NoSourceBase);
        const std::string ext = upperExtensionOf(e.sourceTable);
        if (!ext.empty() && ext != (dbase ? ".DBF" : ".DB")) return refuse(dbase ? kMsg5WantDbf : kMsg5WantDb);
        const std::string file = resolveFileCase(base, localFileName(e.sourceTable, dbase ? ".dbf" : ".db"));
        if (!isFile(localTablePath(base, file))) return refuse(kMsg5NoSourceTable);
    }

    // The output file: ".txt" added, kept whatever follows.
    const std::string ext = upperExtensionOf(e.outputFile);
    if (ext.empty())
        v.outputFile = e.outputFile + ".txt";
    else if (ext != ".TXT")
        return refuse(kMsg5BadOutput);

    // The question comes before the separator check.
    if (isFile(expandHome(v.outputFile)) && !confirm(kMsg5Replace)) {
        v.outcome = Form5Verdict::Declined;
        return v;
    }

    // One character, whatever it is (a blank too).
    if (utf8Length(e.separator) != 1) return refuse(kMsg5OneCharacter);

    v.outcome = Form5Verdict::Accept;
    return v;
}

}  // namespace dbconv
