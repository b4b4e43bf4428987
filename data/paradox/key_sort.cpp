#include "data/paradox/key_sort.h"

#include <algorithm>
#include <cstring>
#include <queue>

#include "data/byte_order.h"
#include "data/error.h"

namespace dbconv::paradox {

namespace {

constexpr size_t kMinMergeBuffer = 16 * 1024;  // per run being merged
constexpr size_t kMinEntries = 16;  // a run of records of 32 KB still fits about the budget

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

uint64_t seqOf(const uint8_t* e, size_t payloadBytes) {
    uint64_t v;
    std::memcpy(&v, e + payloadBytes, 8);
    return v;
}

}  // namespace

KeySorter::KeySorter(std::string directory, size_t keyBytes, size_t payloadBytes, size_t budget)
    : m_dir(std::move(directory)),
      m_keyBytes(keyBytes),
      m_payloadBytes(std::max(payloadBytes, keyBytes)),
      m_entryBytes(m_payloadBytes + 8),
      m_budget(budget) {
    // Each entry held costs its bytes, two hash slots (kept at most half full) and its place
    // in the sort index.
    m_maxEntries = std::max(kMinEntries, budget / (m_entryBytes + 3 * sizeof(uint32_t)));
    m_entries.reserve(m_maxEntries * m_entryBytes);  // untouched pages cost nothing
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
    uint64_t tail = 0;
    std::memcpy(&tail, key + k, m_keyBytes - k);
    h = (h ^ tail) * 0xC4CEB9FE1A85EC53ull;
    return h ^ (h >> 29);
}

bool KeySorter::holds(const uint8_t* key) const {
    const size_t mask = m_slots.size() - 1;
    for (size_t s = hashOf(key) & mask;; s = (s + 1) & mask) {
        const uint32_t v = m_slots[s];
        if (v == 0) return false;
        if (std::memcmp(entry(v - 1), key, m_keyBytes) == 0) return true;
    }
}

void KeySorter::growSlots() {
    std::vector<uint32_t> slots(m_slots.size() * 2, 0);
    const size_t mask = slots.size() - 1;
    for (size_t i = 0; i < m_count; ++i) {
        size_t s = hashOf(entry(i)) & mask;
        while (slots[s]) s = (s + 1) & mask;
        slots[s] = uint32_t(i + 1);
    }
    m_slots.swap(slots);
}

void KeySorter::add(const uint8_t* payload, uint64_t seq) {
    if (m_count == m_maxEntries) spill();
    m_entries.resize((m_count + 1) * m_entryBytes);
    uint8_t* e = m_entries.data() + m_count * m_entryBytes;
    std::memcpy(e, payload, m_payloadBytes);
    std::memcpy(e + m_payloadBytes, &seq, 8);
    const uint8_t* key = e;
    ++m_count;
    ++m_total;
    m_sorted = false;
    if (2 * m_count > m_slots.size()) {
        growSlots();  // places the new entry too
        return;
    }
    const size_t mask = m_slots.size() - 1;
    size_t s = hashOf(key) & mask;
    while (m_slots[s]) s = (s + 1) & mask;
    m_slots[s] = uint32_t(m_count);
}

void KeySorter::sortMemory() {
    if (m_sorted) return;
    m_order.resize(m_count);
    for (size_t i = 0; i < m_count; ++i) m_order[i] = uint32_t(i);
    // The index breaks ties, so equal keys keep the order they were added in.
    std::sort(m_order.begin(), m_order.end(), [this](uint32_t a, uint32_t b) {
        const int c = compareKeys(entry(a), entry(b), m_keyBytes);
        return c < 0 || (c == 0 && a < b);
    });
    m_sorted = true;
}

void KeySorter::spill() {
    if (m_count == 0) return;
    if (!m_runFile.isOpen()) m_runFile = File::createUnnamed(m_dir);
    sortMemory();
    const Run run{m_runEnd, m_count};
    std::vector<uint8_t> out;
    out.reserve(std::min<size_t>(1u << 20, m_count * m_entryBytes));
    uint64_t at = m_runEnd;
    for (size_t k = 0; k < m_count; ++k) {
        const uint8_t* e = entry(m_order[k]);
        out.insert(out.end(), e, e + m_entryBytes);
        if (out.size() >= (1u << 20) || k + 1 == m_count) {
            m_runFile.writeAt(at, out.data(), out.size());
            at += out.size();
            out.clear();
        }
    }
    m_runEnd = at;
    m_runs.push_back(run);
    m_count = 0;
    m_entries.clear();
    std::fill(m_slots.begin(), m_slots.end(), 0);
    m_order.clear();
    m_order.shrink_to_fit();
    m_sorted = false;
}

void KeySorter::merge(const std::vector<Run>& runs, size_t bufferBytes,
                      const std::function<void(const uint8_t*)>& sink) {
    struct Cursor {
        uint64_t next;  // file offset of the next entry not yet in the buffer
        uint64_t left;  // entries not yet in the buffer
        std::vector<uint8_t> buf;
        size_t pos = 0, have = 0;
        size_t index;  // the run's place: equal keys come out in run order
    };
    const size_t perBuffer = std::max<size_t>(1, bufferBytes / m_entryBytes);
    std::vector<Cursor> cursors(runs.size());
    auto refill = [&](Cursor& c) {
        const size_t n = size_t(std::min<uint64_t>(c.left, perBuffer));
        c.buf.resize(n * m_entryBytes);
        m_runFile.readAt(c.next, c.buf.data(), c.buf.size());
        c.next += c.buf.size();
        c.left -= n;
        c.pos = 0;
        c.have = c.buf.size();
    };
    auto greater = [&](const Cursor* a, const Cursor* b) {
        const int c = compareKeys(a->buf.data() + a->pos, b->buf.data() + b->pos, m_keyBytes);
        return c > 0 || (c == 0 && a->index > b->index);
    };
    std::priority_queue<Cursor*, std::vector<Cursor*>, decltype(greater)> heap(greater);
    for (size_t r = 0; r < runs.size(); ++r) {
        Cursor& c = cursors[r];
        c.next = runs[r].offset;
        c.left = runs[r].count;
        c.index = r;
        if (c.left) {
            refill(c);
            heap.push(&c);
        }
    }
    while (!heap.empty()) {
        Cursor* c = heap.top();
        heap.pop();
        sink(c->buf.data() + c->pos);
        c->pos += m_entryBytes;
        if (c->pos == c->have) {
            if (!c->left) {
                std::vector<uint8_t>().swap(c->buf);
                continue;
            }
            refill(*c);
        }
        heap.push(c);
    }
}

KeySorter::Run KeySorter::mergeRuns(const std::vector<Run>& runs) {
    const Run merged{m_runEnd, 0};
    std::vector<uint8_t> out;
    const size_t outBytes = std::max(kMinMergeBuffer, m_budget / 4);
    uint64_t at = m_runEnd, count = 0;
    merge(runs, (m_budget - outBytes) / runs.size(), [&](const uint8_t* e) {
        out.insert(out.end(), e, e + m_entryBytes);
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
    return {merged.offset, count};
}

uint64_t KeySorter::visit(uint64_t stopAt, const Emit& emit) {
    uint64_t repeated = 0;
    std::vector<uint8_t> previous(m_keyBytes);
    bool any = false;
    auto take = [&](const uint8_t* e) {
        const uint64_t seq = seqOf(e, m_payloadBytes);
        if (stopAt && seq >= stopAt) return;
        // Records of the table before (seq 0) come first among equal keys; a new record
        // equal to anything before it is the repeat.
        if (any && seq && std::memcmp(previous.data(), e, m_keyBytes) == 0 && (!repeated || seq < repeated))
            repeated = seq;
        std::memcpy(previous.data(), e, m_keyBytes);
        any = true;
        emit(e);
    };
    if (m_runs.empty()) {
        // Every key was held in memory and checked as it came: no repeat to find.
        sortMemory();
        for (uint32_t i : m_order) take(entry(i));
        return repeated;
    }
    // The keys still in memory become a run too, so that the runs can be merged again.
    spill();
    std::vector<uint8_t>().swap(m_entries);
    std::vector<uint32_t>(1024, 0).swap(m_slots);
    // Too many runs for buffers of a useful size within the budget: merge them in groups
    // first (each group's output is one run, in the same order).
    const size_t fanIn = std::max<size_t>(2, m_budget / kMinMergeBuffer);
    while (m_runs.size() > fanIn) {
        std::vector<Run> next;
        for (size_t k = 0; k < m_runs.size(); k += fanIn) {
            const std::vector<Run> group(m_runs.begin() + k, m_runs.begin() + std::min(m_runs.size(), k + fanIn));
            next.push_back(group.size() == 1 ? group[0] : mergeRuns(group));
        }
        m_runs = std::move(next);
    }
    merge(m_runs, m_budget / m_runs.size(), take);
    return repeated;
}

}  // namespace dbconv::paradox
