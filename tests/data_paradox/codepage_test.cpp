// Code pages of Paradox tables: the one a new table is given (the source's, or the one asked
// for, refused by name when a header cannot state it), and the one of a table that states
// none, found from its text.
#include "data/batch_move.h"
#include "data/byte_order.h"
#include "data/engine.h"
#include "data/engine_options.h"
#include "paradox_test_util.h"

namespace dbconv::testing {
namespace {

class ParadoxCodePage : public TempDirTest {
protected:
    // A table of a few records holding `sentence`, its field called `name`, created in `codePage`.
    void write(const std::string& file, int codePage, const std::string& name, const std::string& sentence) {
        TableSchema schema{{{name, ftString, 200}, {"N", ftInteger}}, {}};
        schema.codePage = codePage;
        paradoxStore().create(ref(file), schema);
        auto w = paradoxStore().openAppend(ref(file));
        for (int k = 1; k <= 5; ++k) w->append({text(sentence), integer(k)});
        w->finish();
    }
    uint16_t statedCodePage(const std::string& file) const {
        const std::string db = fileBytes(path(file));
        return le16(reinterpret_cast<const uint8_t*>(db.data()) + 0x6A);
    }
};

struct Language {
    const char* what;
    int codePage;
    const char* name;
    const char* sentence;
};

const Language kLanguages[] = {
    // Capitals: the small accented letters of French have the same bytes in CP437.
    {"French in CP850", 850, "Prénom", "À LA NOËL, L'HÔTEL DE LA FORÊT ÉTAIT FERMÉ : ÈVE ÉTAIT DÉÇUE."},
    {"Russian in CP866", 866, "Имя", "Съешь же ещё этих мягких французских булок, да выпей чаю."},
    {"Czech in CP852", 852, "Jméno", "Příliš žluťoučký kůň úpěl ďábelské ódy."},
    {"Russian in Windows-1251", 1251, "Имя", "Широкая электрификация южных губерний даст мощный толчок."},
};

TEST_F(ParadoxCodePage, NewTableStatesTheCodePageItIsGiven) {
    for (const Language& l : kLanguages) {
        SCOPED_TRACE(l.what);
        write("t.db", l.codePage, l.name, l.sentence);
        EXPECT_EQ(statedCodePage("t.db"), l.codePage);
        auto reader = paradoxStore().openRead(ref("t.db"));
        EXPECT_EQ(reader->codePage(), l.codePage);
        EXPECT_FALSE(reader->codePageDetected());
        EXPECT_EQ(reader->fields()[0].name, l.name);
        Record r;
        ASSERT_TRUE(reader->next(r));
        EXPECT_EQ(r[0], text(l.sentence));
    }
}

// Bytes a multi-byte code page does not define (here a GBK pair cut by the NUL that ends an
// alpha value) were read as U+FFFD and copied as the text.
TEST_F(ParadoxCodePage, TextTheCodePageDoesNotDefineIsRefusedNamingItsBytes) {
    write("t.db", 936, "Nom", "\u900f\u5149");  // 透光: CD B8 B9 E2
    std::string db = fileBytes(path("t.db"));
    const size_t second = 2048 + 6 + 204;  // record 2 of block 1
    ASSERT_EQ(db.substr(second, 4), "\xcd\xb8\xb9\xe2");
    db[second + 3] = '\0';
    writeBytes(path("t.db"), db);
    try {
        auto reader = paradoxStore().openRead(ref("t.db"));
        Record r;
        ASSERT_TRUE(reader->next(r));
        reader->next(r);
        ADD_FAILURE() << "read without an error";
    } catch (const DbError& e) {
        EXPECT_NE(e.message().find("Text not valid in the table's code page 936 (stored bytes CD B8 B9)"), std::string::npos) << e.what();
        EXPECT_EQ(e.context().field, "Nom");
        EXPECT_EQ(e.context().record, 2);
    }
    std::vector<std::string> repairs;
    const EngineOptions salvage{.salvage = true, .onRepair = [&](const std::string& r) { repairs.push_back(r); }};
    auto reader = paradoxStore().openRead(ref("t.db"), salvage);
    Record r;
    ASSERT_TRUE(reader->next(r));
    ASSERT_TRUE(reader->next(r));
    EXPECT_TRUE(r[0].isNull());
    EXPECT_EQ(repairs.size(), 1u);
}

TEST_F(ParadoxCodePage, CodePageAskedForOverridesAndIsRefusedByNameWhenAHeaderCannotStateIt) {
    struct Case {
        int source;         // TableSchema::codePage
        const char* asked;  // EngineOptions::destEncoding
        int stated;         // 0: refused
        const char* message;
    } cases[] = {
        {0, "", 1252, ""},
        {65001, "", 1252, ""},  // UTF-8 has no Paradox form: the default
        {20866, "", 1252, ""},  // nor KOI8-R
        {1251, "CP852", 852, ""},
        {0, "windows-1250", 1250, ""},
        {1252, "UTF-8", 0, "Code page UTF-8 cannot be declared in a Paradox table"},
        {1252, "KOI8-R", 0, "Code page KOI8-R cannot be declared in a Paradox table"},
        {1252, "NOPE", 0, "Unknown code page name: NOPE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.source) + " " + c.asked);
        fs::remove(path("t.db"));
        const EngineOptions asked{.destEncoding = c.asked};
        TableSchema schema{{{"A", ftString, 20}}, {}};
        schema.codePage = c.source;
        if (!c.stated) {
            try {
                paradoxStore().create(ref("t.db"), schema, asked);
                ADD_FAILURE() << "created";
            } catch (const DbError& e) {
                EXPECT_EQ(e.message(), c.message);
            }
            EXPECT_FALSE(fs::exists(path("t.db")));
            continue;
        }
        paradoxStore().create(ref("t.db"), schema, asked);
        EXPECT_EQ(statedCodePage("t.db"), c.stated);
    }
}

TEST_F(ParadoxCodePage, TableThatStatesNoCodePageIsReadInTheOneItsTextIsIn) {
    std::vector<Language> cases(std::begin(kLanguages), std::end(kLanguages));
    cases.push_back({"plain ASCII: the DOS default", 437, "Name", "Nothing but ASCII here."});
    for (const Language& l : cases) {
        SCOPED_TRACE(l.what);
        write("t.db", l.codePage, l.name, l.sentence);
        // No code page stated, the 'ascii' sort order: undeclared.
        std::string db = fileBytes(path("t.db"));
        put16(reinterpret_cast<uint8_t*>(&db[0x6A]), 0);
        db[0x29] = 0x00;
        writeBytes(path("t.db"), db);

        auto reader = paradoxStore().openRead(ref("t.db"));
        EXPECT_EQ(reader->codePage(), l.codePage);
        EXPECT_TRUE(reader->codePageDetected());
        EXPECT_EQ(reader->fields()[0].name, l.name);
        Record r;
        for (int k = 1; k <= 5; ++k) {
            ASSERT_TRUE(reader->next(r));
            EXPECT_EQ(r[0], text(l.sentence));
            EXPECT_EQ(r[1], integer(k));
        }
        EXPECT_FALSE(reader->next(r));

        // The code page given on the command line wins, and is not called detected.
        auto forced = paradoxStore().openRead(ref("t.db"), {.sourceEncoding = std::to_string(l.codePage)});
        EXPECT_EQ(forced->codePage(), l.codePage);
        EXPECT_FALSE(forced->codePageDetected());
    }
    try {
        paradoxStore().openRead(ref("t.db"), {.sourceEncoding = "NOPE"});
        ADD_FAILURE() << "opened";
    } catch (const DbError& e) {
        EXPECT_EQ(e.message(), "Unknown code page name: NOPE");
    }
}

TEST_F(ParadoxCodePage, CopiesBetweenLocalTablesKeepTheSourcesCodePage) {
    write("src.db", 866, "Имя", kLanguages[1].sentence);
    auto copy = [&](const std::string& from, const std::string& to) {
        TQuery query;
        query.DatabaseName = "";
        query.SQL = localSelectAll(path(from));
        TTable table;
        table.setDatabaseName(dir.string());
        table.setTableName(to);
        TBatchMove move;
        move.Source = &query;
        move.Destination = &table;
        return move.Execute();
    };
    // DB -> DB, then through dBASE and back.
    ASSERT_EQ(copy("src.db", "same.db"), 5);
    EXPECT_EQ(statedCodePage("same.db"), 866);
    ASSERT_EQ(copy("src.db", "mid.dbf"), 5);
    ASSERT_EQ(copy("mid.dbf", "back.db"), 5);
    EXPECT_EQ(statedCodePage("back.db"), 866);
    for (const char* t : {"same.db", "back.db"}) {
        SCOPED_TRACE(t);
        const Table back = readAll(ref(t));
        ASSERT_EQ(back.records.size(), 5u);
        EXPECT_EQ(back.records[4][0], text(kLanguages[1].sentence));
    }
}

}  // namespace
}  // namespace dbconv::testing
