// The checks of the text-export dialog's OK, as a plain function over the four entries and the
// file system, so that they run without a window.
#pragma once

#include <functional>
#include <string>

#include "convert/program_state.h"

namespace dbconv {

struct Form5Entries {
    std::string sourceBase;
    std::string sourceTable;
    std::string outputFile;
    std::string separator;
};

struct Form5Verdict {
    enum Outcome {
        Refuse,    // `message` goes to the error box; the dialog stays open
        Declined,  // the replacement question was not answered Yes; the dialog stays open
        Accept,
    };
    Outcome outcome;
    std::string message;
    // The output file name from here on: ".txt" appended where the name had no extension, also
    // when a later check fails.
    std::string outputFile;
};

// Runs the checks for `kind` (7, 8 or 9) in their fixed order. The replacement of an existing
// output file is asked through `confirm` (true for Yes) before the separator is checked.
// Touches nothing on disk.
Form5Verdict checkForm5(ConversionKind kind, const Form5Entries& entries,
                        const std::function<bool(const std::string& question)>& confirm);

// The messages, as the user reads them.
inline constexpr const char* kMsg5AllFields = "Tous les champs doivent être saisis ";
inline constexpr const char* kMsg5NoSourceBase = "Base source inexistante";
inline constexpr const char* kMsg5WantDb = "Introduire une table DB";
inline constexpr const char* kMsg5WantDbf = "Introduire une table DBF";
inline constexpr const char* kMsg5NoSourceTable = "Table d'entrée inexistante";
inline constexpr const char* kMsg5BadOutput = "Erreur sur fichier de sortie";
inline constexpr const char* kMsg5Replace = "Le fichier de sortie existe. L'écraser ?";
inline constexpr const char* kMsg5OneCharacter = "Un seul caractère pour le séparateur ";

}  // namespace dbconv
