// The settings of one copy that the command line can give and the window never changes. Each
// copy holds its own (TTable::Options, TQuery::Options), and a store receives them when a table
// is opened or created, so that copies running side by side in one process never see each
// other's. The defaults are what the window does.
#pragma once

#include <functional>
#include <string>

namespace dbconv {

struct EngineOptions {
    // Overrides the code page of a source local table, declared or detected (an iconv name or
    // a code-page number: read it with codePageOfName of data/codepage.h; the command line
    // gives the number); empty: the table's own.
    std::string sourceEncoding;
    // The code page of a new local table (refused by name when the format cannot declare it);
    // empty: the source's where the format can declare it, else Windows-1252. Same forms.
    std::string destEncoding;
    // Reads what a damaged table holds instead of refusing it: the records the file has,
    // unreadable values and missing memos as nulls, each repair reported through onRepair
    // (and counted by RecordReader::repairs()).
    bool salvage = false;
    // The field a new MySQL table takes as its primary key (a name of the source, compared
    // without case); empty: none, unless the server requires one and the source has a key.
    std::string primaryKey;
    // Called once per repair, possibly from the thread that reads the source.
    std::function<void(const std::string& repair)> onRepair;
};

}  // namespace dbconv
