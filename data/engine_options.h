// Settings of one run that the command line can give and the window never changes. One
// instance for the process; the defaults are what the window does.
#pragma once

#include <functional>
#include <string>

namespace dbconv {

struct EngineOptions {
    // Overrides the code page of a source local table, declared or detected (an iconv name or
    // a code-page number); empty: the table's own.
    std::string sourceEncoding;
    // The code page of a new local table (refused by name when the format cannot declare it);
    // empty: the source's where the format can declare it, else Windows-1252.
    std::string destEncoding;
    // Reads what a damaged table holds instead of refusing it: the records the file has,
    // unreadable values and missing memos as nulls, each repair reported through onRepair.
    bool salvage = false;
    std::function<void(const std::string& repair)> onRepair;
};

EngineOptions& engineOptions();

}  // namespace dbconv
