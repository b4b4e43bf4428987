// dBASE numbers copied into Paradox: up to 15 digits they go to the 8-byte Paradox number,
// which holds each exactly (the double gives the same text again with the field's decimals);
// wider ones to a BCD.
#include <cstdio>
#include <random>

#include "data/batch_move.h"
#include "data/dbf_store.h"
#include "data/engine.h"
#include "data/paradox/layout.h"
#include "paradox_test_util.h"

namespace dbconv::testing {
namespace {

class ParadoxFromDbase : public TempDirTest {};

TEST_F(ParadoxFromDbase, NumbersOfUpTo15DigitsBecomeExactDoubles) {
    // Numbers of 10 and 15 digits, then of 16 and 17 (too many for a double).
    const std::vector<FieldDef> fields = {
        {"I10", ftBCD, 10, 0}, {"D15", ftBCD, 15, 2}, {"I16", ftBCD, 16, 0}, {"D17", ftBCD, 17, 2}};
    // Each record: the text of each field (dBASE stores numbers as text).
    const std::vector<std::vector<std::string>> rows = {
        {"9999999999", "-9999999999999.99", "9999999999999999", "999999999999999.99"},
        {"-999999999", "0.01", "-999999999999999", "-0.01"},
        {"0", "1234567890123.45", "1234567890123456", "123456789012345.67"},
    };
    dbfStore().create(ref("n.dbf"), TableSchema{fields, {}});
    {
        auto w = dbfStore().openAppend(ref("n.dbf"));
        for (const auto& row : rows) {
            Record r;
            for (const std::string& s : row) r.push_back(decimal(s));
            w->append(r);
        }
        w->finish();
    }
    TQuery query;
    query.DatabaseName = "";
    query.SQL = localSelectAll(path("n.dbf"));
    TTable table;
    table.setDatabaseName(dir.string());
    table.setTableName("n.db");
    TBatchMove move;
    move.Source = &query;
    move.Destination = &table;
    ASSERT_EQ(move.Execute(), 3);

    const Table t = readAll(ref("n.db"));
    ASSERT_EQ(t.fields.size(), 4u);
    EXPECT_EQ(t.fields[0].type, ftFloat);
    EXPECT_EQ(t.fields[1].type, ftFloat);
    EXPECT_EQ(t.fields[2].type, ftBCD);
    EXPECT_EQ(t.fields[3].type, ftBCD);
    // 8 + 8 + 17 + 17 bytes a record.
    const std::string db = fileBytes(path("n.db"));
    EXPECT_EQ(paradox::parseHeader(db, db.size()).recordSize, 50);
    for (size_t r = 0; r < rows.size(); ++r) {
        SCOPED_TRACE(r);
        for (int k : {0, 1}) {
            char text[64];
            std::snprintf(text, sizeof text, "%.*f", k == 0 ? 0 : 2, t.records[r][k].f);
            EXPECT_EQ(text, rows[r][k]);
        }
        EXPECT_EQ(t.records[r][2], decimal(rows[r][2]));
    }
}

TEST(ExactDouble, EveryDecimalOfAtMost15DigitsComesBackAsItsText) {
    std::mt19937_64 random(11);
    for (int n = 0; n < 200000; ++n) {
        const int digits = 1 + int(random() % 15), decimals = int(random() % (digits + 1));
        std::string all;
        for (int k = 0; k < digits; ++k) all += char('0' + random() % 10);
        std::string whole = all.substr(0, size_t(digits - decimals));
        whole.erase(0, std::min(whole.find_first_not_of('0'), whole.size()));  // as printf writes it
        std::string text = std::string(random() % 2 ? "-" : "") + (whole.empty() ? "0" : whole);
        if (decimals) text += "." + all.substr(size_t(digits - decimals));
        Value out;
        ASSERT_TRUE(convertValue(decimal(text), FieldDef{"", ftFloat}, out)) << text;
        char back[64];
        std::snprintf(back, sizeof back, "%.*f", decimals, out.f);
        // A negative zero prints with its sign: compare the value then.
        if (out.f == 0) {
            ASSERT_EQ(text.find_first_not_of("-0."), std::string::npos) << text;
            continue;
        }
        ASSERT_EQ(std::string(back), text);
    }
    Value out;
    EXPECT_FALSE(convertValue(decimal("1234567890123456"), FieldDef{"", ftFloat}, out)) << "16 digits";
    EXPECT_FALSE(convertValue(decimal("0.1234567890123456"), FieldDef{"", ftFloat}, out)) << "16 digits";
    EXPECT_TRUE(convertValue(decimal("0.000000000000001"), FieldDef{"", ftFloat}, out));
}

}  // namespace
}  // namespace dbconv::testing
