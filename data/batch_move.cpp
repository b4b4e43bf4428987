#include "data/batch_move.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "data/error.h"
#include "data/type_map.h"

namespace dbconv {

Value::Kind kindOf(TFieldType type) {
    using K = Value::Kind;
    switch (type) {
        case ftString:
        case ftMemo: return K::Text;
        case ftSmallint:
        case ftInteger:
        case ftWord:
        case ftLargeint:
        case ftAutoInc: return K::Int;
        case ftFloat:
        case ftCurrency: return K::Float;
        case ftBCD: return K::Decimal;
        case ftDate: return K::Date;
        case ftTime: return K::Time;
        case ftDateTime: return K::DateTime;
        case ftBoolean: return K::Bool;
        case ftFmtMemo:
        case ftBlob:
        case ftGraphic:
        case ftParadoxOle:
        case ftDBaseOle:
        case ftTypedBinary:
        case ftBytes:
        case ftVarBytes: return K::Bytes;
        case ftUnknown: break;
    }
    return K::Null;
}

namespace {

// 2^53: every integer up to this magnitude is a double exactly.
constexpr int64_t kExactDoubleInt = int64_t{1} << 53;

// Splits plain decimal text ("-12.340") into sign, integer digits and fraction digits.
bool splitDecimal(std::string_view s, bool& negative, std::string_view& whole, std::string_view& fraction) {
    negative = !s.empty() && s.front() == '-';
    if (negative) s.remove_prefix(1);
    const size_t point = s.find('.');
    whole = s.substr(0, point);
    fraction = point == std::string_view::npos ? std::string_view() : s.substr(point + 1);
    if (whole.empty() && fraction.empty()) return false;
    for (char c : whole)
        if (c < '0' || c > '9') return false;
    for (char c : fraction)
        if (c < '0' || c > '9') return false;
    return true;
}

// `negative`, `whole` and `fraction` as the plain decimal text of a field with `size` digits
// (0: any) and `decimals` decimals, or false when a digit would be lost.
bool formatDecimal(bool negative, std::string_view whole, std::string_view fraction, const FieldDef& dest,
                   std::string& out) {
    while (whole.size() > 1 && whole.front() == '0') whole.remove_prefix(1);
    if (whole.empty()) whole = "0";
    const size_t decimals = static_cast<size_t>(std::max(dest.decimals, 0));
    if (fraction.size() > decimals) {
        for (char c : fraction.substr(decimals))
            if (c != '0') return false;
        fraction = fraction.substr(0, decimals);
    }
    const size_t wholeDigits = whole == "0" ? 0 : whole.size();
    if (dest.size > 0 && wholeDigits + decimals > static_cast<size_t>(dest.size)) return false;
    bool zero = whole == "0";
    for (char c : fraction) zero = zero && c == '0';
    out.clear();
    if (negative && !zero) out += '-';
    out.append(whole);
    if (decimals > 0) {
        out += '.';
        out.append(fraction);
        out.append(decimals - fraction.size(), '0');
    }
    return true;
}

bool intFitsType(int64_t v, TFieldType type) {
    switch (type) {
        case ftSmallint: return v >= -32768 && v <= 32767;
        case ftWord: return v >= 0 && v <= 65535;
        case ftInteger:
        case ftAutoInc: return v >= INT32_MIN && v <= INT32_MAX;
        default: return true;
    }
}

}  // namespace

// An exact decimal of at most 15 significant digits as the double nearest to it, which gives
// the same text again when formatted with its decimals; false for a longer one. Its digits as
// an integer (below 2^53) and the power of ten of its decimals (at most 10^22) are both exact
// doubles, so their quotient is the correctly rounded value.
static bool decimalToDouble(const std::string& text, Value& out) {
    static constexpr double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                         1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    size_t k = 0;
    const bool negative = !text.empty() && text[0] == '-';
    if (negative || (!text.empty() && text[0] == '+')) k = 1;
    uint64_t mantissa = 0;
    int digits = 0, decimals = 0;
    bool point = false, any = false;
    for (; k < text.size(); ++k) {
        const char c = text[k];
        if (c == '.' && !point) {
            point = true;
            continue;
        }
        if (c < '0' || c > '9') return false;
        any = true;
        if (point) ++decimals;
        if (mantissa == 0 && c == '0') continue;  // leading zeros are not significant
        mantissa = mantissa * 10 + uint64_t(c - '0');
        if (++digits > 15) return false;
    }
    if (!any || decimals > 22) return false;
    const double d = double(mantissa) / kPowers[decimals];
    out.setFloat(negative ? -d : d);
    return true;
}

std::vector<IndexDef> primaryKeyFor(const std::string& asked, const std::vector<FieldDef>& sourceFields,
                                    const std::vector<FieldDef>& fields, int sourceKeyFields, TableStore& store,
                                    const TableRef& dest) {
    std::vector<size_t> key;
    if (!asked.empty()) {
        if (store.kind() != StoreKind::Mysql)
            throw DbError("Une clé primaire ne se donne qu'à une table MySQL", {.table = dest.displayName(), .field = asked});
        const int k = findField(sourceFields, asked);
        if (k < 0 || static_cast<size_t>(k) >= fields.size())
            throw DbError("La source n'a pas de champ " + asked + " pour la clé primaire",
                          {.table = dest.displayName(), .field = asked});
        key.push_back(static_cast<size_t>(k));
    } else {
        const std::string rule = store.primaryKeyRule(dest);
        if (rule.empty()) return {};
        if (sourceKeyFields <= 0)
            throw DbError("Le serveur exige une clé primaire dans chaque table (" + rule +
                              ") et la source n'en a pas : rien n'est copié (dbconv-cli --primary-key CHAMP en donne une)",
                          {.table = dest.displayName()});
        for (size_t i = 0; i < static_cast<size_t>(sourceKeyFields) && i < fields.size(); ++i) key.push_back(i);
    }
    IndexDef index{.name = "PRIMARY", .options = ixPrimary | ixUnique};
    for (size_t k : key) {
        const FieldDef& f = fields[k];
        // MySQL keys a column of at most 3,072 bytes, not a long text or a blob.
        const bool keyable = f.type == ftString ? f.size <= 255
                             : f.type == ftBytes || f.type == ftVarBytes ? f.size >= 1 && f.size <= 3072
                                                                         : f.type != ftMemo && f.type != ftFmtMemo &&
                                                                               f.type != ftBlob && f.type != ftGraphic &&
                                                                               f.type != ftParadoxOle && f.type != ftDBaseOle &&
                                                                               f.type != ftTypedBinary;
        if (!keyable)
            throw DbError(std::string("Un champ ") + fieldTypeName(f.type) + " ne peut pas être une clé primaire MySQL",
                          {.table = dest.displayName(), .field = sourceFields[k].name});
        index.fields.push_back(f.name);
    }
    return {index};
}

bool convertValue(const Value& in, const FieldDef& dest, Value& out) {
    using K = Value::Kind;
    if (in.isNull()) {
        out.setNull();
        return true;
    }
    const K want = kindOf(dest.type);
    switch (want) {
        case K::Int:
            if (in.kind == K::Int) {
                if (!intFitsType(in.i, dest.type)) return false;
                out.setInt(in.i);
                return true;
            }
            if (in.kind == K::Decimal) {
                bool negative;
                std::string_view whole, fraction;
                if (!splitDecimal(in.s, negative, whole, fraction)) return false;
                for (char c : fraction)
                    if (c != '0') return false;
                if (whole.empty()) whole = "0";
                uint64_t magnitude = 0;
                const auto r = std::from_chars(whole.data(), whole.data() + whole.size(), magnitude);
                if (r.ec != std::errc() || r.ptr != whole.data() + whole.size()) return false;
                if (magnitude > (negative ? uint64_t{1} << 63 : uint64_t{INT64_MAX})) return false;
                const int64_t v = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
                if (!intFitsType(v, dest.type)) return false;
                out.setInt(v);
                return true;
            }
            if (in.kind == K::Float) {
                if (!std::isfinite(in.f) || std::trunc(in.f) != in.f || std::fabs(in.f) >= 9.2e18) return false;
                const auto v = static_cast<int64_t>(in.f);
                if (!intFitsType(v, dest.type)) return false;
                out.setInt(v);
                return true;
            }
            return false;
        case K::Float:
            if (in.kind == K::Float) {
                out.setFloat(in.f);
                return true;
            }
            if (in.kind == K::Int && in.i >= -kExactDoubleInt && in.i <= kExactDoubleInt) {
                out.setFloat(static_cast<double>(in.i));
                return true;
            }
            if (in.kind == K::Decimal) return decimalToDouble(in.s, out);
            return false;
        case K::Decimal: {
            bool negative = false;
            std::string_view whole, fraction;
            std::string digits;
            if (in.kind == K::Int) {
                digits = std::to_string(in.i);
                negative = in.i < 0;
                whole = std::string_view(digits).substr(negative ? 1 : 0);
            } else if (in.kind == K::Decimal) {
                if (!splitDecimal(in.s, negative, whole, fraction)) return false;
            } else {
                return false;
            }
            std::string text;
            if (!formatDecimal(negative, whole, fraction, dest, text)) return false;
            out.setDecimal(text);
            return true;
        }
        default:
            if (in.kind != want) return false;
            out = in;
            return true;
    }
}

namespace {

// The source is read on a thread of its own while this thread converts and writes, so that a
// copy takes about the time of the slower side rather than the sum of both. Each side keeps
// one record of its own, reused from record to record, and the records travel between them
// packed one after another in a few buffers that go round and are reused: the two threads
// then share only those dense buffers, read and written in order, instead of every value's
// and string's memory passing from one core's cache to the other's, which took longer than
// decoding the records. Once the buffers have grown to the widest batch nothing is
// allocated per record.
constexpr size_t kBatchRecords = 2048;
constexpr size_t kBlockBytes = 1u << 20;  // about this much of a batch, as the destination stores it
constexpr size_t kBatchBytes = 256u << 10;  // a batch is handed over once it holds this much
constexpr size_t kBatches = 4;

// Copies bytes that another thread reads next with stores that bypass this core's cache. A
// thread that fills a buffer the other thread read last otherwise takes back each of its
// cache lines from the other core, one store at a time: on a virtual machine whose cores
// share no cache that made reading a table half as fast. Built in a buffer of its own, in
// this core's cache, and streamed over whole, the batch reaches the other side through memory.
void streamCopy(char* to, const char* from, size_t n) {
#ifdef __SSE2__
    const size_t head = std::min(n, static_cast<size_t>((16 - reinterpret_cast<uintptr_t>(to) % 16) % 16));
    std::memcpy(to, from, head);
    to += head;
    from += head;
    n -= head;
    for (; n >= 64; n -= 64, to += 64, from += 64) {
        for (int k = 0; k < 4; ++k) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 16 * k));
            _mm_stream_si128(reinterpret_cast<__m128i*>(to + 16 * k), v);
        }
    }
    std::memcpy(to, from, n);
    _mm_sfence();  // before the batch is handed over
#else
    std::memcpy(to, from, n);
#endif
}

// Records in a batch: as many as kBatchRecords, fewer when the destination's records are
// wide (a table of blank C(254) fields packs small but is encoded at full width), so that a
// batch encoded for the destination stays near kBlockBytes. A text or bytes field takes its
// size, any other at most 40 bytes in the stores' records.
size_t batchRecords(const std::vector<FieldDef>& fields) {
    size_t bytes = 1;
    for (const FieldDef& f : fields) {
        const bool sized = f.type == ftString || f.type == ftBytes || f.type == ftVarBytes;
        bytes += sized ? static_cast<size_t>(std::max(f.size, 0)) : 40;
    }
    return std::clamp<size_t>(kBlockBytes / bytes, 16, kBatchRecords);
}

// Records packed as their value count, then each value as its kind and what that kind holds.
class PackedRecords {
public:
    void clear() { m_used = 0; }
    size_t bytes() const { return m_used; }

    void add(const Record& r) {
        size_t need = sizeof(uint32_t);
        for (const Value& v : r) need += 1 + sizeof(int64_t) + sizeof(Date) + sizeof(TimeOfDay) + v.s.size();
        if (m_used + need > m_buffer.size()) m_buffer.resize(std::max(m_buffer.size() * 2, m_used + need));
        char* p = m_buffer.data() + m_used;
        p = put(p, static_cast<uint32_t>(r.size()));
        for (const Value& v : r) {
            *p++ = static_cast<char>(v.kind);
            switch (v.kind) {
                case Value::Kind::Null: break;
                case Value::Kind::Text:
                case Value::Kind::Decimal:
                case Value::Kind::Bytes:
                    p = put(p, static_cast<uint32_t>(v.s.size()));
                    std::memcpy(p, v.s.data(), v.s.size());
                    p += v.s.size();
                    break;
                case Value::Kind::Int: p = put(p, v.i); break;
                case Value::Kind::Float: p = put(p, v.f); break;
                case Value::Kind::Bool: *p++ = v.b ? 1 : 0; break;
                case Value::Kind::Date: p = put(p, v.date); break;
                case Value::Kind::Time: p = put(p, v.time); break;
                case Value::Kind::DateTime:
                    p = put(p, v.date);
                    p = put(p, v.time);
                    break;
            }
        }
        m_used = static_cast<size_t>(p - m_buffer.data());
    }

    // Reads the records back in the order they were added.
    class Cursor {
    public:
        explicit Cursor(const PackedRecords& records) : m_p(records.m_buffer.data()) {}
        void next(Record& r) {
            uint32_t n;
            m_p = get(m_p, n);
            if (r.size() != n) r.resize(n);
            for (Value& v : r) {
                v.kind = static_cast<Value::Kind>(*m_p++);
                switch (v.kind) {
                    case Value::Kind::Null: break;
                    case Value::Kind::Text:
                    case Value::Kind::Decimal:
                    case Value::Kind::Bytes: {
                        uint32_t len;
                        m_p = get(m_p, len);
                        v.s.assign(m_p, len);
                        m_p += len;
                        break;
                    }
                    case Value::Kind::Int: m_p = get(m_p, v.i); break;
                    case Value::Kind::Float: m_p = get(m_p, v.f); break;
                    case Value::Kind::Bool: v.b = *m_p++ != 0; break;
                    case Value::Kind::Date: m_p = get(m_p, v.date); break;
                    case Value::Kind::Time: m_p = get(m_p, v.time); break;
                    case Value::Kind::DateTime:
                        m_p = get(m_p, v.date);
                        m_p = get(m_p, v.time);
                        break;
                }
            }
        }

    private:
        template <typename T>
        static const char* get(const char* p, T& out) {
            std::memcpy(&out, p, sizeof out);
            return p + sizeof out;
        }
        const char* m_p;
    };

    // Takes the records of `other` (see streamCopy).
    void streamFrom(const PackedRecords& other) {
        if (m_buffer.size() < other.m_used) m_buffer.resize(other.m_used);
        m_used = other.m_used;
        streamCopy(m_buffer.data(), other.m_buffer.data(), m_used);
    }

private:
    template <typename T>
    static char* put(char* p, const T& v) {
        std::memcpy(p, &v, sizeof v);
        return p + sizeof v;
    }
    std::vector<char> m_buffer;
    size_t m_used = 0;
};

struct Batch {
    PackedRecords records;
    size_t count = 0;                 // records packed
    bool last = false;                // the reader has stopped after these
    std::exception_ptr error;         // with `last`: why it stopped, if not at the end
};

class Pipeline {
public:
    // Batches of at most `records` records.
    Pipeline(RecordReader& reader, size_t fields, int64_t limit, size_t records)
        : m_reader(reader), m_limit(limit), m_batchRecords(records), m_record(fields) {
        for (auto& b : m_pool) m_free.push_back(&b);
        m_thread = std::thread([this] { readAll(); });
    }
    ~Pipeline() {
        {
            std::lock_guard<std::mutex> g(m_lock);
            m_cancel = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }

    // A batch as taken: its place in the sequence, and the number of its first record.
    struct Taken {
        Batch* batch = nullptr;
        uint64_t sequence = 0;
        int64_t first = 0;
    };
    // The next batch of records, in order (the last one has `last` set), for any thread;
    // none once the last one was taken or the reading cancelled.
    Taken takeNext() {
        std::unique_lock<std::mutex> g(m_lock);
        m_changed.wait(g, [&] { return m_cancel || m_ended || !m_full.empty(); });
        if (m_full.empty()) return {};
        Taken t{m_full.front(), m_sequence++, m_taken + 1};
        m_full.pop_front();
        m_taken += int64_t(t.batch->count);
        if (t.batch->last) m_ended = true;
        return t;
    }
    Batch& take() { return *takeNext().batch; }
    // Stops the reading; takeNext() returns none from now on.
    void cancel() {
        {
            std::lock_guard<std::mutex> g(m_lock);
            m_cancel = true;
        }
        m_changed.notify_all();
    }
    // Hands a batch back to the reader once its records are stored.
    void give(Batch& b) {
        {
            std::lock_guard<std::mutex> g(m_lock);
            m_free.push_back(&b);
        }
        m_changed.notify_all();
    }

private:
    void readAll() {
        int64_t read = 0;
        for (;;) {
            Batch* b;
            {
                std::unique_lock<std::mutex> g(m_lock);
                m_changed.wait(g, [&] { return m_cancel || !m_free.empty(); });
                if (m_cancel) return;
                b = m_free.front();
                m_free.pop_front();
            }
            m_staging.clear();
            b->count = 0;
            b->last = false;
            b->error = nullptr;
            try {
                while (b->count < m_batchRecords && m_staging.bytes() < kBatchBytes) {
                    if (m_limit > 0 && read >= m_limit) {
                        b->last = true;
                        break;
                    }
                    if (!m_reader.next(m_record)) {
                        b->last = true;
                        break;
                    }
                    m_staging.add(m_record);
                    ++read;
                    ++b->count;
                }
            } catch (...) {
                b->last = true;
                b->error = std::current_exception();
            }
            b->records.streamFrom(m_staging);
            {
                std::lock_guard<std::mutex> g(m_lock);
                m_full.push_back(b);
            }
            m_changed.notify_all();
            if (b->last) return;
        }
    }

    RecordReader& m_reader;
    const int64_t m_limit;
    const size_t m_batchRecords;
    Record m_record;           // the reading thread's own
    PackedRecords m_staging;   // where it packs a batch
    std::array<Batch, kBatches> m_pool;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<Batch*> m_free, m_full;
    bool m_cancel = false;
    bool m_ended = false;     // the last batch was taken
    uint64_t m_sequence = 0;  // of the next batch taken
    int64_t m_taken = 0;      // records in the batches taken
    std::thread m_thread;
};

}  // namespace

int64_t TBatchMove::Execute() {
    m_moved = 0;
    if (!Source || !Destination) throw DbError("Batch move has no source or no destination");
    if (Mode != batCopy) throw DbError("Batch move mode is not supported");

    // Both end closed, also on failure; a write lock taken here is released here.
    struct Closer {
        TQuery* query;
        TTable* table;
        bool unlock;
        ~Closer() {
            query->Close();
            if (unlock) table->UnlockForWrite();
        }
    } closer{Source, Destination, false};

    // No other copy may write the destination from before anything is read until the last
    // record is stored (a caller that took the lock earlier keeps it).
    if (!Destination->WriteLocked()) {
        Destination->LockForWrite();
        closer.unlock = true;
    }

    Source->Open();
    RecordReader& reader = Source->reader();
    const TableRef sourceRef = Source->resolve();
    const StoreKind from = storeKindFor(sourceRef.database, sourceRef.table);

    Destination->Close();
    const TableRef destRef = Destination->ref();
    TableStore& store = storeFor(destRef);
    // The whole structure is decided before the destination is replaced, so a source the
    // destination cannot keep leaves it untouched.
    std::vector<FieldDef> fields = mapFields(reader.fields(), from, store.kind(), store.limits(), sourceRef.displayName());
    // A local source's code page goes on to the new table where its store can state it.
    int codePage = reader.codePage();
    if (ShapeDestination) ShapeDestination(fields, codePage);
    // A key the store requires, or the one asked for, is settled as well.
    const std::vector<IndexDef> indexes = primaryKeyFor(Destination->Options.primaryKey, reader.fields(), fields, reader.keyFields(), store, destRef);

    // The first record is read and converted before the destination is replaced: a source
    // that fails there (a damaged first record, a memo or blob file that cannot be read, a
    // server gone) leaves the user's earlier table as it was.
    std::optional<Pipeline> pipeline;
    pipeline.emplace(reader, fields.size(), RecordCount, batchRecords(fields));
    Batch* first = &pipeline->take();
    auto sourceError = [&](const std::exception_ptr& error) -> DbError {
        try {
            std::rethrow_exception(error);
        } catch (const DbError& e) {
            return e.withContext({.table = sourceRef.displayName(), .record = m_moved + 1});
        } catch (const std::exception& e) {
            return DbError(e.what(), {.table = sourceRef.displayName(), .record = m_moved + 1});
        }
    };
    auto wrongWidth = [&](int64_t number) {
        return DbError("The source delivered a record with a different number of fields",
                       {.table = sourceRef.displayName(), .record = number});
    };
    if (first->count == 0 && first->error) throw sourceError(first->error);
    // This thread's record, reused for every record the batches bring.
    Record record(fields.size());
    if (first->count > 0) {
        PackedRecords::Cursor(first->records).next(record);
        if (record.size() != fields.size()) throw wrongWidth(1);
        Value scratch;
        for (size_t k = 0; k < record.size(); ++k)
            if (!record[k].isNull() && record[k].kind != kindOf(fields[k].type) &&
                !convertValue(record[k], fields[k], scratch))
                throw DbError("Value cannot be stored without loss: " + debugText(record[k]),
                              {.table = destRef.displayName(), .field = fields[k].name, .record = 1});
    }

    // The new table is built beside the earlier destination, which it replaces once it holds
    // its first record (or, for a source without any, once the copy is complete): a failure
    // before that, of either side, leaves the earlier destination exactly as it was.
    if (BeforeCreate) BeforeCreate();
    Destination->Discard();  // the placeholder gives way to the table with the source's fields
    Destination->Close();
    Destination->FieldDefs = fields;
    Destination->IndexDefs = indexes;
    Destination->CodePage = codePage;
    Destination->CreateTable();
    // Declared before the encoders, which may refer to the new table's files: dropped after them.
    struct DropUnplaced {
        TTable* table;
        ~DropUnplaced() { table->Discard(); }
    } dropUnplaced{Destination};

    RecordWriter* writer = &Destination->writer();
    // A reader that follows the table hears of it only once it stands in place of the old one.
    bool placed = false;
    int64_t storedUnplaced = 0;  // what the writer said of the table before it was in place
    if (OnStored)
        writer->onStored([this, &placed, &storedUnplaced](int64_t records) {
            if (placed)
                OnStored(records);
            else
                storedUnplaced = records;
        });
    auto place = [&] {
        Destination->Commit();
        if (!placed) {
            placed = true;
            if (OnStored) {
                OnStored(0);
                if (storedUnplaced > 0) OnStored(storedUnplaced);
            }
        }
    };
    const std::vector<FieldDef>& destFields = writer->fields();
    if (destFields.size() != fields.size())
        throw DbError("The new table does not have the fields it was created with", {.table = destRef.displayName()});
    std::vector<Value::Kind> want(destFields.size());
    for (size_t k = 0; k < destFields.size(); ++k) want[k] = kindOf(destFields[k].type);

    // Stops the copy with `error`, keeping the records stored before it: the reading thread is
    // stopped and the writer finished so that its buffered records reach the table. The first
    // error is the one the user needs; a second one while finishing would only hide it.
    // A failure before the first record is stored drops the new table instead.
    auto stop = [&](const DbError& error) {
        pipeline.reset();
        if (Destination->CreatePending()) {
            Destination->Discard();
            throw error;
        }
        try {
            Destination->Close();
        } catch (const DbError&) {
        }
        throw error;
    };

    // Values already of the destination's kind (the usual case) go through untouched; the
    // others are converted, or refused naming the record.
    auto convert = [&](Record& r, int64_t number, Value& scratch) {
        if (r.size() != want.size()) throw wrongWidth(number);
        for (size_t k = 0; k < r.size(); ++k) {
            Value& v = r[k];
            if (v.kind == want[k] || v.isNull()) continue;
            if (!convertValue(v, destFields[k], scratch))
                throw DbError("Value cannot be stored without loss: " + debugText(v),
                              {.table = destRef.displayName(), .field = destFields[k].name, .record = number});
            std::swap(v, scratch);
        }
    };
    auto progress = [&](int64_t before) {
        if (!OnProgress || ProgressEvery <= 0) return;
        for (int64_t at = (before / ProgressEvery + 1) * ProgressEvery; at <= m_moved; at += ProgressEvery) OnProgress(at);
    };

    // A destination whose records can be encoded apart from its writer: this thread and one
    // more convert and encode alternate batches, and this one stores them in order. Encoding
    // took more than reading; split over two threads it no longer holds the copy back.
    if (std::unique_ptr<RecordEncoder> ownEncoder = writer->encoder()) {
        std::unique_ptr<RecordEncoder> helperEncoder = writer->encoder();
        struct Block {
            std::vector<unsigned char> bytes;
            size_t count = 0;                  // records encoded
            bool last = false;                 // the source ended after the batch
            std::exception_ptr sourceError;    // why, if not at its end
            std::exception_ptr error;          // record `count` of the batch cannot be stored
        };
        constexpr size_t kWaiting = 4;  // encoded blocks waiting to be stored, at most (memory)
        std::mutex lock;
        std::condition_variable changed;
        std::map<uint64_t, std::unique_ptr<Block>> ready;
        std::vector<std::unique_ptr<Block>> spare;
        bool helperStop = false;

        // `staging`: where the other thread builds its blocks, streamed over once whole.
        auto encodeBatch = [&](const Pipeline::Taken& t, RecordEncoder& encoder, Record& r, Value& scratch,
                               std::vector<unsigned char>* staging) {
            std::unique_ptr<Block> block;
            {
                std::lock_guard<std::mutex> g(lock);
                if (!spare.empty()) {
                    block = std::move(spare.back());
                    spare.pop_back();
                }
            }
            if (!block) block = std::make_unique<Block>();
            const Batch& batch = *t.batch;
            const size_t bytes = encoder.recordBytes();
            block->count = 0;
            block->last = batch.last;
            block->sourceError = batch.error;
            block->error = nullptr;
            try {
                if (block->bytes.size() < batch.count * bytes) block->bytes.resize(batch.count * bytes);
                std::vector<unsigned char>& out = staging ? *staging : block->bytes;
                if (out.size() < batch.count * bytes) out.resize(batch.count * bytes);
                PackedRecords::Cursor packed(batch.records);
                for (size_t n = 0; n < batch.count; ++n) {
                    const int64_t number = t.first + int64_t(n);
                    packed.next(r);
                    convert(r, number, scratch);
                    encoder.encode(r, number, out.data() + n * bytes);
                    ++block->count;
                }
            } catch (...) {
                block->error = std::current_exception();
            }
            if (staging)
                streamCopy(reinterpret_cast<char*>(block->bytes.data()), reinterpret_cast<const char*>(staging->data()),
                           block->count * bytes);
            pipeline->give(*t.batch);
            {
                std::lock_guard<std::mutex> g(lock);
                ready[t.sequence] = std::move(block);
            }
            changed.notify_all();
        };

        std::thread helper([&] {
            Record r(fields.size());
            Value scratch;
            std::vector<unsigned char> staging;
            for (;;) {
                {
                    std::unique_lock<std::mutex> g(lock);
                    changed.wait(g, [&] { return helperStop || ready.size() < kWaiting; });
                    if (helperStop) return;
                }
                const Pipeline::Taken t = pipeline->takeNext();
                if (!t.batch) return;
                encodeBatch(t, *helperEncoder, r, scratch, &staging);
            }
        });
        // Stops and joins the other thread, once, before the batches it uses are gone: on
        // every way out, a failure of this thread's own included.
        auto stopHelper = [&] {
            if (!helper.joinable()) return;
            {
                std::lock_guard<std::mutex> g(lock);
                helperStop = true;
            }
            changed.notify_all();
            pipeline->cancel();
            helper.join();
        };
        struct HelperStopper {
            const std::function<void()> stop;
            ~HelperStopper() { stop(); }
        } helperStopper{stopHelper};
        auto fail = [&](const DbError& error) {
            stopHelper();
            stop(error);
        };

        Pipeline::Taken firstTaken{first, 0, 1};
        uint64_t next = 0;  // the block to store next
        Value scratch;
        for (bool more = true; more;) {
            std::unique_ptr<Block> block;
            {
                std::lock_guard<std::mutex> g(lock);
                auto at = ready.find(next);
                if (at != ready.end()) {
                    block = std::move(at->second);
                    ready.erase(at);
                }
            }
            if (!block) {
                // Nothing to store yet: encode a batch here, or, with enough blocks waiting
                // already (the other thread fell behind) or no batch left, wait for the other
                // thread's.
                bool full;
                {
                    std::lock_guard<std::mutex> g(lock);
                    full = ready.size() >= kWaiting;
                }
                const Pipeline::Taken t = first ? firstTaken : full ? Pipeline::Taken{} : pipeline->takeNext();
                first = nullptr;
                if (t.batch) {
                    encodeBatch(t, *ownEncoder, record, scratch, nullptr);
                } else {
                    std::unique_lock<std::mutex> g(lock);
                    changed.wait(g, [&] { return ready.count(next) != 0; });
                }
                continue;
            }
            changed.notify_all();  // room for the other thread's next block
            ++next;
            const int64_t before = m_moved;
            try {
                writer->appendEncoded(block->bytes.data(), block->count);
                if (block->count > 0) place();
            } catch (const DbError& e) {
                fail(e.withContext({.table = destRef.displayName(), .record = m_moved + 1}));
            }
            m_moved += int64_t(block->count);
            progress(before);
            if (block->error) {
                try {
                    std::rethrow_exception(block->error);
                } catch (const DbError& e) {
                    fail(e.withContext({.table = destRef.displayName(), .record = m_moved + 1}));
                } catch (const std::exception& e) {
                    fail(DbError(e.what(), {.table = destRef.displayName(), .record = m_moved + 1}));
                }
            }
            if (block->sourceError) fail(sourceError(block->sourceError));
            more = !block->last;
            std::lock_guard<std::mutex> g(lock);
            spare.push_back(std::move(block));
        }
        stopHelper();
    } else {
        // Otherwise this thread converts and appends each record.
        Value scratch;
        for (bool more = true; more;) {
            Batch& batch = first ? *first : pipeline->take();
            first = nullptr;
            PackedRecords::Cursor packed(batch.records);
            for (size_t n = 0; n < batch.count; ++n) {
                packed.next(record);
                try {
                    convert(record, m_moved + 1, scratch);
                    writer->append(record);
                    if (m_moved == 0) place();
                } catch (const DbError& e) {
                    stop(e.withContext({.table = destRef.displayName(), .record = m_moved + 1}));
                }
                ++m_moved;
                if (OnProgress && ProgressEvery > 0 && m_moved % ProgressEvery == 0) OnProgress(m_moved);
            }
            more = !batch.last;
            // The records read before a failure are stored; the error names the first one that
            // could not be read.
            if (batch.error) stop(sourceError(batch.error));
            pipeline->give(batch);
        }
    }
    pipeline.reset();
    place();
    Destination->Close();
    Source->Close();
    return m_moved;
}

}  // namespace dbconv
