// Detection of an undeclared code page from a table's text.
#include "data/codepage_detect.h"

#include <gtest/gtest.h>

#include <string>

#include "data/codepage.h"

namespace dbconv {
namespace {

struct Sentence {
    const char* language;
    std::string_view text;  // UTF-8
};

// Sentences as tables hold them: names, addresses, remarks.
const Sentence kSentences[] = {
    {"French", "Le château de la reine était situé près d'une forêt où l'on pêchait des truites."},
    {"French", "Élève studieux, François a reçu un prix à la fin de l'année scolaire."},
    {"French", "Déjà l'été : côte d'Azur, crème brûlée et glaçons."},
    {"French", "Société Générale, 12 rue de la Paix, 75002 Paris — chèque reçu."},
    {"German", "Die Straße führt über die Brücke zum Märchenschloss."},
    {"German", "Größere Bäume wachsen hinter dem Gebäude am Fluss."},
    {"German", "Müller GmbH, Königstraße 5, München"},
    {"Spanish", "El niño pequeño comió una manzana en el jardín de la casa."},
    {"Spanish", "¿Dónde está la estación de autobuses? ¡Allí, señor!"},
    {"Spanish", "José Muñoz, calle de Alcalá 23, Córdoba"},
    {"Czech", "Příliš žluťoučký kůň úpěl ďábelské ódy."},
    {"Czech", "Ve středu jsme jeli vlakem do Brna na návštěvu babičky."},
    {"Czech", "Jiří Dvořák, Náměstí Míru 12, České Budějovice"},
    {"Polish", "W przyszłym tygodniu pojedziemy nad morze, żeby odpocząć."},
    {"Polish", "Zażółć gęślą jaźń."},
    {"Polish", "Łukasz Wiśniewski, ul. Świętokrzyska 14, Łódź"},
    {"Russian", "Мы перенесли все записи старой таблицы в новую базу данных."},
    {"Russian", "Съешь же ещё этих мягких французских булок, да выпей чаю."},
    {"Russian", "ИВАНОВ ПЕТР СЕРГЕЕВИЧ, УЛ. ЛЕНИНА 5, МОСКВА"},
    {"Russian", "Иванов Пётр Сергеевич, ул. Ленина 5, Москва"},
    {"English", "The quick brown fox jumps over the lazy dog."},
    // Columns of names, one value a line.
    {"French", "naïve\ncafé\nrésumé"},
    {"French", "LEFÈVRE\nMÜLLER\nBÉATRICE\nFRANÇOIS\nGÉRARD\nHÉLÈNE"},
    {"German", "Müller\nSchäfer\nWeiß\nGroß"},
    {"Spanish", "García\nMartínez\nSánchez\nPeña\nNúñez"},
    {"Czech", "Dvořák\nNovák\nSvoboda\nČerný\nProcházka"},
    {"Czech", "ŽELEZNÁ\nPŘÍBRAM\nČESKÝ KRUMLOV\nÚSTÍ NAD LABEM"},
    {"Polish", "Kowalski\nWiśniewski\nWójcik\nKamiński\nLewandowski"},
    {"Polish", "ŁÓDŹ\nKRAKÓW\nGDAŃSK\nWROCŁAW\nPOZNAŃ"},
    {"Russian", "ПЕТРОВ\nСИДОРОВ\nИВАНОВ\nСМИРНОВ"},
};

constexpr int kEncodings[] = {1252, 850, 437, 852, 1250, 866, 1251, 20866, 65001};

// Each sentence in every candidate code page that can hold it reads back as written, under
// either store default. ASCII stays in the default.
TEST(CodePageDetect, SentencesInEveryCodePageTheyFitReadBackAsWritten) {
    for (const int defaultCodePage : {1252, 437}) {
        for (const Sentence& s : kSentences) {
            for (const int encoding : kEncodings) {
                std::string bytes;
                if (!CodePage::byNumber(encoding).encode(s.text, bytes)) continue;
                const int detected = detectCodePage(bytes, defaultCodePage);
                std::string read;
                CodePage::byNumber(detected).decode(bytes, read);
                EXPECT_EQ(read, s.text) << s.language << " in " << encoding << " read as " << detected
                                        << " (default " << defaultCodePage << ")";
            }
        }
    }
}

TEST(CodePageDetect, SamplesOfNote) {
    struct Case {
        std::string_view sample;
        int defaultCodePage;
        int expected;
    };
    const Case cases[] = {
        {"", 1252, 1252},
        {"Plain ASCII names, 12 Main Street", 1252, 1252},
        {"Plain ASCII names, 12 Main Street", 437, 437},
        // One byte that is a likely letter in both readings: the default keeps it.
        {"Stra\xe1" "e", 1252, 1252},  // Straáe in 1252, Straße in 437
        {"Stra\xe1" "e", 437, 437},
        // Windows-1252 text typical of Western tables: quotes, dashes, euro sign.
        {"l\x92\xe9t\xe9 \x96 \x80 12", 1252, 1252},
        // UTF-8 whose last character the sample's bound cut in two.
        {"\xd0\x9c\xd1\x8b \xd0\xbf\xd0\xb5\xd1\x80\xd0\xb5\xd0\xbd\xd0\xb5\xd1\x81\xd0\xbb\xd0\xb8 \xd0", 1252, 65001},
        // Values of a DOS table of French names, most of them plain ASCII.
        {"Dupont\nLef\x8a" "vre\nMartin\nB\x82" "atrice\nFran\x87ois\nDurand", 1252, 850},
        {"Dupont\nLef\x8a" "vre\nMartin\nB\x82" "atrice\nFran\x87ois\nDurand", 437, 437},  // same text in 437
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::string(c.sample)));
        EXPECT_EQ(detectCodePage(c.sample, c.defaultCodePage), c.expected);
    }
}

// Signs of Western data (units, fractions, ordinals, bullets) stay signs: each would be a
// letter in some other code page, which is no reason to leave Windows-1252.
TEST(CodePageDetect, WesternSignsKeepTheDefault) {
    for (const std::string_view text : {"Tube 5µm", "Surface 12 m²", "Volume 3 m³", "½ litre", "3×4 cm", "nº 5",
                                        "x ÷ y", "¼ pouce", "• point", "1ª edición", "± 5 %", "§ 12", "Marque®",
                                        "20°C", "Prix 12,50 €", "O’Neil", "2000–2010"}) {
        std::string bytes;
        ASSERT_TRUE(CodePage::byNumber(1252).encode(text, bytes)) << text;
        EXPECT_EQ(detectCodePage(bytes, 1252), 1252) << text;
    }
}

// The sample a store collects: values with a byte above 0x7F, up to the bound.
TEST(CodePageDetect, SampleKeepsOnlyEvidenceUpToItsBound) {
    CodePageSample sample;
    sample.add("ASCII only");
    EXPECT_TRUE(sample.bytes().empty());
    sample.add("caf\x82");
    sample.add("d\x82j\x85");
    EXPECT_EQ(sample.bytes(), "caf\x82\nd\x82j\x85");
    EXPECT_EQ(sample.detect(1252), 850);
    const std::string value(1000, '\xe9');
    while (!sample.full()) sample.add(value);
    EXPECT_EQ(sample.bytes().size(), kCodePageSampleBytes);
}

}  // namespace
}  // namespace dbconv
