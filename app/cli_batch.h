// dbconv-cli's runs of many tables: the copies (or dry runs) of a list of tables, several at
// once, with their progress on a terminal and a report of one line per table at the end.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "data/engine_options.h"
#include "data/table_store.h"

namespace dbconv {

struct BatchJob {
    std::string sourceLabel;  // as the report names the source ("clients.dbf", "odbc_mysql:clients")
    std::string destLabel;    // and the destination
    TableRef source;
    TableRef dest;
    // How long the copy should take, in any unit (a local source's bytes): the largest start
    // first, so that the last table to finish is not a large one started late. 0: unknown.
    int64_t weight = 0;
};

struct BatchSettings {
    int jobs = 1;               // tables at once
    bool yes = false;           // replace existing local tables
    bool dryRun = false;
    bool verify = false;
    bool stopOnError = false;   // start no table after one failed
    EngineOptions engine;       // for every table; onRepair receives each table's repairs
};

// Runs every job and writes the report; returns the exit status (0: every table succeeded).
int runBatch(const std::vector<BatchJob>& jobs, const BatchSettings& settings);

}  // namespace dbconv
