// The checks of the table-to-table dialog's Ok, as a plain function over the four entries and
// the file system, so that they run without a window.
#pragma once

#include <string>

#include "convert/program_state.h"

namespace dbconv {

struct Form3Entries {
    std::string sourceBase;
    std::string sourceTable;
    std::string destBase;
    std::string destTable;
};

struct Form3Verdict {
    enum Outcome {
        Refuse,  // show `message` in the error box; the dialog stays open
        Ask,     // ask `message` in the confirmation box; accept only on Yes
        Accept,
    };
    Outcome outcome;
    std::string message;
};

// Runs the checks for `kind` (0, 1, 2, 3, 10 or 11) in their fixed order and returns the first
// refusal, the replacement question when an existing local destination would be replaced, or
// Accept. Touches nothing on disk.
Form3Verdict checkForm3(ConversionKind kind, const Form3Entries& entries);

// The messages, as the user reads them.
inline constexpr const char* kMsgAllFields = "Tous les champs doivent être saisis ";
inline constexpr const char* kMsgNoSourceBase = "Base source inexistante";
inline constexpr const char* kMsgWantDbf = "Introduire une table DBF";
inline constexpr const char* kMsgWantDb = "Introduire une table DB";
inline constexpr const char* kMsgNoSourceTable = "Table d'entrée inexistante";
inline constexpr const char* kMsgSourceNoExt = "Introduire un nom de table sans extension";
inline constexpr const char* kMsgNoDestBase = "Base destination inexistante";
inline constexpr const char* kMsgDestNoExt = "Introduire le nom de la table de sortie SANS extension";
inline constexpr const char* kMsgReplace = "La table de sortie existe. L'écraser ?";

}  // namespace dbconv
