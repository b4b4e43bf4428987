// Tables we write without blobs, read by Debian's pxlib 0.6.8 as an independent reader.
// pxlib misreads a null 4-byte value (I, +, D, T) on 64-bit machines, so the nulls here are
// in the fields it reads right.
extern "C" {
#include <paradox.h>
}

#include <cmath>
#include <memory>
#include <optional>

#include "paradox_test_util.h"

namespace dbconv::testing {
namespace {

// Writes a 400-record table through the store, once without a key and once keyed, then reads it
// with both the store and pxlib and compares the two field by field. The comparison is between
// strings: pxValue renders what pxlib returns, and ourValue turns the store's value into the same
// form, with "<null>" on both sides for a null. pxlib is started before the first test of the
// suite and shut down after the last, so every document must be gone by then.
class ParadoxPxlib : public TempDirTest {
protected:
    static void SetUpTestSuite() { PX_boot(); }
    static void TearDownTestSuite() { PX_shutdown(); }
};

// The destructor also runs when a failed ASSERT leaves the test early; the document is closed
// before it is deleted.
struct PxDoc {
    pxdoc_t* doc = PX_new();
    ~PxDoc() {
        PX_close(doc);
        PX_delete(doc);
    }
};

// Our rendering of what pxlib returns for field i of a record buffer.
std::string pxValue(pxdoc_t* doc, const pxfield_t& f, char* data) {
    switch (f.px_ftype) {
        case pxfAlpha: {
            char* v = nullptr;
            // A result of zero or less covers both a null and a failed read, so either shows as
            // "<null>". A returned string belongs to the caller and must go back through the
            // document's own free function.
            if (PX_get_data_alpha(doc, data, f.px_flen, &v) <= 0 || !v) return "<null>";
            std::string s = v;
            doc->free(doc, v);
            return s;
        }
        case pxfShort: {
            short v = 0;
            return PX_get_data_short(doc, data, f.px_flen, &v) > 0 ? std::to_string(v) : "<null>";
        }
        // Dates and times are left as the plain numbers pxlib returns: one second past midnight is
        // "1000".
        case pxfLong:
        case pxfAutoInc:
        case pxfDate:
        case pxfTime: {
            long v = 0;
            return PX_get_data_long(doc, data, f.px_flen, &v) > 0 ? std::to_string(v) : "<null>";
        }
        case pxfNumber:
        case pxfCurrency:
        case pxfTimestamp: {
            double v = 0;
            if (PX_get_data_double(doc, data, f.px_flen, &v) <= 0) return "<null>";
            // Passing the double through debugText gives it the same number format as ourValue, so
            // equal doubles yield equal strings.
            return debugText(real(v));
        }
        case pxfLogical: {
            char v = 0;
            return PX_get_data_byte(doc, data, f.px_flen, &v) > 0 ? (v ? "true" : "false") : "<null>";
        }
        case pxfBCD: {
            char* v = nullptr;
            // The BCD call takes the number of decimals, px_fdc, where the other calls take the
            // field length.
            if (PX_get_data_bcd(doc, reinterpret_cast<unsigned char*>(data), f.px_fdc, &v) <= 0 || !v) return "<null>";
            std::string s = v;
            doc->free(doc, v);
            return s;
        }
        default: return "<type " + std::to_string(int(f.px_ftype)) + ">";
    }
}

// The same value as pxlib gives it: days and milliseconds as numbers.
std::string ourValue(const FieldDef& def, const Value& v) {
    if (v.isNull()) return "<null>";
    switch (def.type) {
        case ftDate: {
            // Days with 0001-01-01 = 1, counted here independently of the store's code.
            int64_t days = 0;
            // Adds whole years, then whole months, then the day. For 2000-03-01 the years 1 to
            // 1999 give 730119 days, January and February 31 + 29, and the day 1, which makes
            // 730180.
            for (int y = 1; y < v.date.year; ++y) days += (y % 4 == 0 && (y % 100 != 0 || y % 400 == 0)) ? 366 : 365;
            static const int md[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
            const bool leap = v.date.year % 4 == 0 && (v.date.year % 100 != 0 || v.date.year % 400 == 0);
            for (int m = 1; m < v.date.month; ++m) days += md[m - 1] + (m == 2 && leap);
            return std::to_string(days + v.date.day);
        }
        case ftTime:
            // 00:01:02.005 gives 62005. The largest time of a day is 86399999, well within an int,
            // and the division drops anything finer than a millisecond.
            return std::to_string(((v.time.hour * 60 + v.time.minute) * 60 + v.time.second) * 1000 + v.time.microsecond / 1000);
        case ftDateTime: {
            Value d;
            d.setDate(v.date);
            Value t;
            t.setTime(v.time);
            // A timestamp is the day number times the milliseconds of a day, plus the time. Even
            // for year 9999 the result is near 3.2e14, below 2^53, so the double holds it exactly.
            const double ms = std::stod(ourValue({"", ftDate}, d)) * 86400000.0 + std::stod(ourValue({"", ftTime}, t));
            return debugText(real(ms));
        }
        default: return debugText(v);
    }
}

TEST_F(ParadoxPxlib, PxlibReadsWhatWeWrite) {
    const std::vector<FieldDef> fields = {
        {"Code", ftString, 20}, {"Entier", ftInteger}, {"Petit", ftSmallint}, {"Reel", ftFloat},
        {"Prix", ftCurrency},   {"Exact", ftBCD, 12, 2}, {"Jour", ftDate},    {"Heure", ftTime},
        {"Instant", ftDateTime}, {"Oui", ftBoolean},     {"Numero", ftAutoInc}};
    struct Case {
        const char* what;
        std::vector<IndexDef> indexes;
    } cases[] = {{"not keyed", {}}, {"keyed on a text field", {{"PrimaryIndex", {"Code"}, ixPrimary | ixUnique}}}};
    // Both cases use the same name, so the second create replaces the table of the first.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        paradoxStore().create(ref("x.db"), TableSchema{fields, c.indexes});
        auto w = paradoxStore().openAppend(ref("x.db"));
        for (int k = 0; k < 400; ++k) {
            // True for k = 3, 10, 17 and so on, which are records 4, 11, 18 in the order of
            // appending.
            const bool nulls = k % 7 == 3;
            // The number 1000 - k makes each Code distinct, as the unique key needs. From k = 1 on
            // it falls from 999 to 601, so the keyed table receives these keys in descending
            // order.
            w->append({text("Clé " + std::to_string(1000 - k) + (k % 3 ? " été" : " œuf")),
                       integer(k * 104729 - 20000000), integer(k - 200),
                       nulls ? null() : real(k * -0.001),
                       nulls ? null() : real(k * 1.25),
                       nulls ? null() : decimal(std::to_string(k - 150) + ".0" + std::to_string(k % 10)),
                       date(1950 + k % 80, k % 12 + 1, k % 28 + 1),
                       timeOfDay(k % 24, k % 60, k % 60, (k % 1000) * 1000),
                       dateTime(2000 + k % 30, 1 + k % 12, 1 + k % 28, k % 24, 30, 15, 500000),
                       nulls ? null() : boolean(k % 2),
                       integer(k + 1)});
        }
        w->finish();
        // The expected values come from reading the table back, not from the loop above, so the
        // check does not depend on the order in which a keyed table returns its records.
        const Table ours = readAll(ref("x.db"));
        ASSERT_EQ(ours.records.size(), 400u);

        std::optional<PxDoc> index;  // outlives px, which refers to it
        PxDoc px;
        ASSERT_EQ(PX_open_file(px.doc, path("x.db").c_str()), 0);
        PX_set_targetencoding(px.doc, "UTF-8");
        ASSERT_EQ(PX_get_num_fields(px.doc), int(fields.size()));
        ASSERT_EQ(PX_get_num_records(px.doc), 400);
        if (!c.indexes.empty()) {
            index.emplace();
            ASSERT_EQ(PX_open_file(index->doc, path("x.px").c_str()), 0);
            EXPECT_EQ(PX_read_primary_index(index->doc), 0);
            EXPECT_EQ(PX_add_primary_index(px.doc, index->doc), 0);
        }
        std::vector<char> buffer(size_t(px.doc->px_head->px_recordsize));
        for (int r = 0; r < 400; ++r) {
            // pxlib counts records from 0, while the trace below counts from 1.
            ASSERT_TRUE(PX_get_record(px.doc, r, buffer.data())) << r;
            int offset = 0;
            for (int i = 0; i < PX_get_num_fields(px.doc); ++i) {
                const pxfield_t& f = *PX_get_field(px.doc, i);
                SCOPED_TRACE("record " + std::to_string(r + 1) + " field " + f.px_fname);
                EXPECT_EQ(f.px_fname, fields[size_t(i)].name);
                EXPECT_EQ(pxValue(px.doc, f, buffer.data() + offset), ourValue(ours.fields[size_t(i)], ours.records[size_t(r)][size_t(i)]));
                // Fields lie end to end in the record buffer, so each starts at the sum of the
                // lengths before it: with 20 bytes for Code and 4 for Entier, Petit starts at 24.
                offset += f.px_flen;
            }
        }
    }
}

}  // namespace
}  // namespace dbconv::testing
