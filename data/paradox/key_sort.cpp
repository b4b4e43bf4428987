#include "data/paradox/key_sort.h"

#include <algorithm>
#include <cstring>

#include "data/byte_order.h"
#include "data/error.h"

namespace dbconv::paradox {

namespace {

// The least a run being merged is read in at once: below it, the reads cost more than the
// second pass they save.
constexpr size_t kMinMergeBuffer = 4 * 1024;
constexpr size_t kMinEntries = 16;  // a run of records of 32 KB still fits about the budget
constexpr size_t kMaxEntries = (size_t(1) << 24) - 1;  // leaves a hash slot 8 bits of the hash
constexpr size_t kRunWrite = 256 * 1024;  // sorted entries gathered for one write of a run

// Keys compared as bytes, eight at a time as big-endian words (a call of memcmp per comparison
// costs more than the comparison of a short key itself).
inline int compareKeys(const uint8_t* a, const uint8_t* b, size_t n) {
    size_t k = 0;
    for (; k + 8 <= n; k += 8) {
        const uint64_t x = be64(a + k), y = be64(b + k);
        if (x != y) return x < y ? -1 : 1;
    }
    for (; k < n; ++k)
        if (a[k] != b[k]) return a[k] < b[k] ? -1 : 1;
    return 0;
}

// The first eight bytes of a key (fewer, then zeros) as a number in the keys' order.
inline uint64_t prefixOf(const uint8_t* key, size_t n) {
    if (n >= 8) return be64(key);
    uint64_t v = 0;
    for (size_t k = 0; k < 8; ++k) v = v << 8 | (k < n ? key[k] : 0);
    return v;
}

inline uint64_t seqOf(const uint8_t* e, size_t payloadBytes) {
    uint64_t v;
    std::memcpy(&v, e + payloadBytes, 8);
    return v;
}

}  // namespace

// A k-way merge of runs, each read in pieces into its share of one buffer, in key order, equal
// keys by seq (0, the records the table held before, first) and then by run.
class KeySorter::Merger {
public:
    Merger(KeySorter& sorter, const std::vector<Run>& runs, size_t bufferBytes) : m_s(sorter) {
        const size_t share = bufferBytes / std::max<size_t>(1, runs.size());
        size_t total = 0;
        m_cursors.resize(runs.size());
        for (size_t r = 0; r < runs.size(); ++r) {
            Cursor& c = m_cursors[r];
            c.run = runs[r];
            c.stride = runs[r].readBack ? m_s.m_payloadBytes : m_s.m_entryBytes;
            c.capacity = size_t(std::min<uint64_t>(runs[r].count, std::max<size_t>(1, share / c.stride)));
            c.next = runs[r].start;
            c.left = runs[r].count;
            total += c.capacity * c.stride;
        }
        m_buffer.reset(new uint8_t[std::max<size_t>(1, total)]);
        uint8_t* at = m_buffer.get();
        for (Cursor& c : m_cursors) {
            c.buf = at;
            at += c.capacity * c.stride;
        }
    }

    // Calls sink(payload, seq) for every entry, in order.
    template <typename Sink>
    void run(Sink&& sink) {
        m_heap.clear();
        for (uint32_t r = 0; r < m_cursors.size(); ++r) {
            Cursor& c = m_cursors[r];
            if (!c.left) continue;
            refill(c);
            m_heap.push_back(head(r));
        }
        for (size_t i = m_heap.size() / 2; i-- > 0;) siftDown(i);
        while (!m_heap.empty()) {
            const Head top = m_heap[0];
            Cursor& c = m_cursors[top.cursor];
            sink(top.key, top.seq);
            if (++c.pos == c.have) {
                if (!c.left) {
                    m_heap[0] = m_heap.back();
                    m_heap.pop_back();
                    if (!m_heap.empty()) siftDown(0);
                    continue;
                }
                refill(c);
            }
            m_heap[0] = head(top.cursor);
            siftDown(0);
        }
    }

private:
    struct Cursor {
        Run run;
        size_t stride = 0;    // bytes of an entry in the buffer
        size_t capacity = 0;  // entries the buffer holds
        uint8_t* buf = nullptr;
        uint64_t next = 0;  // where the next piece starts: an offset, or a seq (read back)
        uint64_t left = 0;  // entries not yet read
        uint64_t firstSeq = 0;  // read back: the seq of the buffer's first entry
        size_t pos = 0, have = 0;
    };
    struct Head {
        uint64_t prefix;
        uint64_t seq;
        const uint8_t* key;
        uint32_t cursor;
    };

    void refill(Cursor& c) {
        const size_t n = size_t(std::min<uint64_t>(c.left, c.capacity));
        if (c.run.readBack) {
            m_s.m_readBack(c.next, n, c.buf);
            c.firstSeq = c.next;
            c.next += n;
        } else {
            m_s.m_runFile.readAt(c.next, c.buf, n * c.stride);
            c.next += n * c.stride;
        }
        c.left -= n;
        c.pos = 0;
        c.have = n;
    }

    Head head(uint32_t r) const {
        const Cursor& c = m_cursors[r];
        const uint8_t* e = c.buf + c.pos * c.stride;
        return {prefixOf(e, m_s.m_keyBytes), c.run.readBack ? c.firstSeq + c.pos : seqOf(e, m_s.m_payloadBytes), e, r};
    }

    bool less(const Head& a, const Head& b) const {
        if (a.prefix != b.prefix) return a.prefix < b.prefix;
        if (m_s.m_keyBytes > 8) {
            const int c = compareKeys(a.key + 8, b.key + 8, m_s.m_keyBytes - 8);
            if (c) return c < 0;
        }
        if (a.seq != b.seq) return a.seq < b.seq;
        return a.cursor < b.cursor;
    }

    void siftDown(size_t i) {
        const size_t n = m_heap.size();
        const Head moving = m_heap[i];
        for (;;) {
            size_t child = 2 * i + 1;
            if (child >= n) break;
            if (child + 1 < n && less(m_heap[child + 1], m_heap[child])) ++child;
            if (!less(m_heap[child], moving)) break;
            m_heap[i] = m_heap[child];
            i = child;
        }
        m_heap[i] = moving;
    }

    KeySorter& m_s;
    std::vector<Cursor> m_cursors;
    std::unique_ptr<uint8_t[]> m_buffer;
    std::vector<Head> m_heap;
};

KeySorter::KeySorter(std::string directory, size_t keyBytes, size_t payloadBytes, size_t budget, ReadBack readBack)
    : m_dir(std::move(directory)),
      m_keyBytes(keyBytes),
      m_payloadBytes(std::max(payloadBytes, keyBytes)),
      m_entryBytes(m_payloadBytes + 8),
      m_budget(budget),
      m_readBack(std::move(readBack)),
      m_probeKey(keyBytes) {
    // Each entry held costs its bytes, two hash slots (kept at most half full) and its place
    // in the sort index.
    m_maxEntries = std::clamp<size_t>(budget / (m_entryBytes + 3 * sizeof(uint32_t)), kMinEntries, kMaxEntries);
    // A slot holds an entry's index + 1 in its low bits and bits of its key's hash above them,
    // so that a slot of another key is passed over without reading its entry.
    while ((size_t(1) << m_indexBits) <= m_maxEntries) ++m_indexBits;
    m_slots.assign(1024, 0);
}

uint64_t KeySorter::hashOf(const uint8_t* key) const {
    uint64_t h = 0x9E3779B97F4A7C15ull ^ m_keyBytes;
    size_t k = 0;
    for (; k + 8 <= m_keyBytes; k += 8) {
        uint64_t w;
        std::memcpy(&w, key + k, 8);
        h = (h ^ w) * 0xFF51AFD7ED558CCDull;
        h ^= h >> 32;
    }
    if (k < m_keyBytes) {
        // The last eight bytes, overlapping the words before when the key is longer; a short
        // key byte by byte.
        uint64_t tail = 0;
        if (m_keyBytes >= 8)
            std::memcpy(&tail, key + m_keyBytes - 8, 8);
        else
            for (size_t j = 0; j < m_keyBytes; ++j) tail = tail << 8 | key[j];
        h = (h ^ tail) * 0xC4CEB9FE1A85EC53ull;
    }
    return h ^ (h >> 29);
}

bool KeySorter::sameKey(const uint8_t* a, const uint8_t* b) const {
    size_t k = 0;
    for (; k + 8 <= m_keyBytes; k += 8) {
        uint64_t x, y;
        std::memcpy(&x, a + k, 8);
        std::memcpy(&y, b + k, 8);
        if (x != y) return false;
    }
    for (; k < m_keyBytes; ++k)
        if (a[k] != b[k]) return false;
    return true;
}

bool KeySorter::holds(const uint8_t* key) const {
    if (m_count == 0) return false;
    if (!m_hashed) {
        // The keys held came in order: a key above the last is not among them (the usual
        // case), another one is looked for by halves.
        int c = compareKeys(key, entry(m_count - 1), m_keyBytes);
        if (c >= 0) return c == 0;
        size_t lo = 0, hi = m_count - 1;
        while (lo < hi) {
            const size_t mid = lo + (hi - lo) / 2;
            c = compareKeys(key, entry(mid), m_keyBytes);
            if (c == 0) return true;
            if (c < 0)
                hi = mid;
            else
                lo = mid + 1;
        }
        return false;
    }
    const uint64_t h = hashOf(key);
    std::memcpy(m_probeKey.data(), key, m_keyBytes);
    m_probeHash = h;
    m_probed = true;
    const uint32_t tag = tagOf(h);
    const uint32_t indexMask = (uint32_t(1) << m_indexBits) - 1;
    const size_t mask = m_slots.size() - 1;
    for (size_t s = h & mask;; s = (s + 1) & mask) {
        const uint32_t v = m_slots[s];
        if (v == 0) return false;
        if ((v & ~indexMask) == tag && sameKey(entry((v & indexMask) - 1), key)) return true;
    }
}

void KeySorter::placeSlot(uint64_t hash, size_t index) {
    const size_t mask = m_slots.size() - 1;
    size_t s = hash & mask;
    while (m_slots[s]) s = (s + 1) & mask;
    m_slots[s] = tagOf(hash) | uint32_t(index + 1);
}

void KeySorter::buildSlots(size_t size) {
    m_slots.assign(size, 0);
    for (size_t i = 0; i < m_count; ++i) placeSlot(hashOf(entry(i)), i);
}

void KeySorter::add(const uint8_t* payload, uint64_t seq) {
    if (m_count == m_maxEntries) spill();
    if (!m_entries) m_entries.reset(new uint8_t[m_maxEntries * m_entryBytes]);
    uint8_t* e = m_entries.get() + m_count * m_entryBytes;
    std::memcpy(e, payload, m_payloadBytes);
    std::memcpy(e + m_payloadBytes, &seq, 8);
    const uint8_t* before = m_count ? e - m_entryBytes : nullptr;
    const bool ascending = !before || compareKeys(before, e, m_keyBytes) < 0;
    if (seq == 0) {
        // Records of the table come first; one after new records spoils the order.
        if (m_newFrom == m_count)
            ++m_newFrom;
        else
            m_inOrder = false;
    } else if (m_newFrom == m_count) {
        m_inOrder = true;  // the first new record
    } else if (m_inOrder) {
        m_inOrder = ascending && seq == seqOf(before, m_payloadBytes) + 1;
    }
    const uint8_t* key = e;
    ++m_count;
    ++m_total;
    m_sorted = false;
    if (!m_hashed) {
        if (ascending) return;  // holds() searches them in order
        // The first key out of order: from now on the keys are found through their hashes.
        m_hashed = true;
        size_t size = 1024;
        while (size < 2 * m_count) size *= 2;
        buildSlots(size);
        return;
    }
    if (2 * m_count > m_slots.size()) {
        buildSlots(m_slots.size() * 2);  // places the new entry too
        return;
    }
    placeSlot(m_probed && sameKey(m_probeKey.data(), key) ? m_probeHash : hashOf(key), m_count - 1);
    m_probed = false;
}

void KeySorter::sortMemory() {
    if (m_sorted) return;
    m_order.resize(m_count);
    for (size_t i = 0; i < m_count; ++i) m_order[i] = uint32_t(i);
    // Entries that came in key order need no sort.
    if (m_hashed) {
        // The index breaks ties, so equal keys keep the order they were added in.
        std::sort(m_order.begin(), m_order.end(), [this](uint32_t a, uint32_t b) {
            const int c = compareKeys(entry(a), entry(b), m_keyBytes);
            return c < 0 || (c == 0 && a < b);
        });
    }
    m_sorted = true;
}

void KeySorter::writeRun(const uint32_t* order, size_t count) {
    const uint8_t* least = entry(order[0]);
    if (!m_runFile.isOpen()) m_runFile = File::createUnnamed(m_dir);
    // A run that the entries follow in key order takes them at its end.
    Run* last = m_runs.empty() ? nullptr : &m_runs.back();
    if (last && !last->readBack && last->start + last->count * m_entryBytes == m_runEnd &&
        compareKeys(m_lastKey.data(), least, m_keyBytes) <= 0)
        last->count += count;
    else
        m_runs.push_back({false, m_runEnd, count});
    std::vector<uint8_t> out;
    out.reserve(std::min(kRunWrite + m_entryBytes, count * m_entryBytes));
    for (size_t k = 0; k < count; ++k) {
        const uint8_t* e = entry(order[k]);
        out.insert(out.end(), e, e + m_entryBytes);
        if (out.size() >= kRunWrite || k + 1 == count) {
            m_runFile.writeAt(m_runEnd, out.data(), out.size());
            m_runEnd += out.size();
            out.clear();
        }
    }
    m_written += count;
    const uint8_t* greatest = entry(order[count - 1]);
    m_lastKey.assign(greatest, greatest + m_keyBytes);
}

void KeySorter::spill() {
    if (m_count == 0) return;
    const size_t news = m_count - m_newFrom;
    if (m_readBack && news && m_inOrder) {
        // The new records are where the caller keeps them, in order: nothing to write but
        // the table's records before them.
        if (m_newFrom) {
            sortMemory();
            std::vector<uint32_t> old;
            old.reserve(m_newFrom);
            for (uint32_t i : m_order)
                if (i < m_newFrom) old.push_back(i);
            writeRun(old.data(), old.size());
        }
        const uint8_t* least = entry(m_newFrom);
        const uint64_t first = seqOf(least, m_payloadBytes);
        Run* last = m_runs.empty() ? nullptr : &m_runs.back();
        if (last && last->readBack && last->start + last->count == first &&
            compareKeys(m_lastKey.data(), least, m_keyBytes) <= 0)
            last->count += news;
        else
            m_runs.push_back({true, first, news});
        const uint8_t* greatest = entry(m_count - 1);
        m_lastKey.assign(greatest, greatest + m_keyBytes);
    } else {
        sortMemory();
        writeRun(m_order.data(), m_count);
    }
    m_count = 0;
    m_newFrom = 0;
    m_inOrder = true;
    if (m_hashed) std::fill(m_slots.begin(), m_slots.end(), 0);
    m_hashed = false;
    m_probed = false;
    m_order.clear();
    m_order.shrink_to_fit();
    m_sorted = false;
}

KeySorter::Run KeySorter::mergeRuns(const std::vector<Run>& runs, size_t bufferBytes) {
    if (!m_runFile.isOpen()) m_runFile = File::createUnnamed(m_dir);
    const Run merged{false, m_runEnd, 0};
    std::vector<uint8_t> out;
    const size_t outBytes = std::max(kMinMergeBuffer, m_budget / 4);
    out.reserve(outBytes + m_entryBytes);
    uint64_t at = m_runEnd, count = 0;
    Merger(*this, runs, bufferBytes).run([&](const uint8_t* payload, uint64_t seq) {
        out.insert(out.end(), payload, payload + m_payloadBytes);
        const auto* s = reinterpret_cast<const uint8_t*>(&seq);
        out.insert(out.end(), s, s + 8);
        ++count;
        if (out.size() >= outBytes) {
            m_runFile.writeAt(at, out.data(), out.size());
            at += out.size();
            out.clear();
        }
    });
    if (!out.empty()) m_runFile.writeAt(at, out.data(), out.size());
    at += out.size();
    m_runEnd = at;
    m_written += count;
    return {false, merged.start, count};
}

uint64_t KeySorter::visit(uint64_t stopAt, const Emit& emit) {
    uint64_t repeated = 0;
    std::vector<uint8_t> previous(m_keyBytes);
    bool any = false;
    auto take = [&](const uint8_t* e, uint64_t seq) {
        if (stopAt && seq >= stopAt) return;
        // Records of the table before (seq 0) come first among equal keys; a new record
        // equal to anything before it is the repeat.
        if (any && seq && sameKey(previous.data(), e) && (!repeated || seq < repeated)) repeated = seq;
        std::memcpy(previous.data(), e, m_keyBytes);
        any = true;
        emit(e);
    };
    if (m_runs.empty()) {
        // Every key was held in memory and checked as it came: no repeat to find.
        sortMemory();
        for (uint32_t i : m_order) take(entry(i), seqOf(entry(i), m_payloadBytes));
        return repeated;
    }
    // The keys still in memory become a run too, so that the runs can be merged again.
    spill();
    m_entries.reset();
    std::vector<uint32_t>(1024, 0).swap(m_slots);
    m_hashed = false;
    // The merge's buffers take three quarters of the budget, the caller's output the rest.
    const size_t inputBytes = m_budget - m_budget / 4;
    // Too many runs for buffers of a useful size: runs are merged into longer ones first, in
    // groups in their order. When one group is enough, it takes just as many runs as bring the
    // rest to one pass, so that most entries are read once only.
    const size_t fanIn = std::max<size_t>(2, inputBytes / kMinMergeBuffer);
    while (m_runs.size() > fanIn) {
        auto merged = [&](size_t from, size_t to) {
            return mergeRuns(std::vector<Run>(m_runs.begin() + long(from), m_runs.begin() + long(to)), inputBytes);
        };
        const size_t excess = m_runs.size() - fanIn + 1;  // the runs one merge takes to leave fanIn
        std::vector<Run> next;
        if (excess <= fanIn) {
            next.push_back(merged(0, excess));
            next.insert(next.end(), m_runs.begin() + long(excess), m_runs.end());
        } else {
            for (size_t k = 0; k < m_runs.size(); k += fanIn) {
                const size_t end = std::min(m_runs.size(), k + fanIn);
                next.push_back(end - k == 1 ? m_runs[k] : merged(k, end));
            }
        }
        m_runs = std::move(next);
    }
    Merger(*this, m_runs, inputBytes).run(take);
    return repeated;
}

}  // namespace dbconv::paradox
