// Copies running side by side in one process, each with its own settings: what one asks (the
// salvage of a damaged source, a destination's code page) and what one finds (the code page it
// read, its repairs) never reach the other.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "copy_fixture.h"
#include "data/error.h"

namespace dbconv {
namespace {

using namespace dbconv::testing;

void patchByte(const std::string& path, std::streamoff at, char byte) {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(at);
    f.put(byte);
}

struct Copy {
    TQuery query;
    TTable table;
    int64_t moved = -1;
    std::string error;
    std::vector<std::string> repairs;

    Copy(const std::string& from, const std::string& dir, const std::string& to, EngineOptions options) {
        if (options.salvage) options.onRepair = [this](const std::string& r) { repairs.push_back(r); };
        query.SQL = localSelectAll(from);
        query.Options = options;
        table.setDatabaseName(dir);
        table.setTableName(to);
        table.Options = options;
    }
    void run() {
        try {
            TBatchMove move;
            move.Source = &query;
            move.Destination = &table;
            moved = move.Execute();
            table.Close();
        } catch (const DbError& e) {
            error = e.what();
        }
        query.Close();
    }
};

TEST(CopySettings, CopiesSideBySideKeepTheirOwnSettingsAndFindings) {
    TempDir dir;
    const std::string cut = dir.path() + "/cut.dbf", ru = dir.path() + "/ru.dbf";
    const std::vector<FieldDef> fields = {{"ID", ftInteger}, {"NAME", ftString, 60}};
    std::vector<Record> records;
    for (int k = 1; k <= 5; ++k) {
        Record r(2);
        r[0].setInt(k);
        r[1].setText("Съешь же ещё этих мягких французских булок " + std::to_string(k));
        records.push_back(r);
    }
    auto write866 = [&](const std::string& name, size_t count) {
        TableSchema schema{fields, {}};
        schema.codePage = 866;
        storeFor({dir.path(), name}).create({dir.path(), name}, schema);
        auto w = storeFor({dir.path(), name}).openAppend({dir.path(), name});
        for (size_t k = 0; k < count; ++k) w->append(records[k]);
        w->finish();
    };
    write866("cut.dbf", 2);
    patchByte(cut, 4, 3);  // the header counts 3 records, the file holds 2
    write866("ru.dbf", records.size());
    patchByte(ru, 29, 0);  // no language driver: the code page is found from the text

    Copy salvaged(cut, dir.path(), "a.db", {.destEncoding = "1251", .salvage = true});
    Copy refused(cut, dir.path(), "b.db", {});
    Copy detected(ru, dir.path(), "c.db", {});
    std::thread t1([&] { salvaged.run(); }), t2([&] { refused.run(); }), t3([&] { detected.run(); });
    t1.join();
    t2.join();
    t3.join();

    EXPECT_EQ(salvaged.error, "");
    EXPECT_EQ(salvaged.moved, 2);
    ASSERT_EQ(salvaged.repairs.size(), 1u);
    EXPECT_NE(salvaged.repairs[0].find("counts 3 records but the file holds 2"), std::string::npos);
    EXPECT_NE(refused.error.find("Damaged table"), std::string::npos) << refused.error;
    EXPECT_EQ(detected.error, "");
    EXPECT_EQ(detected.moved, 5);
    EXPECT_EQ(detected.query.readCodePage(), 866);
    EXPECT_TRUE(detected.query.readCodePageDetected());
    EXPECT_FALSE(salvaged.query.readCodePageDetected());

    // Each destination in its own copy's code page: the one asked, the source's.
    auto reader = storeFor({dir.path(), "a.db"}).openRead({dir.path(), "a.db"});
    EXPECT_EQ(reader->codePage(), 1251);
    reader = storeFor({dir.path(), "c.db"}).openRead({dir.path(), "c.db"});
    EXPECT_EQ(reader->codePage(), 866);
    EXPECT_FALSE(reader->codePageDetected());
    expectSameRecords({fields, records}, readTable({dir.path(), "c.db"}));
}

// The repairs a reader made are counted by the reader itself, whoever listens to them.
TEST(CopySettings, ReaderCountsItsRepairs) {
    TempDir dir;
    const std::vector<FieldDef> fields = {{"ID", ftInteger}};
    Record r(1);
    r[0].setInt(1);
    writeTable({dir.path(), "cut.dbf"}, fields, {r});
    patchByte(dir.path() + "/cut.dbf", 4, 9);
    auto reader = storeFor({dir.path(), "cut.dbf"}).openRead({dir.path(), "cut.dbf"}, {.salvage = true});
    Record rec;
    while (reader->next(rec)) {
    }
    EXPECT_EQ(reader->repairs(), 1);
}

}  // namespace
}  // namespace dbconv
