// The batch copy: every record of a query into a table that it rebuilds with the query's
// fields. The records go straight from the source's reader to the destination's writer, which
// both buffer: the reader runs on a thread of its own, filling a few reused batches of records,
// while the calling thread converts and writes them (and calls OnProgress), so a copy takes
// about the time of its slower side. Both threads have ended when Execute returns or throws.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "data/engine.h"
#include "data/field.h"
#include "data/value.h"

namespace dbconv {

enum TBatchMode : uint8_t { batCopy };

class TBatchMove {
public:
    TQuery* Source = nullptr;
    TTable* Destination = nullptr;
    TBatchMode Mode = batCopy;
    // A record that would lose data stops the copy with an error. Always on: there is no
    // setting of this engine that lets a copy drop or change a value.
    bool AbortOnProblem = true;
    // A record that would break a key stops the copy (the copy creates no index, so only a
    // key of the destination store itself can refuse one).
    bool AbortOnKeyViol = true;
    // Characters are converted between the stores' code pages (each store does it at its edge).
    bool Transliterate = true;
    // 0: every record.
    int64_t RecordCount = 0;

    // Called with the number of records moved so far, every ProgressEvery records.
    std::function<void(int64_t)> OnProgress;
    int64_t ProgressEvery = 10000;

    // Called once, just before the destination is replaced: after the source was opened, its
    // fields mapped and its first record read and converted (or found to be none). The table
    // copies create their placeholder table here, so that a source failing before that point
    // leaves the earlier destination untouched.
    std::function<void()> BeforeCreate;

    // Called once the destination's fields are mapped from the source's, before its first
    // record is converted: the caller may change them and the new table's code page (the
    // local source's, else 0), answering for every value still being held exactly.
    std::function<void(std::vector<FieldDef>& fields, int& codePage)> ShapeDestination;

    // Called on the calling thread with 0 once the destination is created, then with the
    // number of records in its files each time its writer stores more of them (see
    // RecordWriter::onStored), for a reader that follows it (TTable::OpenFollowing).
    std::function<void(int64_t records)> OnStored;

    // Records moved by the last Execute (also when it failed: those stay in the destination).
    int64_t MovedCount() const { return m_moved; }

    // Takes the destination's write lock unless it is held (TTable::LockForWrite), opens the
    // source if closed, gives the destination the source's fields (mapped losslessly, names
    // adapted) and no index, creates it replacing what was there once the first record is in
    // hand, appends every record, closes both and returns the number of records moved. Throws
    // DbError: before the destination is touched when another copy writes it, the source
    // cannot be opened, a field has no lossless destination, or the first record cannot be
    // read or converted; at a later record the destination cannot hold exactly or the source
    // cannot deliver, after the records before it were stored.
    int64_t Execute();

private:
    int64_t m_moved = 0;
};

// The primary key a new table of `store` gets: the source field `asked` names (the copy's
// EngineOptions::primaryKey, for MySQL destinations only), else none, unless the store requires one
// (TableStore::primaryKeyRule): then the source's own key (`sourceKeyFields` first fields),
// and a source without one is refused, naming the setting. `sourceFields` are the source's,
// `fields` the destination's they map to, in the same order. Asks the store before anything is
// replaced; throws DbError naming `destName` and the field.
std::vector<IndexDef> primaryKeyFor(const std::string& asked, const std::vector<FieldDef>& sourceFields,
                                    const std::vector<FieldDef>& fields, int sourceKeyFields, TableStore& store,
                                    const TableRef& dest);

// Converts `in` to the Value kind of destination type `type` (see Value::Kind) without loss.
// Returns false when it cannot (an integer too large for a double, a decimal with a fraction
// for an integer field, a kind that has no exact form of that type). A null stays null.
bool convertValue(const Value& in, const FieldDef& dest, Value& out);

// The Value kind that goes with a field type.
Value::Kind kindOf(TFieldType type);

}  // namespace dbconv
