// Table copies between any two tables of the stores, a store and itself included, for runs
// that copy many tables at once: each copy holds its own query, table and settings and touches
// none of the window's program-wide state, so that several run side by side in one process.
// Beside the copy itself, a dry run that does everything a copy does but write, and a
// verification that reads a copy back through its store.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "convert/table_copy.h"
#include "data/engine.h"
#include "data/error.h"

namespace dbconv {

// What reading a source found, for the report of a run.
struct SourceFindings {
    int codePage = 0;
    bool codePageDetected = false;
};

// Whether `dest` names the table `source` itself: the same local file however it is spelt
// (links, "..", letter case resolved by the caller), or the same MySQL table of one data source.
bool sameTable(const TableRef& source, const TableRef& dest);

// Copies every record of `source` into a new table `dest` as the window's copies do: `dest`
// is locked for the run (a second copy into it fails at once) and replaced only once the
// source's first record has been read and converted. Refused before anything when `dest` is
// `source` itself. Returns the records moved; throws DbError, the records the destination
// kept then in `moved` when given.
int64_t copyTable(const TableRef& source, const TableRef& dest, const EngineOptions& options,
                  const ProgressFn& progress = {}, SourceFindings* found = nullptr, int64_t* moved = nullptr);

// What a copy would do.
struct DryRun {
    int64_t records = 0;              // read and converted without a fault
    std::vector<FieldDef> fields;     // the destination's fields as the copy would create them
    SourceFindings found;
    std::optional<DbError> failure;   // what would stop the copy, naming the destination
};

// Opens `source`, maps its fields for the store of `dest`, reads every record and converts
// every value as the copy would, creating and locking nothing where `dest` is. For a local
// destination the records go through the real writer into a scratch table in a private
// temporary directory, removed at the end, so that every check of the store is made; for
// MySQL each value is converted as the client side of the copy converts it, the server's own
// checks left undone.
DryRun dryRunCopy(const TableRef& source, const TableRef& dest, const EngineOptions& options,
                  const ProgressFn& progress = {});

// Reads `dest` back through its own store beside `source` and compares every value of every
// record, through the exact conversions of the type mapping. Returns nothing when they agree,
// else the first difference (French, naming the record and the field). Throws DbError when
// either table cannot be read.
std::optional<std::string> verifyCopy(const TableRef& source, const TableRef& dest, const EngineOptions& options,
                                      const ProgressFn& progress = {});

}  // namespace dbconv
