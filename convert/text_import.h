// The three text imports (TxtToMysql, TxtToDbf, TxtToDb): every line of a delimited text file
// becomes one record of a new table whose fields are all text. The window and the command line
// run the same steps: open the file and read its first line (which gives the default field
// widths), take the field names and widths, then build the table and fill it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "convert/line_splitter.h"
#include "convert/program_state.h"
#include "convert/table_copy.h"
#include "convert/text_file.h"

namespace dbconv {

struct TextImportRequest {
    std::string fileName;   // as typed, with its extension (".txt" added by the dialog)
    std::string separator;  // one character, UTF-8
    std::string destBase;   // a directory, or the alias for TxtToMysql
    std::string destTable;  // as typed
    // The settings of the run (the command line's --dest-encoding ...).
    EngineOptions options;
};

// One field as the field-definition grid gives it: the name and the width as texts.
struct TextFieldEntry {
    std::string name;
    std::string width;
};

// The text file the import reads: the typed name with "~" expanded, or the entry differing from
// it only in the case of its letters when only that one exists.
std::string textFilePath(const std::string& typedName);

// A width as typed: an optional sign and decimal digits, blanks before them allowed. Throws
// DbError "'TEXT' is not a valid integer value" for anything else (an empty text included).
int widthOfText(const std::string& text);

// One run. The file is open from readFirstLine() until run() ends or close(); destroying the
// object closes it on every path.
class TextImport {
public:
    TextImport(ConversionKind kind, TextImportRequest request, std::string encoding = std::string(kDefaultTextEncoding));
    ~TextImport();

    // Opens the text file and reads its first line. Returns the lengths in characters of its
    // values (none for an empty line or an empty file), the default widths of the fields.
    // Throws the text-file error, or refuses a first line of more than 20 values.
    std::vector<int> readFirstLine();

    // Builds the table from `fields` (one per field in order; the first is the key of kind 6),
    // stores the first line and every line after it, and closes the file and the table. For
    // TxtToMysql the temporary table "Temp.dbf" in the work directory is then moved into the
    // MySQL table by the batch copy of the table copies. Returns the count the window shows:
    // the lines read, or for TxtToMysql the records the batch copy moved.
    int64_t run(const std::vector<TextFieldEntry>& fields, EngineObjects& objects, const ProgressFn& progress = {});

    // Closes the text file (after a cancelled field definition).
    void close();

    // After run(), also a failed one: how many values were cut to their field's width, per
    // field in table order.
    const std::vector<int64_t>& cutCounts() const { return m_cut; }
    // The field names as defined (for reporting the cuts).
    const std::vector<std::string>& fieldNames() const { return m_names; }

private:
    // Reads and splits the next line into m_fields / m_count; false at the end of the file.
    bool nextLine();

    ConversionKind m_kind;
    TextImportRequest m_request;
    TextEncoding m_encoding;
    std::string m_path;
    TextLineReader m_reader;
    std::string m_bytes;
    std::string m_text;
    LineFields m_fields;
    int m_count = 0;
    bool m_haveFirst = false;  // the file had a first line (an empty file has none)
    std::vector<int64_t> m_cut;
    std::vector<std::string> m_names;
};

}  // namespace dbconv
