// The checks of the text-import dialog's Ok, as a plain function over the four entries and the
// file system, so that they run without a window.
#pragma once

#include <string>

#include "convert/program_state.h"

namespace dbconv {

struct Form1Entries {
    std::string fileName;   // Edit_nomfich
    std::string separator;  // Edit_separ
    std::string destBase;   // Edit_basedest
    std::string destTable;  // Edit_tabledest
};

struct Form1Verdict {
    enum Outcome {
        Refuse,  // show `message` in the error box; the dialog stays open
        Ask,     // ask `message` in the confirmation box; on Yes check again with the replacement agreed
        Accept,
    };
    Outcome outcome;
    std::string message;
    // The text Edit_nomfich shows from now on: ".txt" appended to a name without extension,
    // whatever the outcome.
    std::string fileName;
};

// Runs the checks for `kind` (4, 5 or 6) in their fixed order and returns the first refusal,
// the replacement question for an existing local table (unless `replaceAgreed`, in which case
// the checks after the question run), or Accept. Touches nothing on disk.
Form1Verdict checkForm1(ConversionKind kind, const Form1Entries& entries, bool replaceAgreed = false);

// The messages of this dialog's own checks (the others are those of Form3).
inline constexpr const char* kForm1MsgBadInputFile = "Erreur sur fichier d'entrée";
inline constexpr const char* kForm1MsgNoInputFile = "Fichier d'entrée inexistant";
inline constexpr const char* kForm1MsgSeparator = "Un seul caractère pour le séparateur ";

}  // namespace dbconv
