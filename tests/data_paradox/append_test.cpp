// Appending to real tables written by other programs: versions 3.0 to 7.x, keyed and not,
// with blob files, a short last block and an out-of-order block chain.
#include <functional>

#include "paradox_test_util.h"

namespace dbconv::testing {
namespace {

const fs::path kCorpus = fs::path(DBCONV_CORPUS_DIR) / "paradox";

class ParadoxAppendToCorpus : public TempDirTest {
protected:
    void copy(const std::string& stem) {
        for (const auto& e : fs::directory_iterator(kCorpus))
            if (e.path().stem() == stem) {
                fs::copy_file(e.path(), dir / e.path().filename());
                fs::permissions(dir / e.path().filename(), fs::perms::owner_write, fs::perm_options::add);
            }
    }
};

TEST_F(ParadoxAppendToCorpus, NewRecordsJoinTheOldOnesInTheTablesOrder) {
    struct Case {
        const char* stem;
        const char* file;
        std::function<Record(const std::vector<FieldDef>&, int)> make;
        size_t before;
        // Where the two new records are expected in the table's order.
        size_t firstAt, secondAt;
    } cases[] = {
        {"PCL", "PCL.DB",  // 3.0, not keyed, block 34 in the middle of the chain
         [](const std::vector<FieldDef>& f, int k) {
             Record r(f.size());
             r[0] = text("Nouvelle commande " + std::to_string(k));
             r[16] = integer(k);
             return r;
         },
         161, 161, 162},
        {"STATES", "STATES.DB",  // 3.0 keyed on a text field, no .PX, file not a block multiple
         [](const std::vector<FieldDef>& f, int k) {
             Record r(f.size());
             r[0] = text(k == 0 ? "AA" : "ZZ");
             r[1] = text("État " + std::to_string(k));
             return r;
         },
         53, 0, 54},
        {"AREACODE", "AREACODE.DB",  // 4.x keyed with .PX
         [](const std::vector<FieldDef>& f, int k) {
             Record r(f.size());
             r[0] = text(k == 0 ? "000" : "999");
             r[1] = text("Nulle part");
             return r;
         },
         135, 0, 136},
        {"CUSTOMER", "CUSTOMER.DB",  // 7.x keyed on an autoincrement, memos in the .MB
         [](const std::vector<FieldDef>& f, int k) {
             Record r(f.size());
             r[1] = text("Zoé");
             r[8] = text(std::string(size_t(3000 + k), 'z'));
             return r;
         },
         20, 20, 21},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        copy(c.stem);
        const Table old = readAll(ref(c.file));
        ASSERT_EQ(old.records.size(), c.before);
        std::vector<Record> added;
        {
            auto w = paradoxStore().openAppend(ref(c.file));
            for (int k = 0; k < 2; ++k) {
                added.push_back(c.make(w->fields(), k));
                w->append(added.back());
            }
            w->finish();
        }
        const Table t = readAll(ref(c.file));
        ASSERT_EQ(t.records.size(), c.before + 2);
        EXPECT_EQ(t.fields, old.fields);
        for (size_t i = 0; i < t.fields.size(); ++i) {
            if (t.fields[i].type == ftAutoInc) continue;  // numbered by the store
            EXPECT_EQ(t.records[c.firstAt][i], added[0][i]) << t.fields[i].name;
            EXPECT_EQ(t.records[c.secondAt][i], added[1][i]) << t.fields[i].name;
        }
        // The old records are all still there, in their order.
        size_t o = 0;
        for (size_t r = 0; r < t.records.size(); ++r)
            if (r != c.firstAt && r != c.secondAt) { EXPECT_EQ(t.records[r], old.records[o++]) << "record " << r + 1; }
        if (std::string(c.stem) == "CUSTOMER") {
            EXPECT_EQ(t.records[20][0], integer(45));  // after the header's highest number, 44
            EXPECT_EQ(t.records[21][0], integer(46));
        }
    }
}

// A keyed table whose file holds a free block (as one left by deleted records): rewritten in
// key order it is packed, and its header counts the blocks the new file holds.
TEST_F(ParadoxAppendToCorpus, KeyedTableWithAFreeBlockKeepsTrueBlockCounts) {
    copy("AREACODE");
    std::string db = fileBytes(path("AREACODE.DB"));
    const size_t headerSize = uint8_t(db[2]) | size_t(uint8_t(db[3])) << 8;
    const size_t blockSize = size_t(uint8_t(db[5])) * 1024;
    const auto blocksIn = [&](const std::string& bytes) { return (bytes.size() - headerSize + blockSize - 1) / blockSize; };
    const size_t blocks = blocksIn(db);
    db.resize(headerSize + (blocks + 1) * blockSize, '\0');
    for (size_t at : {size_t(0x0A), size_t(0x0C)}) {
        db[at] = char((blocks + 1) & 0xFF);
        db[at + 1] = char((blocks + 1) >> 8);
    }
    writeBytes(path("AREACODE.DB"), db);
    const size_t before = readAll(ref("AREACODE.DB")).records.size();
    {
        auto w = paradoxStore().openAppend(ref("AREACODE.DB"));
        Record r(w->fields().size());
        r[0] = text("999");
        r[1] = text("Nulle part");
        w->append(r);
        w->finish();
    }
    EXPECT_EQ(readAll(ref("AREACODE.DB")).records.size(), before + 1);
    const std::string after = fileBytes(path("AREACODE.DB"));
    const size_t counted = uint8_t(after[0x0C]) | size_t(uint8_t(after[0x0D])) << 8;
    EXPECT_EQ(counted, blocksIn(after));
}

TEST_F(ParadoxAppendToCorpus, KeyedTextTableUnderADictionarySortOrderIsRefused) {
    // The key order of a text key under such a sort order is one we cannot reproduce.
    copy("AREACODE");
    std::string db = fileBytes(path("AREACODE.DB"));
    db[0x29] = char(0xB7);  // 'intl'
    writeBytes(path("AREACODE.DB"), db);
    EXPECT_THROW(paradoxStore().openAppend(ref("AREACODE.DB")), DbError);
}

TEST_F(ParadoxAppendToCorpus, BytesFieldRefusesAValueItWouldStoreAsBlank) {
    // A Y value of zero bytes only is stored exactly as a blank and would read back as null.
    copy("bytes");
    const std::string file = fs::exists(dir / "bytes.db") ? "bytes.db" : "BYTES.DB";
    const size_t before = readAll(ref(file)).records.size();
    const std::string ones(255, '\x01');
    {
        auto w = paradoxStore().openAppend(ref(file));
        ASSERT_EQ(w->fields().size(), 1u);
        ASSERT_EQ(w->fields()[0].type, ftBytes);
        try {
            w->append({bytes(std::string(255, '\0'))});
            ADD_FAILURE() << "zero bytes accepted";
        } catch (const DbError& e) {
            EXPECT_EQ(e.context().field, w->fields()[0].name);
            EXPECT_EQ(e.context().record, int64_t(before + 1));
        }
        w->append({bytes(ones)});
        w->append({null()});
        w->finish();
    }
    const Table t = readAll(ref(file));
    ASSERT_EQ(t.records.size(), before + 2);
    EXPECT_EQ(t.records[before][0], bytes(ones));
    EXPECT_EQ(t.records[before + 1][0], null());
}

}  // namespace
}  // namespace dbconv::testing
