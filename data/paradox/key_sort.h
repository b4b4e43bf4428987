// The records of a keyed table being written, sorted by key in bounded memory: up to a fixed
// budget they are held (and their keys checked for repeats) in memory; beyond it they go to
// sorted runs in an unnamed temporary file in the table's directory, merged when the table is
// finished (an external merge sort), so that the records come out in key order read in
// sequence. The temporary file has no name, so it disappears on every path, a killed process
// included.
//
// Records that come in key order (a table exported in key order, numbers counted up) are a
// sorted run as they stand: when the caller can read them back from its own file, such a
// stretch is not copied into the run file at all, and consecutive stretches in order make one
// run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "data/paradox/file.h"

namespace dbconv::paradox {

class KeySorter {
public:
    // Memory for records, whatever their number (the entries, their hash slots and the sort
    // index of one run; the merge buffers share the same amount).
    static constexpr size_t kDefaultBudget = 2u << 20;

    // Reads `count` entries added with seq `first`, `first` + 1 ... (payloads only, one after
    // the other) into `out`, from where the caller keeps them. DbError when it cannot.
    using ReadBack = std::function<void(uint64_t first, size_t count, uint8_t* out)>;

    // `directory`: where the runs go. Each entry is `payloadBytes` bytes (a record) that begin
    // with its key of `keyBytes` bytes, compared as bytes. With `readBack`, a stretch of
    // entries added in key order with consecutive seqs is read back from the caller when the
    // runs are merged instead of being written to a run.
    KeySorter(std::string directory, size_t keyBytes, size_t payloadBytes, size_t budget = kDefaultBudget,
              ReadBack readBack = {});

    // Whether a key equal to `key` is among those held in memory (all of them until the
    // first spill; later only those added since the last one).
    bool holds(const uint8_t* key) const;

    // Adds an entry (its key first). `seq` is the record's number, increasing from one call to
    // the next, or 0 for records the table held before (never refused, since a damaged table
    // may already repeat a key). DbError when a run cannot be written.
    void add(const uint8_t* payload, uint64_t seq);

    // Where the runs not made yet go from now on.
    void setDirectory(std::string directory) { m_dir = std::move(directory); }

    size_t size() const { return m_total; }
    // Whether some entries have left memory (for a run, or to be read back).
    bool spilled() const { return !m_runs.empty(); }
    // The entries the run file received, for the tests: those read back cost it nothing.
    uint64_t entriesWritten() const { return m_written; }

    using Emit = std::function<void(const uint8_t* payload)>;
    // Calls `emit` for every entry in key order, equal keys in the order they were added,
    // leaving out those whose seq is `stopAt` or more (0: none left out). Returns the lowest
    // seq of a record whose key equals that of one added before it and that holds() did not
    // see (it had gone to a run), among those emitted; 0 when there is none. May be called
    // again, for instance with the seq returned. The merge leaves a quarter of the budget to
    // the caller, for what it gathers of the entries emitted.
    uint64_t visit(uint64_t stopAt, const Emit& emit);

private:
    struct Run {
        bool readBack;    // entries read back from the caller, not from the run file
        uint64_t start;   // the run file's offset of its first entry, or the first seq
        uint64_t count;   // entries
    };
    class Merger;

    const uint8_t* entry(size_t i) const { return m_entries.get() + i * m_entryBytes; }
    uint64_t hashOf(const uint8_t* key) const;
    uint32_t tagOf(uint64_t hash) const { return uint32_t(hash >> 32) & ~((uint32_t(1) << m_indexBits) - 1); }
    bool sameKey(const uint8_t* a, const uint8_t* b) const;
    void placeSlot(uint64_t hash, size_t index);
    void buildSlots(size_t size);
    void sortMemory();
    void spill();
    // Writes the entries of m_entries at `order` as a run, or at the end of the last run
    // when they follow it in key order.
    void writeRun(const uint32_t* order, size_t count);
    // Merges `runs` into one run appended to the run file.
    Run mergeRuns(const std::vector<Run>& runs, size_t bufferBytes);

    std::string m_dir;
    size_t m_keyBytes;
    size_t m_payloadBytes;
    size_t m_entryBytes;  // payload, seq
    size_t m_maxEntries;
    size_t m_budget;
    ReadBack m_readBack;
    std::unique_ptr<uint8_t[]> m_entries;  // in memory, in the order added (untouched pages cost nothing)
    size_t m_count = 0;                    // entries in m_entries
    // The entries in memory of records the table held before (seq 0), which come first.
    size_t m_newFrom = 0;
    // Whether the entries in memory after those came in key order with consecutive seqs.
    bool m_inOrder = true;
    // Whether the keys in memory are found through m_slots: until one comes out of order,
    // they are searched in the order they came, and no slot is kept.
    bool m_hashed = false;
    // Open addressing over m_entries: index + 1 in the low m_indexBits, hash bits above; 0 free.
    std::vector<uint32_t> m_slots;
    unsigned m_indexBits = 1;
    std::vector<uint32_t> m_order;  // m_entries sorted, once visit() sorted them
    bool m_sorted = false;
    // The key that holds() looked up last and its hash, which add() then need not compute.
    mutable std::vector<uint8_t> m_probeKey;
    mutable uint64_t m_probeHash = 0;
    mutable bool m_probed = false;
    File m_runFile;
    uint64_t m_runEnd = 0;
    std::vector<Run> m_runs;
    std::vector<uint8_t> m_lastKey;  // the greatest key of the last run
    size_t m_total = 0;
    uint64_t m_written = 0;
};

}  // namespace dbconv::paradox
