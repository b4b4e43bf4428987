#include "data/batch_move.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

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
constexpr size_t kBatchBytes = 256u << 10;  // a batch is handed over once it holds this much
constexpr size_t kBatches = 4;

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
    Pipeline(RecordReader& reader, size_t fields, int64_t limit) : m_reader(reader), m_limit(limit), m_record(fields) {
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

    // The next batch of records, in order; the last one has `last` set.
    Batch& take() {
        std::unique_lock<std::mutex> g(m_lock);
        m_changed.wait(g, [&] { return !m_full.empty(); });
        Batch* b = m_full.front();
        m_full.pop_front();
        return *b;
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
            b->records.clear();
            b->count = 0;
            b->last = false;
            b->error = nullptr;
            try {
                while (b->count < kBatchRecords && b->records.bytes() < kBatchBytes) {
                    if (m_limit > 0 && read >= m_limit) {
                        b->last = true;
                        break;
                    }
                    if (!m_reader.next(m_record)) {
                        b->last = true;
                        break;
                    }
                    b->records.add(m_record);
                    ++read;
                    ++b->count;
                }
            } catch (...) {
                b->last = true;
                b->error = std::current_exception();
            }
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
    Record m_record;  // the reading thread's own
    std::array<Batch, kBatches> m_pool;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<Batch*> m_free, m_full;
    bool m_cancel = false;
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

    // The first record is read and converted before the destination is replaced: a source
    // that fails there (a damaged first record, a memo or blob file that cannot be read, a
    // server gone) leaves the user's earlier table as it was.
    std::optional<Pipeline> pipeline;
    pipeline.emplace(reader, fields.size(), RecordCount);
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
    auto wrongWidth = [&]() {
        return DbError("The source delivered a record with a different number of fields",
                       {.table = sourceRef.displayName(), .record = m_moved + 1});
    };
    if (first->count == 0 && first->error) throw sourceError(first->error);
    // This thread's record, reused for every record the batches bring.
    Record record(fields.size());
    if (first->count > 0) {
        PackedRecords::Cursor(first->records).next(record);
        if (record.size() != fields.size()) throw wrongWidth();
        Value scratch;
        for (size_t k = 0; k < record.size(); ++k)
            if (!record[k].isNull() && record[k].kind != kindOf(fields[k].type) &&
                !convertValue(record[k], fields[k], scratch))
                throw DbError("Value cannot be stored without loss: " + debugText(record[k]),
                              {.table = destRef.displayName(), .field = fields[k].name, .record = 1});
    }

    // From here on the earlier destination is gone.
    if (BeforeCreate) BeforeCreate();
    Destination->Close();
    Destination->FieldDefs = fields;
    Destination->IndexDefs.clear();
    // A local source's code page goes on to the new table where its store can state it.
    Destination->CodePage = reader.codePage();
    Destination->CreateTable();

    std::unique_ptr<RecordWriter> writer = store.openAppend(destRef);
    const std::vector<FieldDef>& destFields = writer->fields();
    if (destFields.size() != fields.size())
        throw DbError("The new table does not have the fields it was created with", {.table = destRef.displayName()});
    std::vector<Value::Kind> want(destFields.size());
    for (size_t k = 0; k < destFields.size(); ++k) want[k] = kindOf(destFields[k].type);

    // Stops the copy with `error`, keeping the records stored before it: the reading thread is
    // stopped and the writer finished so that its buffered records reach the table. The first
    // error is the one the user needs; a second one while finishing would only hide it.
    auto stop = [&](const DbError& error) {
        pipeline.reset();
        try {
            writer->finish();
        } catch (const DbError&) {
        }
        writer.reset();
        throw error;
    };

    Value scratch;
    for (bool more = true; more;) {
        Batch& batch = first ? *first : pipeline->take();
        first = nullptr;
        PackedRecords::Cursor packed(batch.records);
        for (size_t n = 0; n < batch.count; ++n) {
            packed.next(record);
            if (record.size() != want.size()) stop(wrongWidth());
            // Values already of the destination's kind (the usual case) go through untouched.
            for (size_t k = 0; k < record.size(); ++k) {
                Value& v = record[k];
                if (v.kind == want[k] || v.isNull()) continue;
                if (!convertValue(v, destFields[k], scratch))
                    stop(DbError("Value cannot be stored without loss: " + debugText(v),
                                 {.table = destRef.displayName(), .field = destFields[k].name, .record = m_moved + 1}));
                std::swap(v, scratch);
            }
            try {
                writer->append(record);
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
    pipeline.reset();
    writer->finish();
    writer.reset();
    Source->Close();
    return m_moved;
}

}  // namespace dbconv
