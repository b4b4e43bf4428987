// The records of a keyed table being written, sorted by key in bounded memory: up to a fixed
// budget they are held (and their keys checked for repeats) in memory; beyond it they go to
// sorted runs in an unnamed temporary file in the table's directory, merged when the table is
// finished (an external merge sort), so that the records come out in key order read in
// sequence. The temporary file has no name, so it disappears on every path, a killed process
// included.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "data/paradox/file.h"

namespace dbconv::paradox {

class KeySorter {
public:
    // Memory for records, whatever their number (the entries, their hash slots and the sort
    // index of one run; the merge buffers share the same amount).
    static constexpr size_t kDefaultBudget = 2u << 20;

    // `directory`: where the runs go. Each entry is `payloadBytes` bytes (a record) that begin
    // with its key of `keyBytes` bytes, compared as bytes.
    KeySorter(std::string directory, size_t keyBytes, size_t payloadBytes, size_t budget = kDefaultBudget);

    // Whether a key equal to `key` is among those held in memory (all of them until the
    // first spill; later only those added since the last one).
    bool holds(const uint8_t* key) const;

    // Adds an entry (its key first). `seq` is the record's number, increasing from one call to
    // the next, or 0 for records the table held before (never refused, since a damaged table
    // may already repeat a key). DbError when a run cannot be written.
    void add(const uint8_t* payload, uint64_t seq);

    size_t size() const { return m_total; }
    bool spilled() const { return !m_runs.empty(); }

    using Emit = std::function<void(const uint8_t* payload)>;
    // Calls `emit` for every entry in key order, equal keys in the order they were added,
    // leaving out those whose seq is `stopAt` or more (0: none left out). Returns the lowest
    // seq of a record whose key equals that of one added before it and that holds() did not
    // see (it had gone to a run), among those emitted; 0 when there is none. May be called
    // again, for instance with the seq returned.
    uint64_t visit(uint64_t stopAt, const Emit& emit);

private:
    struct Run {
        uint64_t offset;  // in the run file
        uint64_t count;   // entries
    };
    const uint8_t* entry(size_t i) const { return m_entries.data() + i * m_entryBytes; }
    uint64_t hashOf(const uint8_t* key) const;
    void growSlots();
    void sortMemory();
    void spill();
    // Merges `runs` into one run appended to the run file.
    Run mergeRuns(const std::vector<Run>& runs);
    // Merges `runs` calling `sink(entry)` in order.
    void merge(const std::vector<Run>& runs, size_t bufferBytes, const std::function<void(const uint8_t*)>& sink);

    std::string m_dir;
    size_t m_keyBytes;
    size_t m_payloadBytes;
    size_t m_entryBytes;  // payload, seq
    size_t m_maxEntries;
    size_t m_budget;
    std::vector<uint8_t> m_entries;  // in memory, in the order added
    size_t m_count = 0;              // entries in m_entries
    std::vector<uint32_t> m_slots;   // open addressing over m_entries: index + 1, 0 free
    std::vector<uint32_t> m_order;   // m_entries sorted, once visit() sorted them
    bool m_sorted = false;
    File m_runFile;
    uint64_t m_runEnd = 0;
    std::vector<Run> m_runs;
    size_t m_total = 0;
};

}  // namespace dbconv::paradox
