// Damaged tables: each damage is a clear DbError, never a crash, a hang or a read outside
// the file's bytes.
#include <functional>

#include "data/byte_order.h"
#include "data/engine_options.h"
#include "data/paradox/layout.h"
#include "paradox_test_util.h"

namespace dbconv::testing {
namespace {

using namespace paradox;

// Builds a small undamaged table, keeps the bytes of its two files in memory, and lets each test
// write back a damaged copy and check what the reader makes of it. SetUp fills db and mb once the
// writer has finished, and the offset helpers locate a header, record or memo pointer within those
// bytes. Most tests copy the buffers before changing them, so no damage carries over from one case
// to the next. Errors are matched on their text and context. The salvage fixture adds options that
// collect repairs, and its test compares the rows recovered and the repairs reported, in order.
class ParadoxMalformed : public TempDirTest {
protected:
    // A table of 3 records (A10, I, M with a 10-byte leader): record 1's memo in a block of
    // its own, record 2's in a shared block, record 3's inside the record.
    void SetUp() override {
        // The base class goes first because ref() and path() work in the temporary directory.
        TempDirTest::SetUp();
        paradoxStore().create(ref("t.db"), TableSchema{{{"Nom", ftString, 10}, {"N", ftInteger}, {"Note", ftMemo}}, {}});
        auto w = paradoxStore().openAppend(ref("t.db"));
        // The three memo sizes choose the three ways of storing a memo: 3000 bytes take a block of
        // their own, 100 bytes go to a shared block, and the 5 bytes of "court" fit the 10-byte
        // leader. Changing a size can move a memo elsewhere and make the offsets used by the cases
        // point at something else.
        w->append({text("un"), integer(1), text(std::string(3000, 'a'))});
        w->append({text("deux"), integer(2), text(std::string(100, 'b'))});
        w->append({text("trois"), integer(3), text("court")});
        w->finish();
        // The writer is still alive here, so finish() has to come before the files are read.
        db = fileBytes(path("t.db"));
        mb = fileBytes(path("t.mb"));
    }

    // A record is 10 bytes of text, 4 of integer and 20 of memo, which makes 34. The memo's 20
    // bytes are its 10-byte leader followed by a 10-byte pointer, so the pointer starts at 14 + 10
    // = 24. These figures must follow any change to the fields created in SetUp.
    static constexpr size_t kHeader = 2048, kRecord = 34, kMemoPointer = 14 + 10;
    // Takes a 0-based record number, while error messages count from 1. The 6 bytes are the
    // block's own header, so record(1) is 2048 + 6 + 34 = 2088. No block size is added, which
    // limits it to records of block 1.
    static size_t record(int r) { return kHeader + 6 + size_t(r) * kRecord; }
    // Neither helper checks the range: the whole value must fit inside the string at the given
    // offset.
    static void put16at(std::string& s, size_t at, uint16_t v) { put16(reinterpret_cast<uint8_t*>(&s[at]), v); }
    static void put32at(std::string& s, size_t at, uint32_t v) { put32(reinterpret_cast<uint8_t*>(&s[at]), v); }

    std::string db, mb;
};

TEST_F(ParadoxMalformed, DamageIsAClearError) {
    struct Case {
        const char* what;
        // Receives copies of both files and changes them in place. Most cases touch one and leave
        // the other parameter unnamed.
        std::function<void(std::string& db, std::string& mb)> damage;
        // A fragment to look for in the error text, not the whole of it, so that the figures and
        // file names around it may vary.
        const char* message;
    } cases[] = {
        {"file shorter than a header", [](auto& d, auto&) { d.resize(40); }, "too short"},
        {"version 2", [](auto& d, auto&) { d[0x39] = 2; }, "Unsupported Paradox file version"},
        {"version 13", [](auto& d, auto&) { d[0x39] = 13; }, "Unsupported Paradox file version"},
        {"index file type", [](auto& d, auto&) { d[0x04] = 1; }, "Not a Paradox data file"},
        {"block size 0", [](auto& d, auto&) { d[0x05] = 0; }, "block size"},
        {"block size 33", [](auto& d, auto&) { d[0x05] = 33; }, "block size"},
        {"no field", [](auto& d, auto&) { put16at(d, 0x21, 0); }, "field count"},
        {"too many fields", [](auto& d, auto&) { put16at(d, 0x21, 300); }, "field count"},
        {"header past the file", [](auto& d, auto&) { put16at(d, 0x02, 0xF000); }, "beyond the end"},
        {"header too small for the names", [](auto& d, auto&) { put16at(d, 0x02, 0x90); }, "run past"},
        // One byte short: each block, and every value in it, read one byte early, as a success.
        {"header size off by one", [](auto& d, auto&) { put16at(d, 0x02, kHeader - 1); }, "not a multiple of 2048"},
        {"record size mismatch", [](auto& d, auto&) { put16at(d, 0x00, 35); }, "record size"},
        {"unknown type code", [](auto& d, auto&) { d[0x78] = 0x07; }, "Unknown or invalid Paradox field type"},
        {"long of 3 bytes", [](auto& d, auto&) { d[0x7B] = 3; }, "Unknown or invalid Paradox field type"},
        {"memo leader too long", [](auto& d, auto&) { d[0x7D] = (char)251; }, "Unknown or invalid"},
        {"unterminated names", [](auto& d, auto&) {
             // The sum is 120 + 283 = 403. The 6 stands for two bytes for each of the three
             // fields, the second being its size, which is why other cases change 0x7B and 0x7D to
             // alter the sizes of fields 2 and 3.
             const size_t names = 0x78 + 6 + 4 + 12 + 261;
             // Filling up to the end of the header leaves no zero byte that could end a name, so a
             // search for one has to stop at the header's limit.
             for (size_t k = names; k < kHeader; ++k) d[k] = 'x';
         }, "not terminated"},
        {"encrypted", [](auto& d, auto&) { put32at(d, 0x5C, 0x0A25E09A); }, "password protected"},
        // The header counting more records than block 1 holds, so that the chain is followed.
        {"chain loops", [](auto& d, auto&) { put16at(d, kHeader, 1); put32at(d, 0x06, 10); }, "loops"},
        {"chain leaves the file", [](auto& d, auto&) { put16at(d, kHeader, 500); put32at(d, 0x06, 10); }, "outside the file"},
        {"first block outside", [](auto& d, auto&) { put16at(d, 0x0E, 9); }, "outside the file"},
        {"record count not a multiple", [](auto& d, auto&) { put16at(d, kHeader + 4, 7); }, "invalid record count"},
        {"more records than a block holds", [](auto& d, auto&) { put16at(d, kHeader + 4, 34 * 600); }, "invalid record count"},
        {"block cut short", [](auto& d, auto&) { d.resize(kHeader + 6 + 40); }, "truncated"},
        {"blob pointer outside the blob file", [](auto& d, auto&) { put32at(d, record(0) + kMemoPointer, 0x00900000 | 0xFF); }, "block outside the blob file"},
        {"blob pointer not on a block", [](auto& d, auto&) { put32at(d, record(0) + kMemoPointer, 0x1100 | 0xFF); }, "Invalid blob reference"},
        {"blob length differs", [](auto& d, auto&) { put32at(d, record(0) + kMemoPointer + 4, 2999); }, "length differs"},
        {"blob length huge", [](auto& d, auto&) { put32at(d, record(0) + kMemoPointer + 4, 0xFFFFFFF0u); }, "too large"},
        {"shared entry outside", [](auto& d, auto&) {
             // Record 2 is the one whose memo lies in a shared block. Its pointer is at 2088 + 24
             // = 2112, and the length field that other cases change comes 4 bytes later.
             uint8_t* p = reinterpret_cast<uint8_t*>(&d[record(1) + kMemoPointer]);
             // The first byte of the pointer selects an entry of the shared block. This memo uses
             // entry 63, the one the last case damages, so 64 is one too far.
             p[0] = 64;
         }, "entry outside"},
        {"inline blob longer than its leader", [](auto& d, auto&) { put32at(d, record(2) + kMemoPointer + 4, 11); }, "no blob file position"},
        {"blob file cut to its header", [](auto&, auto& m) { m.resize(4096); }, "outside the blob file"},
        {"blob block freed", [](auto&, auto& m) { m[4096] = 4; }, "free or unknown block type"},
        {"blob data past the end", [](auto&, auto& m) { m.resize(4096 + 2000); }, "past the end"},
        {"shared entry damaged", [](auto&, auto& m) {
             // The shared block follows the single one (3000 + 9 bytes: one 4 KB chunk).
             m[8192 + 12 + 5 * 63] = 3;
         }, "damaged sub-allocated entry"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts again from the undamaged bytes.
        std::string d = db, m = mb;
        c.damage(d, m);
        // Both files are written even when one is unchanged, since the previous case may have left
        // either of them damaged or shortened.
        writeBytes(path("t.db"), d);
        writeBytes(path("t.mb"), m);
        try {
            // The whole table is read, so an error counts whether it comes on opening or only at a
            // later record.
            readAll(ref("t.db"));
            ADD_FAILURE() << "read without an error";
        } catch (const DbError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
            // The fragment "t." matches both t.db and t.mb, as the error may name either file.
            EXPECT_NE(std::string(e.what()).find("t."), std::string::npos) << "names the file: " << e.what();
        }
    }
}

// No record is read here: a table with a memo field must be refused on opening, before a caller
// has taken part of its rows.
TEST_F(ParadoxMalformed, MissingBlobFileFailsAtOpen) {
    fs::remove(path("t.mb"));
    try {
        paradoxStore().openRead(ref("t.db"));
        ADD_FAILURE() << "opened a table whose blob file is missing";
    } catch (const DbError& e) {
        EXPECT_NE(e.message().find("Blob file not found: t.mb"), std::string::npos) << e.what();
        // The message gives the bare name of the blob file, while the context carries the full
        // path of the table that needs it.
        EXPECT_EQ(e.context().table, path("t.db"));
    }
    // The file now exists and has 4096 bytes, so its presence and size are not enough: its content
    // has to be checked too.
    writeBytes(path("t.mb"), std::string(4096, 'x'));
    EXPECT_THROW(paradoxStore().openRead(ref("t.db")), DbError) << "a blob file without its header";
}

TEST_F(ParadoxMalformed, StructureThatDisagreesWithTheFileFailsAtOpenNamingBothFigures) {
    struct Case {
        const char* what;
        // These cases change the .db file alone. The .mb file stays as SetUp wrote it, so a
        // failure can't come from the blobs.
        std::function<void(std::string& db)> damage;
        const char* message;
    } cases[] = {
        {"more records in the header than in the blocks", [](auto& d) { put32at(d, 0x06, 500); },
         "the header counts 500 records, its blocks hold 3"},
        {"more blocks in the header than in the file", [](auto& d) { put16at(d, 0x0C, 4); },
         "the header counts 4 blocks, the file holds 1"},
        // Read once as a whole table although no block was counted.
        {"no block in the header", [](auto& d) { put16at(d, 0x0C, 0); },
         "l'en-tête compte 0 bloc, sa chaîne de blocs passe par le bloc 1"},
        {"file cut inside the records", [](auto& d) { d.resize(record(2) + 10); },
         "block 1 is truncated: it holds 3 records, the file has 2 of them"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string d = db;
        c.damage(d);
        writeBytes(path("t.db"), d);
        try {
            // Opening alone must throw. The reader therefore has to compare the header's counts
            // with the block chain before it returns the first record.
            paradoxStore().openRead(ref("t.db"));
            ADD_FAILURE() << "opened";
        } catch (const DbError& e) {
            EXPECT_NE(e.message().find(c.message), std::string::npos) << e.what();
            EXPECT_EQ(e.context().table, path("t.db"));
        }
    }
}

TEST_F(ParadoxMalformed, HeaderCountEndsTheTable) {
    // Records past the header's count (a copy killed before it counted them) are not read,
    // nor is the chain beyond them followed.
    put32at(db, 0x06, 2);
    // Block 77 doesn't exist, so following the link would fail. A read without an error shows that
    // the reader stopped at the count of 2, although block 1 holds 3 records.
    put16at(db, kHeader, 77);
    writeBytes(path("t.db"), db);
    const Table t = readAll(ref("t.db"));
    ASSERT_EQ(t.records.size(), 2u);
    EXPECT_EQ(t.records[1][0], text("deux"));
}

TEST_F(ParadoxMalformed, ValueThatCannotBeReadNamesFieldRecordAndBytes) {
    // A fourth field of each kind that can hold an undefined value, in a table of its own.
    paradoxStore().create(ref("v.db"), TableSchema{{{"L", ftBoolean}, {"D", ftDate}, {"T", ftTime}, {"H", ftDateTime},
                                                    {"B", ftBCD, 10, 2}},
                                                   {}});
    {
        auto w = paradoxStore().openAppend(ref("v.db"));
        w->append({boolean(true), date(2020, 1, 2), timeOfDay(10, 0, 0), dateTime(2020, 2, 1, 1, 0, 1), decimal("1.50")});
        w->append({boolean(false), date(2020, 1, 3), timeOfDay(11, 0, 0), dateTime(2020, 2, 1, 1, 0, 2), decimal("-2.25")});
        w->finish();
    }
    // Taken once the writer has been released and left unchanged, so each case has one bad value
    // in an otherwise readable table.
    const std::string good = fileBytes(path("v.db"));
    const size_t second = 2048 + 6 + 34;  // record 2 (1 + 4 + 4 + 8 + 17 bytes per record)
    std::string zeroDigits;  // the text of 16 zero bytes
    // The expected message lists stored bytes as a space and two hex digits each, so the 16 zero
    // bytes that follow C3 add " 00" sixteen times.
    for (int k = 0; k < 16; ++k) zeroDigits += " 00";
    struct Case {
        const char* what;
        // Offset within the record: the fields take 1, 4, 4, 8 and 17 bytes, so they start at 0,
        // 1, 5, 9 and 17.
        size_t at;
        // Values containing zero bytes are built with an explicit length, because a plain literal
        // would end at the first zero.
        std::string bytes;
        const char* field;
        std::string message;
    } cases[] = {
        {"logical 0x02", 0, "\x02", "L", "Invalid logical value (stored bytes 02)"},
        {"logical 0x82", 0, "\x82", "L", "Invalid logical value (stored bytes 82)"},
        {"date after 9999-12-31", 1, std::string("\x80\x38\xB9\xFF", 4), "D", "Invalid date value (stored bytes 80 38 B9 FF)"},
        {"negative date", 1, std::string("\x7F\xFF\xFF\xFF", 4), "D", "Invalid date value (stored bytes 7F FF FF FF)"},
        {"time of 24:00", 5, std::string("\x85\x26\x5C\x00", 4), "T", "Invalid time value (stored bytes 85 26 5C 00)"},
        {"timestamp before day 1", 9, std::string("\x3F\xF0\0\0\0\0\0\0", 8), "H",
         "Invalid timestamp value (stored bytes 3F F0 00 00 00 00 00 00)"},
        {"BCD stating 3 decimals in a field of 2", 17, "\xC3" + std::string(16, '\0'), "B",
         "Invalid BCD value (stored bytes C3" + zeroDigits + ")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string d = good;
        // Replaces as many bytes as it removes, so the file keeps its size and the other values
        // their places.
        d.replace(second + c.at, c.bytes.size(), c.bytes);
        writeBytes(path("v.db"), d);
        auto reader = paradoxStore().openRead(ref("v.db"));
        Record r;
        // Record 1 is intact and must still be returned: a bad value raises its error when its own
        // record is reached, not on opening.
        ASSERT_TRUE(reader->next(r));
        try {
            reader->next(r);
            ADD_FAILURE() << "read";
        } catch (const DbError& e) {
            // The whole message is compared here. Field, record and table are not part of it and
            // are checked through the context.
            EXPECT_EQ(e.message(), c.message);
            EXPECT_EQ(e.context().field, c.field);
            EXPECT_EQ(e.context().record, 2);
            EXPECT_EQ(e.context().table, path("v.db"));
        }
    }
}

// Salvage reads what a damaged table holds and reports each repair.
class ParadoxSalvage : public ParadoxMalformed {
protected:
    void SetUp() override {
        ParadoxMalformed::SetUp();
        // Only readers given these options salvage. The table itself was written by the base SetUp
        // with the store's usual ones.
        salvage.salvage = true;
        // The callback appends to a member of this fixture, so a reader holding it must not
        // outlive the test.
        salvage.onRepair = [this](const std::string& r) { repairs.push_back(r); };
    }
    EngineOptions salvage;
    std::vector<std::string> repairs;
};

TEST_F(ParadoxSalvage, ReadsWhatTheFileHoldsAndReportsEachRepair) {
    struct Case {
        const char* what;
        std::function<void(std::string& db, std::string& mb)> damage;
        std::vector<Value> names;           // the first field of each record read
        // A memo that can't be recovered is expected as null, with its record kept. With the blob
        // file missing, records 1 and 2 lose theirs, while record 3 keeps "court", which is stored
        // in the record.
        std::vector<Value> memos;           // the third
        // One damage can cause several reports. The file cut inside record 3 gives two: the
        // truncated block, then the header's count of 3 against the 2 records left.
        std::vector<std::string> repairs;   // a piece of each repair reported, in order
    } cases[] = {
        {"header counting more records", [](auto& d, auto&) { put32at(d, 0x06, 500); },
         {text("un"), text("deux"), text("trois")}, {text(std::string(3000, 'a')), text(std::string(100, 'b')), text("court")},
         {"the header counts 500 records, its blocks hold 3"}},
        {"file cut inside record 3", [](auto& d, auto&) { d.resize(record(2) + 10); },
         {text("un"), text("deux")}, {text(std::string(3000, 'a')), text(std::string(100, 'b'))},
         {"the file has 2 of them", "the header counts 3 records, its blocks hold 2"}},
        {"chain leaving the file", [](auto& d, auto&) { put16at(d, kHeader, 9); put32at(d, 0x06, 10); },
         {text("un"), text("deux"), text("trois")}, {text(std::string(3000, 'a')), text(std::string(100, 'b')), text("court")},
         {"block 9 lies outside the file", "the header counts 10 records, its blocks hold 3"}},
        {"header counting no block", [](auto& d, auto&) { put16at(d, 0x0C, 0); },
         {text("un"), text("deux"), text("trois")}, {text(std::string(3000, 'a')), text(std::string(100, 'b')), text("court")},
         {"l'en-tête compte 0 bloc, sa chaîne de blocs passe par le bloc 1 ; en-tête réparé"}},
        {"blob file missing", [](auto&, auto& m) { m.clear(); },
         {text("un"), text("deux"), text("trois")}, {null(), null(), text("court")},
         {"Blob file not found", "Record: 1", "Record: 2"}},
        {"unreadable blob of record 2", [](auto& d, auto&) { put32at(d, record(1) + kMemoPointer + 4, 99); },
         {text("un"), text("deux"), text("trois")}, {text(std::string(3000, 'a')), null(), text("court")},
         {"length differs from the blob entry's"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The list belongs to the fixture and would otherwise still hold the previous case's
        // reports.
        repairs.clear();
        std::string d = db, m = mb;
        c.damage(d, m);
        writeBytes(path("t.db"), d);
        // Removed first so that an empty buffer stands for a missing file rather than an empty
        // one.
        fs::remove(path("t.mb"));
        if (!m.empty()) writeBytes(path("t.mb"), m);
        const Table t = readAll(ref("t.db"), salvage);
        ASSERT_EQ(t.records.size(), c.names.size());
        for (size_t r = 0; r < t.records.size(); ++r) {
            EXPECT_EQ(t.records[r][0], c.names[r]) << r;
            EXPECT_EQ(t.records[r][2], c.memos[r]) << r;
        }
        // The counts must match before the loop below indexes both lists, and an unexpected extra
        // repair fails here too.
        ASSERT_EQ(repairs.size(), c.repairs.size()) << ::testing::PrintToString(repairs);
        for (size_t k = 0; k < repairs.size(); ++k) EXPECT_NE(repairs[k].find(c.repairs[k]), std::string::npos) << repairs[k];
    }
}

TEST_F(ParadoxMalformed, BlobFileIsFoundInAnyLetterCase) {
    fs::rename(path("t.mb"), path("t.MB"));
    const Table t = readAll(ref("t.db"));
    ASSERT_EQ(t.records.size(), 3u);
    // Record 1 is checked because its memo lies in the blob file. Record 3's would read back even
    // if the file had not been found.
    EXPECT_EQ(t.records[0][2], text(std::string(3000, 'a')));
}

}  // namespace
}  // namespace dbconv::testing
