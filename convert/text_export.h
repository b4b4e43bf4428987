// The three text exports (DbToTxt, DbfToTxt, MysqlToTxt) as plain functions over their four
// parameters, so that the main window and the command line run the same code.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "convert/field_text.h"
#include "convert/program_state.h"
#include "convert/table_copy.h"
#include "data/engine.h"

namespace dbconv {

struct TextExportRequest {
    std::string sourceBase;   // a directory, or the alias
    std::string sourceTable;  // as typed: with or without extension (the MySQL name for value 9)
    std::string outputFile;   // with its extension
    std::string separator;    // one character (UTF-8)
};

// What the main window owns and the exports use: the shared query (value 9), the reader of
// every export, and the table objects the conversions create.
struct TextExportObjects {
    TQuery& Query1;
    TTable& Table_dbf_entree;
    std::vector<std::unique_ptr<TTable>>& tables;
};

struct TextExportOptions {
    // The encoding of the file (an iconv name).
    std::string encoding = "WINDOWS-1252";
    // The regional settings the text follows; null: the system's.
    const TextLocale* locale = nullptr;
    // The settings of the run for the table read (the command line's --salvage ...).
    EngineOptions engine;
};

// Runs export `kind` (7, 8 or 9) and returns the count the window shows: the records written
// (7, 8) or the records the batch copy moved into the temporary table (9). The output file is
// created or emptied only once the table it is written from is open. On failure it holds the
// lines of the records before the one that failed. Throws DbError.
int64_t runTextExport(ConversionKind kind, const TextExportRequest& request, TextExportObjects& objects,
                      const ProgressFn& progress = {}, const TextExportOptions& options = {});

}  // namespace dbconv
