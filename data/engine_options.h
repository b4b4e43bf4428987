// Settings of one run that the command line can give and the window never changes. One
// instance for the process; the defaults are what the window does.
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
    // The code page of the last table opened for reading and whether it was detected from its
    // text rather than declared (or given by sourceEncoding): set by TTable::Open and
    // TQuery::Open from RecordReader::codePage() and codePageDetected(), which is all a store
    // has to provide. The command line reports a detected one at the end of its run.
    int readCodePage = 0;
    bool readCodePageDetected = false;
    // Reads what a damaged table holds instead of refusing it: the records the file has,
    // unreadable values and missing memos as nulls, each repair reported through onRepair.
    bool salvage = false;
    std::function<void(const std::string& repair)> onRepair;
};

EngineOptions& engineOptions();

}  // namespace dbconv
