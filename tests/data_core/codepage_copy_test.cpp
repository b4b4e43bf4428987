// Code pages through the whole engine: a table read by one local store and written by another.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "data/batch_move.h"
#include "data/engine.h"
#include "data/error.h"

namespace dbconv {
namespace {

namespace fs = std::filesystem;

class CodePageCopy : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "dbconv-codepage-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }
    const std::string& dir() const { return m_dir; }

    void writeFile(const std::string& name, const std::string& bytes) const {
        std::ofstream(m_dir + "/" + name, std::ios::binary) << bytes;
    }

    // Copies `source` into a new table `dest` of the same directory through the engine; returns
    // the records moved.
    int64_t copy(const std::string& source, const std::string& dest) const {
        TQuery query;
        query.DatabaseName = "";
        query.SQL = localSelectAll(m_dir + "/" + source);
        TTable table;
        table.setDatabaseName(m_dir);
        table.setTableName(dest);
        TBatchMove move;
        move.Source = &query;
        move.Destination = &table;
        return move.Execute();
    }

private:
    std::string m_dir;
};

// A dBASE III table of one record whose only field is `text` (4 bytes), in the code page of
// language driver `ldid`: 32 bytes of header, one field descriptor, 0x0D, the record and 0x1A.
std::string oneFieldDbf(uint8_t ldid, const std::string& text) {
    std::string t(32, '\0');
    t[0] = 0x03;
    t[1] = 99, t[2] = 1, t[3] = 1;
    t[4] = 1;                    // one record
    t[8] = 65;                   // header length
    t[10] = 1 + static_cast<char>(text.size());  // record length
    t[29] = static_cast<char>(ldid);
    std::string field(32, '\0');
    field.replace(0, 4, "NAME");
    field[11] = 'C';
    field[16] = static_cast<char>(text.size());
    return t + field + "\x0d" + " " + text + "\x1a";
}

// CP949 text ending in A2 E8, a code the converter has no character for, once crashed every
// copy from such a table. It now either reaches the destination as U+FFFD or is refused with a
// message; both are sound, a crash is not.
TEST_F(CodePageCopy, UndefinedDoubleByteCodeAtTheEndOfAFieldIsReplacedOrRefused) {
    const std::string table = oneFieldDbf(0x79, "ab\xa2\xe8");
    ASSERT_EQ(table.size(), 71u);
    writeFile("k949.dbf", table);
    for (const char* dest : {"out.db", "out.dbf"}) {
        SCOPED_TRACE(dest);
        try {
            EXPECT_EQ(copy("k949.dbf", dest), 1);
            TQuery back;
            back.DatabaseName = "";
            back.SQL = localSelectAll(dir() + "/" + dest);
            back.Open();
            Record record;
            ASSERT_TRUE(back.reader().next(record));
            EXPECT_EQ(record[0].s, "ab\ufffd");
        } catch (const DbError& e) {
            EXPECT_NE(std::string(e.what()).find("NAME"), std::string::npos) << e.what();
        }
    }
}

}  // namespace
}  // namespace dbconv
