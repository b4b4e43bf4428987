// Creating and filling tables: every creatable field type keeps its values through a round
// trip, names are quoted, and a value the table cannot hold is named and not stored.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "mysql_support.h"

namespace dbconv::test {
namespace {

// Checks the store's write side against a live MySQL server. Tables are made with `create()`,
// mostly filled through a writer from `openAppend()`, then read back with `readAll()` or looked at
// through `Sql`, a connection beside the store's own. `typeCases()` feeds the round trip of types;
// the later tests build their own schemas for replacing, quoting, row size, refused values and
// batches. A writer needs `finish()` after its last `append()`, and is released before its table
// is read. Table names come from `uniqueName()`, and each test drops its tables at the end.
struct TypeCase {
    FieldDef def;
    // The type the store reports when the table is read back. It differs from `def.type` where the
    // column does not keep the distinction: ftAutoInc returns as ftInteger, ftCurrency as ftFloat,
    // ftGraphic as ftBlob.
    TFieldType readsAs;
    // The size reported on reading: characters for ftString, total digits for ftBCD, bytes for
    // ftBytes and ftVarBytes, and 0 for the types that carry none.
    int readSize;
    std::vector<Value> values;  // one per record
};

// Holds the zero byte, both quotes, the backslash and bytes that are not valid UTF-8, so a blob
// that was cut at a zero, escaped badly or converted as text would come back different. The
// counter is an int because a char could not reach 256 and the loop would not end.
std::string allBytes() {
    std::string s;
    for (int i = 0; i < 256; ++i) s += static_cast<char>(i);
    return s;
}

// Both letters take two bytes in UTF-8, so the 70,000 characters are 140,000 bytes, more than the
// 65,535 a MySQL TEXT column holds.
std::string longAccented() {
    std::string s;
    for (int i = 0; i < 70000; ++i) s += (i % 2) ? "é" : "ж";
    return s;
}

// Each case has four values, the last one null, so the fourth record is null in all its columns.
// The others sit at the edges of the type: the Japanese string is exactly 10 characters but 30
// bytes, which shows that the size of an ftString counts characters.
std::vector<TypeCase> typeCases() {
    // Taken from numeric_limits because the lowest value cannot be written as a literal:
    // 9223372036854775808 is already too large before the minus applies.
    const int64_t i64min = std::numeric_limits<int64_t>::min(), i64max = std::numeric_limits<int64_t>::max();
    return {
        {{"S", ftString, 10}, ftString, 10, {text("Zoë"), text(""), text("日本語テキスト１２３"), null()}},
        {{"SI", ftSmallint}, ftSmallint, 0, {integer(-32768), integer(32767), integer(0), null()}},
        {{"I", ftInteger}, ftInteger, 0, {integer(-2147483648LL), integer(2147483647), integer(-1), null()}},
        {{"W", ftWord}, ftWord, 0, {integer(0), integer(65535), integer(1), null()}},
        {{"L", ftLargeint}, ftLargeint, 0, {integer(i64min), integer(i64max), integer(0), null()}},
        {{"A", ftAutoInc}, ftInteger, 0, {integer(1), integer(2147483647), integer(3), null()}},
        {{"F", ftFloat}, ftFloat, 0, {real(0.1), real(-1.7976931348623157e308), real(4.9406564584124654e-324), null()}},
        {{"C", ftCurrency}, ftFloat, 0, {real(1234.56), real(-0.01), real(0), null()}},
        {{"N", ftBCD, 12, 4}, ftBCD, 12, {decimal("-12345678.1234"), decimal("0.0001"), decimal("0.0000"), null()}},
        {{"D", ftDate}, ftDate, 0, {date(1000, 1, 1), date(9999, 12, 31), date(2024, 2, 29), null()}},
        {{"T", ftTime}, ftTime, 0, {timeOfDay(0, 0, 0), timeOfDay(23, 59, 59, 999999), timeOfDay(12, 0, 1, 5), null()}},
        {{"DT", ftDateTime}, ftDateTime, 0,
         {dateTime(1000, 1, 1, 0, 0, 0), dateTime(9999, 12, 31, 23, 59, 59, 999999), dateTime(2000, 2, 29, 12, 30, 0, 1), null()}},
        {{"B", ftBoolean}, ftBoolean, 0, {boolean(true), boolean(false), boolean(true), null()}},
        {{"M", ftMemo}, ftMemo, 0, {text(longAccented()), text("Ελληνικά 😀"), text(""), null()}},
        {{"FM", ftFmtMemo}, ftBlob, 0, {bytes("{\\rtf1 x}"), bytes(""), bytes(allBytes()), null()}},
        {{"BL", ftBlob}, ftBlob, 0, {bytes(allBytes()), bytes(""), bytes(std::string(100000, '\0')), null()}},
        {{"G", ftGraphic}, ftBlob, 0, {bytes("\x89PNG"), bytes(""), bytes("x"), null()}},
        {{"PO", ftParadoxOle}, ftBlob, 0, {bytes("ole"), bytes(""), bytes("\xff"), null()}},
        {{"DO", ftDBaseOle}, ftBlob, 0, {bytes("ole"), bytes(""), bytes("\xff"), null()}},
        {{"TB", ftTypedBinary}, ftBlob, 0, {bytes("tb"), bytes(""), bytes(std::string(1, '\0')), null()}},
        {{"BY", ftBytes, 4}, ftBytes, 4, {bytes(std::string("\0\x01\x02\xff", 4)), bytes("abcd"), bytes("wxyz"), null()}},
        {{"VB", ftVarBytes, 8}, ftVarBytes, 8, {bytes("\xff"), bytes(""), bytes("12345678"), null()}},
    };
}

TEST(MysqlWrite, EveryCreatableTypeKeepsItsValues) {
    const auto cases = typeCases();
    // The store says it creates every type listed here, and nothing is left out of the test.
    EXPECT_EQ(mysqlStore().limits().creatableTypes.size(), cases.size());
    // With the counts equal, finding each case's type in the store's list means the list holds no
    // untested type, as long as neither side repeats one. A new creatable type therefore needs a
    // case in `typeCases()`.
    for (const TypeCase& c : cases) {
        const auto& types = mysqlStore().limits().creatableTypes;
        EXPECT_NE(std::find(types.begin(), types.end(), c.def.type), types.end()) << fieldTypeName(c.def.type);
    }
    const TableRef ref{"odbc_mysql", uniqueName("roundtrip")};
    TableSchema schema;
    // One column per case, in the same order, so column i of a record read back belongs to
    // `cases[i]`.
    for (const TypeCase& c : cases) schema.fields.push_back(c.def);
    mysqlStore().create(ref, schema);
    {
        auto writer = mysqlStore().openAppend(ref);
        // The first case sets the number of records, so every case must have as many values: a
        // shorter list would be read past its end.
        for (size_t row = 0; row < cases[0].values.size(); ++row) {
            Record r;
            // Turns the cases round: they hold their values by column, while the writer takes them
            // by record.
            for (const TypeCase& c : cases) r.push_back(c.values[row]);
            writer->append(r);
        }
        writer->finish();
    }
    std::vector<FieldDef> fields;
    const auto records = readAll(ref, &fields);
    ASSERT_EQ(fields.size(), cases.size());
    ASSERT_EQ(records.size(), cases[0].values.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(fieldTypeName(cases[i].def.type));
        EXPECT_EQ(fields[i].name, cases[i].def.name);
        // Compares the names of the types, so that a failure prints a readable name instead of a
        // number.
        EXPECT_STREQ(fieldTypeName(fields[i].type), fieldTypeName(cases[i].readsAs));
        EXPECT_EQ(fields[i].size, cases[i].readSize);
        for (size_t row = 0; row < records.size(); ++row) {
            const Value& got = records[row][i];
            const std::string shown = debugText(got);
            // Compared inside EXPECT_TRUE because EXPECT_EQ would print both values whole on a
            // failure, and some are over 100,000 bytes; the message cuts them to 80.
            EXPECT_TRUE(got == cases[i].values[row])
                << "row " << row << ": " << shown.substr(0, 80) << " instead of "
                << debugText(cases[i].values[row]).substr(0, 80);
        }
    }
    Sql().exec("drop table " + quoted(ref.table));
}

TEST(MysqlWrite, CreateReplacesAndKeepsThePlaceholderKey) {
    const TableRef ref{"odbc_mysql", uniqueName("replace")};
    Sql sql;
    // The table to be replaced is made by raw SQL, with another column and a row, so anything left
    // of it would show in the reads below.
    sql.exec("drop table if exists " + quoted(ref.table));
    sql.exec("create table " + quoted(ref.table) + " (old INT)");
    sql.exec("insert into " + quoted(ref.table) + " values (1)");
    TableSchema placeholder;
    placeholder.fields = {{"BIDON", ftString, 10}};
    placeholder.indexes = {{"PrimaryIndex", {"BIDON"}, ixPrimary | ixUnique}};
    mysqlStore().create(ref, placeholder);
    std::vector<FieldDef> fields;
    EXPECT_TRUE(readAll(ref, &fields).empty());
    ASSERT_EQ(fields.size(), 1u);
    EXPECT_EQ(fields[0], (FieldDef{"BIDON", ftString, 10, 0, true}));  // a primary key is never null
    // MySQL names a primary key PRIMARY whatever name the schema gives it, so "PrimaryIndex" would
    // not be found here. The view has one row per key column, hence 1.
    EXPECT_EQ(sql.one("select count(*) from information_schema.statistics where table_schema = database() and "
                      "table_name = '" + ref.table + "' and index_name = 'PRIMARY'"),
              "1");
    // Again, over the placeholder: the key goes with it.
    mysqlStore().create(ref, {{{"N", ftInteger}}, {}});
    readAll(ref, &fields);
    ASSERT_EQ(fields.size(), 1u);
    EXPECT_EQ(fields[0].name, "N");
    // No filter on the index name this time: 0 means that no index of any kind is left.
    EXPECT_EQ(sql.one("select count(*) from information_schema.statistics where table_schema = database() and "
                      "table_name = '" + ref.table + "'"),
              "0");
    sql.exec("drop table " + quoted(ref.table));
}

TEST(MysqlWrite, NameWithBackquoteSemicolonAndSpacesIsOneIdentifier) {
    Sql sql;
    const std::string victim = uniqueName("victim");
    sql.exec("create table if not exists " + quoted(victim) + " (x INT)");
    // Each of these would end the identifier or the statement if it were not quoted.
    const std::vector<std::string> bases = {"a`b; drop table " + victim + "; -- x", "avec des espaces é", "`", "x'\"\\"};
    for (const std::string& base : bases) {
        SCOPED_TRACE(base);
        // The prefix goes in front of the awkward part, so even the lone backquote gives a name of
        // this process's own. For process 12 it is t12_` and `quoted()` writes it with the
        // backquote doubled.
        const TableRef ref{"odbc_mysql", uniqueName("") + base};
        mysqlStore().create(ref, {{{"a`b c;", ftString, 5}, {"n", ftInteger}}, {}});
        EXPECT_TRUE(mysqlStore().exists(ref));
        {
            auto w = mysqlStore().openAppend(ref);
            w->append({text("ok"), integer(7)});
            w->finish();
        }
        std::vector<FieldDef> fields;
        const auto records = readAll(ref, &fields);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(fields[0].name, "a`b c;");
        EXPECT_EQ(records[0][0], text("ok"));
        mysqlStore().create(ref, {{{"again", ftInteger}}, {}});  // replacing finds the same table
        sql.exec("drop table " + quoted(ref.table));
        // The raw DROP used the name as `quoted()` spells it. If the store had created the table
        // under any other name, it would still exist here.
        EXPECT_FALSE(mysqlStore().exists(ref));
    }
    // The first name contains a DROP of this table, written without quotes, which works as SQL
    // because `uniqueName()` adds only letters, digits and an underscore. A count of 0 would mean
    // that it ran.
    EXPECT_EQ(sql.one("select count(*) from information_schema.tables where table_schema = database() and "
                      "table_name = '" + victim + "'"),
              "1");
    sql.exec("drop table " + quoted(victim));
}

TEST(MysqlWrite, ManyWideStringsFitTheServersRowLimit) {
    const TableRef ref{"odbc_mysql", uniqueName("wide")};
    TableSchema schema;
    // At up to four bytes a character, 120 columns of 254 are 121,920 bytes, beyond the 65,535
    // MySQL allows in a row. They cannot all be plain VARCHAR columns in utf8mb4.
    for (int i = 0; i < 120; ++i) schema.fields.push_back({"F" + std::to_string(i), ftString, 254});
    mysqlStore().create(ref, schema);
    // 254 characters but 255 bytes: it fills the column exactly, and would be refused if the size
    // were counted in bytes.
    const std::string full = std::string(253, 'x') + "é";
    {
        auto w = mysqlStore().openAppend(ref);
        w->append(Record(schema.fields.size(), text(full)));
        w->finish();
    }
    std::vector<FieldDef> fields;
    const auto records = readAll(ref, &fields);
    ASSERT_EQ(records.size(), 1u);
    for (size_t i = 0; i < fields.size(); ++i) {
        // The store may make some columns memos to stay under the limit. Either type passes,
        // provided that the value comes back whole.
        EXPECT_TRUE(fields[i].type == ftString || fields[i].type == ftMemo) << fields[i].name;
        EXPECT_EQ(records[0][i], text(full)) << fields[i].name;
    }
    Sql().exec("drop table " + quoted(ref.table));
}

TEST(MysqlWrite, ManyShortStringsFitAnInnoDbPage) {
    // 200 strings of 50 characters: 40,000 bytes of utf8mb4 in a row, five times what InnoDB
    // keeps in a page for strings it cannot move out of it.
    const TableRef ref{"odbc_mysql", uniqueName("page")};
    TableSchema schema;
    for (int i = 0; i < 200; ++i) schema.fields.push_back({"F" + std::to_string(i), ftString, i % 2 ? 50 : 10});
    mysqlStore().create(ref, schema);
    std::string emoji;
    for (int i = 0; i < 50; ++i) emoji += "😀";
    Record full;
    // Fills each column to its declared size: 50 emoji of four bytes each, or ten digits.
    for (const FieldDef& f : schema.fields) full.push_back(text(f.size == 50 ? emoji : "0123456789"));
    {
        auto w = mysqlStore().openAppend(ref);
        w->append(full);
        w->finish();
    }
    std::vector<FieldDef> fields;
    const auto records = readAll(ref, &fields);
    ASSERT_EQ(records.size(), 1u);
    for (size_t i = 0; i < fields.size(); ++i) {
        // Turning columns into memos is not accepted here, unlike in the test of wide strings; a
        // size larger than the one asked for is.
        EXPECT_EQ(fields[i].type, ftString) << fields[i].name;
        EXPECT_GE(fields[i].size, schema.fields[i].size) << fields[i].name;
        EXPECT_EQ(records[0][i], full[i]) << fields[i].name;
    }
    Sql().exec("drop table " + quoted(ref.table));
}

// A value the column cannot hold exactly is refused before anything is sent: the error names
// the field and the record, and the records before it are stored.
TEST(MysqlWrite, ValueThatDoesNotFitIsNamedAndEarlierRecordsStay) {
    struct Case {
        FieldDef def;
        Value good, bad;
    };
    // Most pairs put a value at or near the limit beside one just past it: 999.99 fits five digits
    // with two decimals, 1000.00 does not. Others show that nothing is converted or rounded to
    // fit: 1.255 is not cut to two decimals, the text "5" is not taken as a number, and a byte
    // that is not valid UTF-8 is refused.
    const std::vector<Case> cases = {
        {{"S", ftString, 3}, text("ééé"), text("éééé")},
        {{"S", ftString, 3}, text("abc"), text(std::string("a\xff", 2))},
        {{"SI", ftSmallint}, integer(-32768), integer(32768)},
        {{"W", ftWord}, integer(65535), integer(-1)},
        {{"I", ftInteger}, integer(1), integer(int64_t{1} << 31)},
        {{"N", ftBCD, 5, 2}, decimal("999.99"), decimal("1000.00")},
        {{"N", ftBCD, 5, 2}, decimal("1.25"), decimal("1.255")},
        {{"F", ftFloat}, real(1e308), real(std::nan(""))},
        {{"F", ftFloat}, real(1), real(INFINITY)},
        {{"D", ftDate}, date(2024, 2, 29), date(2023, 2, 29)},
        {{"D", ftDate}, date(1, 1, 1), date(0, 1, 1)},
        {{"T", ftTime}, timeOfDay(23, 59, 59), timeOfDay(24, 0, 0)},
        {{"BY", ftBytes, 2}, bytes("ab"), bytes("abc")},
        {{"VB", ftVarBytes, 2}, bytes("a"), bytes("abc")},
        {{"B", ftBoolean}, boolean(true), text("true")},
        {{"I", ftInteger}, integer(5), text("5")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(fieldTypeName(c.def.type)) + " " + debugText(c.bad));
        const TableRef ref{"odbc_mysql", uniqueName("refuse")};
        mysqlStore().create(ref, {{{"id", ftInteger}, c.def}, {}});
        auto w = mysqlStore().openAppend(ref);
        for (int i = 1; i <= 3; ++i) w->append({integer(i), c.good});
        try {
            w->append({integer(4), c.bad});
            FAIL() << "accepted";
        } catch (const DbError& e) {
            EXPECT_EQ(e.context().field, c.def.name);
            // Records are counted from 1, so the one after the three good ones is 4.
            EXPECT_EQ(e.context().record, 4);
            EXPECT_EQ(e.context().table, ref.table);
        }
        w.reset();  // released without finish(): what was stored stays
        const auto records = readAll(ref);
        // All three are in the table though `finish()` was never called, so a failed append does
        // not cost the records accepted before it.
        ASSERT_EQ(records.size(), 3u);
        EXPECT_TRUE(records[2][1] == c.good) << debugText(records[2][1]);
        Sql().exec("drop table " + quoted(ref.table));
    }
}

// What only the server can judge (a broken key) fails the whole batch; the store then finds
// the record, and keeps those before it.
TEST(MysqlWrite, RecordTheServerRefusesIsNamedInsideABatch) {
    const TableRef ref{"odbc_mysql", uniqueName("dupkey")};
    mysqlStore().create(ref, {{{"id", ftInteger}, {"v", ftString, 10}}, {{"PrimaryIndex", {"id"}, ixPrimary | ixUnique}}});
    auto w = mysqlStore().openAppend(ref);
    const int bad = 150000, total = 200000;  // several batches before the bad record, and one after
    try {
        // The refusal shows when the batch holding the bad record is sent: at an append or at finish.
        for (int i = 1; i <= total; ++i) {
            // Record 150000 carries the id 7 and the text v150000, so it clashes with record 7,
            // stored long before.
            w->append({integer(i == bad ? 7 : i), text("v" + std::to_string(i))});  // repeats the key 7
            // Batches are stored while later ones are filled.
            if (i == bad - 1) { EXPECT_GE(std::stoi(Sql().one("select count(*) from " + quoted(ref.table))), 1); }
        }
        w->finish();
        FAIL() << "a duplicate key was accepted";
    } catch (const DbError& e) {
        // The number counts from the writer's first record, not from the start of the batch that
        // failed.
        EXPECT_EQ(e.context().record, bad);
        EXPECT_NE(std::string(e.what()).find("Duplicate"), std::string::npos) << e.what();
        // 23000 is the SQLSTATE for a broken integrity constraint.
        EXPECT_NE(e.context().detail.find("23000"), std::string::npos) << e.context().detail;
    }
    // Once failed, the writer takes nothing more and its error stands: an append (more than a
    // batch of them) and a second finish report it, instead of filling past the batch or
    // finishing as if all was stored.
    for (int i = total + 1; i <= 2 * total; ++i) {
        try {
            // These ids are new to the table, so the server would have no reason to refuse them:
            // only the error the writer keeps can.
            w->append({integer(i), text("late")});
            FAIL() << "record " << i << " was taken after the failure";
            break;
        } catch (const DbError& e) {
            // The error still names the first bad record, not the one just offered. ASSERT ends
            // the test at the first mismatch instead of reporting up to 200,000 of them.
            ASSERT_EQ(e.context().record, bad) << e.what();
        }
    }
    try {
        w->finish();
        FAIL() << "a failed writer finished without an error";
    } catch (const DbError& e) {
        EXPECT_EQ(e.context().record, bad) << e.what();
    }
    w.reset();
    Sql sql;
    EXPECT_EQ(sql.one("select count(*) from " + quoted(ref.table)), std::to_string(bad - 1));
    // The ids are unique, so 149,999 matches between 1 and 149,999 mean each is there once with
    // its own text: nothing lost, doubled or mixed up when the failed batch was sorted out.
    EXPECT_EQ(sql.one("select count(*) from " + quoted(ref.table) + " where id between 1 and " + std::to_string(bad - 1) +
                      " and v = concat('v', id)"),
              std::to_string(bad - 1));
    sql.exec("drop table " + quoted(ref.table));
}

TEST(MysqlWrite, LargeValuesAreSentInBoundedBatches) {
    const TableRef ref{"odbc_mysql", uniqueName("bigvalues")};
    mysqlStore().create(ref, {{{"id", ftInteger}, {"m", ftMemo}, {"b", ftBlob}}, {}});
    const std::string big(3 << 20, 'q');  // more than one batch's bound after a few records
    {
        auto w = mysqlStore().openAppend(ref);
        // Each memo is 3 MiB, and the blob is as long in odd records and empty in even ones: 18
        // large values, 54 MiB in all.
        for (int i = 0; i < 12; ++i) w->append({integer(i), text(big), bytes(i % 2 ? big : std::string())});
        w->finish();
    }
    Sql sql;
    EXPECT_EQ(sql.one("select count(*) from " + quoted(ref.table) + " where length(m) = " + std::to_string(big.size())), "12");
    // Six records have a full blob; the empty ones add 0.
    EXPECT_EQ(sql.one("select sum(length(b)) from " + quoted(ref.table)), std::to_string(6 * big.size()));
    sql.exec("drop table " + quoted(ref.table));
}

}  // namespace
}  // namespace dbconv::test
