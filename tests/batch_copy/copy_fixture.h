// Helpers of the table-copy tests: a temporary directory per test, writing and reading whole
// tables through the real stores, unique MySQL table names, and comparing tables value by value.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "convert/table_copy.h"
#include "data/batch_move.h"
#include "data/engine.h"
#include "data/table_store.h"

namespace dbconv::testing {

namespace fs = std::filesystem;

// The window's objects a conversion runs on: Query1 and the tables it has opened; taken
// where the conversion wants its EngineObjects.
struct WindowObjects {
    TQuery query1;
    std::vector<std::unique_ptr<TTable>> tables;
    EngineObjects engine{query1, tables};
    operator EngineObjects&() { return engine; }
};

class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "dbconv-copy-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        m_path = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(m_path, ec);
    }
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

struct Contents {
    std::vector<FieldDef> fields;
    std::vector<Record> records;
};

inline void writeTable(const TableRef& ref, const std::vector<FieldDef>& fields, const std::vector<Record>& records) {
    TableStore& store = storeFor(ref);
    store.create(ref, TableSchema{fields, {}});
    std::unique_ptr<RecordWriter> w = store.openAppend(ref);
    for (const Record& r : records) w->append(r);
    w->finish();
}

inline Contents readTable(const TableRef& ref) {
    Contents c;
    std::unique_ptr<RecordReader> r = storeFor(ref).openRead(ref);
    c.fields = r->fields();
    Record rec;
    while (r->next(rec)) c.records.push_back(rec);
    return c;
}

// A MySQL table name no other test (nor another run of the test program) uses.
inline std::string uniqueMysqlName(const std::string& stem) {
    static int serial = 0;
    return stem + "_" + std::to_string(::getpid()) + "_" + std::to_string(++serial);
}

// Two values hold the same datum: equal, or the same number as an integer on one side and an
// exact decimal on the other (a mapping may carry an integer through a decimal form).
// With `emptyTextIsNull`, an empty text and a null are the same datum: dBASE and Paradox text
// fields cannot tell them apart, so a null that passed through one comes back empty.
inline bool sameDatum(const Value& a, const Value& b, bool emptyTextIsNull = false) {
    using K = Value::Kind;
    if (a == b) return true;
    if (emptyTextIsNull) {
        auto blank = [](const Value& v) { return v.isNull() || (v.kind == K::Text && v.s.empty()); };
        if (blank(a) && blank(b)) return true;
    }
    const bool numA = a.kind == K::Int || a.kind == K::Decimal;
    const bool numB = b.kind == K::Int || b.kind == K::Decimal;
    if (numA && numB) {
        Value x, y;
        FieldDef asDecimal{"", ftBCD, 0, 0};
        // Compare in the plain decimal form with the larger number of decimals.
        auto decimalsOf = [](const Value& v) {
            const size_t p = v.kind == K::Decimal ? v.s.find('.') : std::string::npos;
            return p == std::string::npos ? 0 : static_cast<int>(v.s.size() - p - 1);
        };
        asDecimal.decimals = std::max(decimalsOf(a), decimalsOf(b));
        return convertValue(a, asDecimal, x) && convertValue(b, asDecimal, y) && x == y;
    }
    // An integer or exact decimal carried by a double that holds it exactly.
    if ((numA && b.kind == K::Float) || (numB && a.kind == K::Float)) {
        const Value& exact = numA ? a : b;
        const Value& dbl = numA ? b : a;
        Value x;
        return convertValue(exact, FieldDef{"", ftFloat, 0, 0}, x) && x.f == dbl.f;
    }
    return false;
}

// Expects `got` to hold the records of `want`, in order, field by field.
inline void expectSameRecords(const Contents& want, const Contents& got, bool emptyTextIsNull = false) {
    ASSERT_EQ(got.fields.size(), want.fields.size());
    ASSERT_EQ(got.records.size(), want.records.size());
    for (size_t r = 0; r < want.records.size(); ++r) {
        for (size_t f = 0; f < want.fields.size(); ++f) {
            const Value& a = want.records[r][f];
            const Value& b = got.records[r][f];
            const bool text = kindOf(want.fields[f].type) == Value::Kind::Text;
            EXPECT_TRUE(sameDatum(a, b, emptyTextIsNull && text)) << "record " << r + 1 << " field " << want.fields[f].name << " ("
                                         << fieldTypeName(want.fields[f].type) << " -> "
                                         << fieldTypeName(got.fields[f].type) << "): want '" << debugText(a)
                                         << "' (kind " << static_cast<int>(a.kind) << "), got '" << debugText(b)
                                         << "' (kind " << static_cast<int>(b.kind) << ")";
        }
    }
}

}  // namespace dbconv::testing
