// dbconv-cli: the six table copies, the three text imports and the three text exports of the
// window, for scripts. It runs the same conversion
// code as the window, through the same engine objects and the same odbc_mysql data source.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <algorithm>
#include <filesystem>
#include <map>
#include <thread>

#include "app/build_config.h"
#include "app/cli_batch.h"
#include "convert/program_state.h"
#include "convert/table_copy.h"
#include "convert/text_export.h"
#include "convert/text_import.h"
#include "data/codepage.h"
#include "data/error.h"
#include "data/mysql_store.h"
#include "data/names.h"
#include "data/type_map.h"

namespace {

using namespace dbconv;

// Also returned for checks that fail before a run, such as a missing table or an existing
// destination without -y; kExitUsage is left to UsageError.
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// Printed unchanged by -h and --help. Several values stand here as text and again in code, so both
// change together: the limit of 4 tables at once is in runMany, the WINDOWS-1252 default and the
// option names are in run.
const char kHelp[] =
    "Usage : dbconv-cli [options] SOURCE DESTINATION\n"
    "        dbconv-cli [options] SOURCE... MAGASIN\n"
    "        dbconv-cli [options] -s SEP SOURCE FICHIER.txt\n"
    "        dbconv-cli [options] -s SEP [--field NOM:LARGEUR ...] FICHIER.txt DESTINATION\n"
    "\n"
    "Copie tous les enregistrements d'une table dans une nouvelle table, comme les six\n"
    "conversions de table à table de la fenêtre de dbconv ; ou les écrit dans un fichier\n"
    "texte délimité, comme ses trois exports en texte ; ou charge les lignes d'un fichier\n"
    "texte délimité dans une nouvelle table, comme ses trois imports de texte.\n"
    "\n"
    "SOURCE et DESTINATION désignent chacune une table :\n"
    "  REP/NOM.dbf        une table dBASE locale\n"
    "  REP/NOM.db         une table Paradox locale\n"
    "  odbc_mysql:NOM     la table NOM de la base MySQL de la source de données ODBC odbc_mysql\n"
    "                     (le même DSN que la fenêtre ; NOM sans extension)\n"
    "\n"
    "Copie de table à table (DBF -> MySQL, DB -> MySQL, MySQL -> DBF, MySQL -> DB, DBF -> DB,\n"
    "DB -> DBF, et dans un même format : DBF -> DBF, DB -> DB, MySQL -> MySQL sous un autre\n"
    "nom, pour réparer avec --salvage ou changer de page de code) : la destination est créée\n"
    "avec les champs de la source et reçoit chaque\n"
    "enregistrement. Une table MySQL de ce nom est remplacée sans question. Une table locale\n"
    "existante n'est remplacée qu'avec l'option -y (la question de la fenêtre) ; sans elle,\n"
    "rien n'est modifié. Si la source ne peut pas être ouverte ou son premier enregistrement\n"
    "lu, ou si un champ n'a pas de type de destination qui garde toutes ses valeurs, la copie\n"
    "s'arrête avant de rien créer et une table existante reste telle qu'elle était. Un\n"
    "enregistrement que la destination ne peut pas garder sans perte arrête la copie ; les\n"
    "enregistrements copiés avant lui restent. Une copie vers une table qu'une autre copie\n"
    "est en train d'écrire échoue aussitôt. Une copie vers la table source elle-même est\n"
    "refusée.\n"
    "\n"
    "Plusieurs tables à la fois : chaque SOURCE est une table, un répertoire REP/ (toutes ses\n"
    "tables .dbf et .db ; -r : aussi celles de ses sous-répertoires) ou odbc_mysql: seul\n"
    "(toutes les tables de la base), et MAGASIN est odbc_mysql: (chaque table garde son nom,\n"
    "adapté aux règles de MySQL) ou un répertoire REP/ avec --to dbf ou --to db. Deux sources\n"
    "qui donneraient la même table de destination (clients.dbf et CLIENTS.db) sont refusées\n"
    "avant que rien ne commence. Une table en échec n'arrête pas les autres. Sur un terminal,\n"
    "une ligne de progression par table en cours et le compte général ; à la fin, une ligne\n"
    "par table (nom, enregistrements, secondes, résultat ou première ligne du message) et le\n"
    "total sur la sortie standard.\n"
    "\n"
    "Export en texte (SOURCE une table .dbf, .db ou odbc_mysql:NOM) : une ligne par\n"
    "enregistrement, les champs dans l'ordre de la table séparés par SEP (un seul caractère),\n"
    "fin de ligne CR LF, sans en-tête ni guillemets ; nombres, dates et heures selon les\n"
    "paramètres régionaux du système. Une table MySQL passe par temp.dbf de ~/sql_db, qui doit\n"
    "exister. Un fichier existant n'est remplacé qu'avec -y ; il n'est vidé qu'une fois la\n"
    "table ouverte. Un caractère que l'encodage du fichier ne peut pas écrire arrête l'export à\n"
    "son enregistrement ; les lignes d'avant restent.\n"
    "\n"
    "Import d'un texte (DESTINATION une table .dbf, .db ou odbc_mysql:NOM) : chaque ligne du\n"
    "fichier devient un enregistrement, ses valeurs séparées par SEP (une suite de séparateurs\n"
    "compte pour un), 20 valeurs au plus par ligne. Tous les champs sont du texte ; sans\n"
    "--field, ils s'appellent Champ1, Champ2 ... et ont pour largeur celle des valeurs de la\n"
    "première ligne, qui est aussi le premier enregistrement. Une valeur plus longue que son\n"
    "champ est coupée à sa largeur ; à la fin, la sortie d'erreur dit combien de valeurs ont\n"
    "été coupées, et dans quels champs. Une table Paradox a pour clé son premier champ : une\n"
    "valeur déjà vue arrête l'import à sa ligne. Vers MySQL, les lignes passent par Temp.dbf\n"
    "de ~/sql_db, qui doit exister. Une ligne refusée arrête l'import ; les enregistrements\n"
    "d'avant restent (rien n'arrive alors dans MySQL).\n"
    "\n"
    "Options :\n"
    "  -y, --yes       remplacer une table locale ou un fichier texte existant sans demander\n"
    "  -s, --separator SEP\n"
    "                  le séparateur du fichier texte, un seul caractère\n"
    "  --encoding NOM  l'encodage du fichier texte, un nom d'iconv (par défaut WINDOWS-1252 ;\n"
    "                  UTF-8 par exemple)\n"
    "  --field NOM:LARGEUR\n"
    "                  un champ de la table importée, dans l'ordre ; à répéter pour chaque\n"
    "                  champ (sans --field : les champs par défaut décrits plus haut)\n"
    "  --salvage       lire ce que contient une table endommagée au lieu de la refuser : les\n"
    "                  enregistrements que le fichier contient vraiment, les valeurs illisibles\n"
    "                  et les mémos manquants comme valeurs nulles ; chaque réparation est\n"
    "                  listée sur la sortie d'erreur avec son champ et son enregistrement, et\n"
    "                  leur total à la fin (la fenêtre n'a pas ce mode)\n"
    "  --source-encoding NOM\n"
    "                  la page de code de la table source dBASE ou Paradox, à la place de\n"
    "                  celle qu'elle déclare ou que dbconv détecte : un numéro (1252, 850,\n"
    "                  866), CP850, ANSI 1251, OEM 866, windows-1250, ISO-8859-15, KOI8-R,\n"
    "                  UTF-8, SHIFT_JIS, GBK, BIG5 ...\n"
    "  --dest-encoding NOM\n"
    "                  la page de code d'une nouvelle table dBASE ou Paradox (mêmes noms) ;\n"
    "                  par défaut celle de la source locale quand le format peut la déclarer,\n"
    "                  sinon Windows-1252. Une page de code que le format ne peut pas déclarer\n"
    "                  est refusée.\n"
    "  --version       afficher la version\n"
    "  -j, --jobs N    copier N tables à la fois (par défaut le nombre de processeurs, 4 au plus)\n"
    "  -r, --recursive un répertoire source compte aussi les tables de ses sous-répertoires\n"
    "  --to dbf|db     le format des tables créées dans un répertoire de destination\n"
    "  --dry-run       essai : ouvre chaque source, adapte ses champs à la destination, lit\n"
    "                  chaque enregistrement et convertit chaque valeur comme la copie, sans\n"
    "                  rien créer ni verrouiller ; dit pour chaque table ce que la copie\n"
    "                  ferait (les enregistrements, les champs de la destination, la page de\n"
    "                  code lue, le premier enregistrement et le champ qui l'arrêteraient)\n"
    "  --verify        après chaque copie, relire la destination et comparer chaque valeur à\n"
    "                  celle de la source ; la ligne de la table dit \"vérifié\" ou nomme le\n"
    "                  premier enregistrement et le champ qui diffèrent\n"
    "  --stop-on-error ne commencer aucune autre table après un échec\n"
    "  --primary-key CHAMP\n"
    "                  donner à la nouvelle table MySQL le champ CHAMP de la source pour clé\n"
    "                  primaire (un serveur qui l'exige, une grappe Galera en wsrep_mode =\n"
    "                  REQUIRED_PRIMARY_KEY, refuse sinon la copie avant de rien remplacer ;\n"
    "                  la clé d'une table Paradox y sert d'elle-même). Une valeur nulle ou\n"
    "                  déjà vue de ce champ arrête la copie à son enregistrement\n"
    "  -h, --help      afficher cette aide\n"
    "\n"
    "Une table locale qui ne déclare pas sa page de code est lue dans celle que son texte\n"
    "indique (Windows-1252 à défaut, 437 pour une table Paradox 3.x) ; à la fin, la page de\n"
    "code détectée s'affiche sur la sortie d'erreur.\n"
    "\n"
    "La progression s'affiche sur la sortie d'erreur quand c'est un terminal. À la fin, le\n"
    "nombre d'enregistrements transférés s'affiche sur la sortie standard (\"N Enregistrements\n"
    "transférés\").\n"
    "\n"
    "Code de sortie : 0 en cas de succès ; 1 en cas d'échec, avec le message du moteur sur la\n"
    "sortie d'erreur (pour plusieurs tables : dès qu'une table échoue, diffère ou, à l'essai,\n"
    "s'arrêterait) ; 2 pour une ligne de commande incorrecte.\n";

// One operand split into what the stores take. parseSide never leaves kind Unknown; path stays
// empty for a MySQL table, so the checks on files must look at kind first.
struct Side {
    StoreKind kind = StoreKind::Unknown;
    std::string base;   // directory or the alias
    std::string table;  // file name, or the MySQL name
    std::string path;   // the local file
};

// Not a std::exception: main catches it apart, points to --help and returns kExitUsage. Throw it
// for a wrong command line, and not for a file or table that is missing.
struct UsageError {
    std::string message;
};

bool isDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// True for a directory or any other kind of file too; runImport therefore tests isDirectory beside
// it.
bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// Splits a table operand and decides its store. "data/clients.dbf" gives base "data" and table
// "clients.dbf"; "clients.dbf" gives base "."; "/clients.dbf" gives base "/". Throws UsageError
// for text that names no table, so callers that accept a whole store must ask namesStore first.
Side parseSide(const std::string& text) {
    Side side;
    const std::string prefix = std::string(kMysqlAlias) + ":";
    if (text.compare(0, prefix.size(), prefix) == 0) {
        side.kind = StoreKind::Mysql;
        side.base = std::string(kMysqlAlias);
        side.table = text.substr(prefix.size());
        if (side.table.empty()) throw UsageError{"nom de table MySQL manquant : " + text};
        if (!extensionOf(side.table).empty())
            throw UsageError{"le nom de table MySQL ne doit pas avoir d'extension : " + side.table};
        return side;
    }
    const size_t slash = text.rfind('/');
    // A leading "~" (quoted, so that the shell left it) names the home directory here too, as
    // in the conversions, so that the checks below look at the file the copy will use.
    side.base = slash == std::string::npos ? "." : slash == 0 ? "/" : expandHome(text.substr(0, slash));
    side.table = slash == std::string::npos ? text : text.substr(slash + 1);
    side.kind = storeKindFor(side.base, side.table);
    // "data/" leaves an empty name and ends here.
    if (side.table.empty() || side.kind == StoreKind::Unknown)
        throw UsageError{"une table locale doit finir par .dbf ou .db : " + text};
    // The file the copy will open or replace: an existing one differing only in the case of
    // its letters (CUSTOMER.DBF for customer.dbf) is that table, for the checks below too.
    side.path = localTablePath(side.base, resolveFileCase(side.base, side.table));
    // table keeps the letters as typed while path has those of the file on disk; code that builds
    // a file name from table resolves the case again.
    return side;
}

// The pairs that runTableCopy is called with. Two tables of the same store have no ConversionKind;
// run hands those to runMany before it asks here.
std::optional<ConversionKind> conversionFor(StoreKind from, StoreKind to) {
    using K = StoreKind;
    if (from == K::Dbase && to == K::Mysql) return DbfToMysql;
    if (from == K::Paradox && to == K::Mysql) return DbToMysql;
    if (from == K::Mysql && to == K::Dbase) return MysqlToDbf;
    if (from == K::Mysql && to == K::Paradox) return MysqlToDb;
    if (from == K::Dbase && to == K::Paradox) return DbfToDb;
    if (from == K::Paradox && to == K::Dbase) return DbToDbf;
    return std::nullopt;
}

// The source's reading, for the report at the end: the query or the table that read it.
struct SourceRead {
    // Functions and not values: the code page is known once the source has been read, and they are
    // called after the run. They refer to the caller's query or table, which must still live then.
    // Empty for a text import.
    std::function<int()> codePage;
    std::function<bool()> detected;
};

// Says which code page the source was read in when its text, not the table, told it.
void reportDetectedCodePage(const SourceRead& read) {
    // The first test comes before the calls, since calling an empty std::function throws. Nothing
    // is said for a code page of 0 or one that was not detected.
    if (!read.codePage || !read.detected() || !read.codePage()) return;
    const int number = read.codePage();
    std::string name = std::to_string(number);
    try {
        name += " (" + CodePage::byNumber(number).name() + ")";
    } catch (const DbError&) {
    }
    std::fprintf(stderr, "dbconv-cli: la source a été lue dans la page de code %s, détectée d'après son texte\n",
                 name.c_str());
}

// A code page named on the command line, as the number the stores take.
std::string codePageOption(const std::string& option, const std::string& name) {
    // codePageOfName gives 0 for a name it does not know. The number goes back to text because the
    // engine options hold encodings as strings.
    const int number = codePageOfName(name);
    if (!number) throw UsageError{"page de code inconnue pour " + option + " : " + name};
    return std::to_string(number);
}

// Runs `work` with the progress shown on a terminal, then prints the count.
int runReported(ConversionKind kind, const SourceRead& read, const std::function<int64_t(const ProgressFn&)>& work) {
    // With standard error redirected, progress stays empty and is handed to the work as such, so
    // scripts get no progress lines.
    const bool showProgress = ::isatty(STDERR_FILENO) == 1;
    bool progressShown = false;  // a count stands on the current line of the terminal
    ProgressFn progress;
    if (showProgress) {
        std::fprintf(stderr, "Conversion \"%s\" en cours ...\n", conversionLabel(kind));
        // Called by the work during the call below, and holds a reference to the local flag; it
        // must not be kept beyond this function.
        progress = [&progressShown](int64_t records, int64_t /*expected*/) {
            if (records % 10000 != 0) return;  // a terminal line per 10,000 is plenty
            // The carriage return goes back to the start of the line, so each count overwrites the
            // one before; the flag tells the end of the run that this line still needs a newline.
            std::fprintf(stderr, "\r%lld enregistrements", static_cast<long long>(records));
            std::fflush(stderr);
            progressShown = true;
        };
    }
    int64_t moved = 0;
    try {
        moved = work(progress);
    } catch (...) {
        // Ends the count's line, so that the error main prints starts on a line of its own. The
        // code page is reported on failure too, then the exception goes on unchanged.
        if (progressShown) std::fputc('\n', stderr);
        reportDetectedCodePage(read);
        throw;
    }
    if (showProgress) std::fputs(progressShown ? "\nTraitement terminé\n" : "Traitement terminé\n", stderr);
    reportDetectedCodePage(read);
    // The one line for standard output; the rest of what this function says goes to standard
    // error.
    std::printf("%lld Enregistrements transférés\n", static_cast<long long>(moved));
    return 0;
}

// SOURCE -> FILE.txt: the checks of Form5, then the export.
int runExport(const std::string& sourceText, const std::string& file, const std::string& separator,
              const std::string& encoding, bool yes, const EngineOptions& engine) {
    // Counts characters, not bytes: "é" is two bytes in UTF-8 and is accepted, "||" and an empty
    // string are refused.
    if (utf8Length(separator) != 1) throw UsageError{"le séparateur doit être un seul caractère : " + separator};
    const Side source = parseSide(sourceText);
    const ConversionKind kind = source.kind == StoreKind::Dbase   ? DbfToTxt
                                : source.kind == StoreKind::Paradox ? DbToTxt
                                                                    : MysqlToTxt;
    // A MySQL table has no path to test, so its absence comes out during the run.
    if (source.kind != StoreKind::Mysql && !exists(source.path)) {
        std::fprintf(stderr, "dbconv-cli: la table %s n'existe pas\n", source.path.c_str());
        return kExitFailure;
    }
    if (exists(expandHome(file)) && !yes) {
        std::fprintf(stderr, "dbconv-cli: le fichier %s existe déjà ; -y pour le remplacer\n", file.c_str());
        return kExitFailure;
    }
    // The regional settings are read once, before the run.
    TextExportOptions options;
    options.encoding = encoding;
    options.locale = &systemTextLocale();
    options.engine = engine;
    TQuery query1;
    TTable reader;
    std::vector<std::unique_ptr<TTable>> tables;
    TextExportObjects objects{query1, reader, tables};
    // A global of the conversion code, set before the work starts, as in runImport and run.
    conversion_kind = kind;
    const TextExportRequest request{source.base, source.table, file, separator};
    // The export reads through reader, so the code page is asked of it and not of query1. Both
    // lambdas refer to a local that lives until this function returns, after the report.
    const SourceRead read{[&] { return reader.readCodePage(); }, [&] { return reader.readCodePageDetected(); }};
    return runReported(kind, read, [&](const ProgressFn& progress) {
        return runTextExport(kind, request, objects, progress, options);
    });
}

// FILE.txt -> DEST: the checks of Form1, then the import, and what the cut to the fields'
// widths did, for scripts.
int runImport(const std::string& file, const std::string& destText, const std::string& separator,
              const std::string& encoding, const std::vector<TextFieldEntry>& givenFields, bool yes,
              const EngineOptions& engine) {
    if (utf8Length(separator) != 1) throw UsageError{"le séparateur doit être un seul caractère : " + separator};
    const Side dest = parseSide(destText);
    const ConversionKind kind = dest.kind == StoreKind::Dbase   ? TxtToDbf
                                : dest.kind == StoreKind::Paradox ? TxtToDb
                                                                  : TxtToMysql;
    const std::string path = textFilePath(file);
    // A directory is reported as a missing file, since no lines can be read from it.
    if (!exists(path) || isDirectory(path)) {
        std::fprintf(stderr, "dbconv-cli: le fichier %s n'existe pas\n", path.c_str());
        return kExitFailure;
    }
    // A MySQL destination skips these checks: it needs no directory and is replaced without -y.
    if (dest.kind != StoreKind::Mysql) {
        if (!isDirectory(dest.base)) {
            std::fprintf(stderr, "dbconv-cli: le répertoire %s n'existe pas\n", dest.base.c_str());
            return kExitFailure;
        }
        const std::string table = localTablePath(dest.base, resolveFileCase(dest.base, dest.table));
        if (exists(table) && !yes) {
            std::fprintf(stderr, "dbconv-cli: la table %s existe déjà ; -y pour la remplacer\n", table.c_str());
            return kExitFailure;
        }
    }
    conversion_kind = kind;
    TextImport import(kind, {file, separator, dest.base, dest.table, engine}, encoding);
    // Said at the end whatever the outcome: the records stored before a failure hold them too.
    struct CutReport {
        // The report must be destroyed before the import it refers to, which holds as long as it
        // is declared after it.
        TextImport& import;
        // Runs when runImport leaves, normally or by an exception. On success its line follows the
        // count of records; on failure it comes before the message, which main prints once the
        // stack is unwound.
        ~CutReport() {
            int64_t total = 0;
            std::string fields;
            // cutCounts and fieldNames run in parallel: the name at i belongs to the count at i.
            // Counts of 2, 0 and 3 for fields A, B and C give "A (2), C (3)" and a total of 5.
            for (size_t i = 0; i < import.cutCounts().size(); ++i) {
                const int64_t n = import.cutCounts()[i];
                if (n == 0) continue;
                total += n;
                fields += (fields.empty() ? "" : ", ") + import.fieldNames()[i] + " (" + std::to_string(n) + ")";
            }
            if (total == 0)
                std::fputs("dbconv-cli: aucune valeur coupée à la largeur de son champ\n", stderr);
            else
                std::fprintf(stderr, "dbconv-cli: %lld valeur%s coupée%s à la largeur de leur champ : %s\n",
                             static_cast<long long>(total), total > 1 ? "s" : "", total > 1 ? "s" : "", fields.c_str());
        }
    };
    // Stays empty until the first line has been read, so a run that fails before that, when no
    // value has been cut, says nothing about cuts.
    std::optional<CutReport> report;
    TQuery query1;
    std::vector<std::unique_ptr<TTable>> tables;
    EngineObjects objects{query1, tables};
    // The table read is Temp.dbf, which this run made in a code page it declares.
    return runReported(kind, SourceRead{}, [&](const ProgressFn& progress) {
        const std::vector<int> widths = import.readFirstLine();
        // With --field entries the loop adds nothing. Without them it makes one field per value of
        // the first line: widths 5 and 3 give Champ1 of "5" and Champ2 of "3", and a line without
        // values gives one Champ1 of "1".
        std::vector<TextFieldEntry> fields = givenFields;
        // The defaults of the field-definition dialog (row 1 even for a first line with no value).
        for (size_t k = 0; fields.empty() || (givenFields.empty() && k < widths.size()); ++k)
            fields.push_back({"Champ" + std::to_string(k + 1), std::to_string(k < widths.size() ? widths[k] : 1)});
        // After the field list and before the run: from here on a failure may leave stored records
        // whose values were cut.
        report.emplace(import);
        return import.run(fields, objects, progress);
    });
}

// --salvage: the stores read what a damaged table holds and report each repair, possibly from
// the thread that reads the source; the total is written once the run has ended, however.
struct SalvageReport {
    bool on = false;
    std::atomic<int64_t> repairs{0};
} salvage;

// Must run before the options are copied into a request or into the batch settings, since the
// callback travels with them.
void enableSalvage(EngineOptions& engine) {
    salvage.on = true;
    engine.salvage = true;
    engine.onRepair = [](const std::string& repair) {
        salvage.repairs.fetch_add(1);
        // One line per repair, for scripts: the table, field and record the store names on
        // lines of their own follow on the same line.
        std::string line = repair;
        // A repair of three lines, a, b and c, becomes "a ; b ; c". The search goes on from the
        // same place, where the newline is now gone, so the loop ends.
        for (size_t at = 0; (at = line.find('\n', at)) != std::string::npos;) line.replace(at, 1, " ; ");
        std::fprintf(stderr, "dbconv-cli: réparation : %s\n", line.c_str());
    };
}

// Says nothing without --salvage; with it, also states that there was nothing to repair, so
// scripts find one line in either case.
void reportSalvage() {
    if (!salvage.on) return;
    const long long n = salvage.repairs.load();
    if (n == 0)
        std::fputs("dbconv-cli: --salvage : aucune réparation\n", stderr);
    else
        std::fprintf(stderr, "dbconv-cli: --salvage : %lld réparation%s\n", n, n > 1 ? "s" : "");
}

// The options of the runs of many tables.
struct BatchOptions {
    // Empty when -j was not given: runMany then picks a number, and any() can tell -j 1 from no
    // -j.
    std::optional<int> jobs;
    bool recursive = false;
    std::optional<StoreKind> to;
    bool dryRun = false;
    bool verify = false;
    bool stopOnError = false;

    // Given one of these, even a plain copy between two tables goes through runMany. For a text
    // conversion run refuses them, so a new batch option must be added here as well.
    bool any() const { return jobs || recursive || to || dryRun || verify || stopOnError; }
};

// The alias with its colon and no table name, which stands for the whole database.
const std::string kMysqlStore = std::string(kMysqlAlias) + ":";

// A whole store rather than one table: "odbc_mysql:", or a directory ("DIR/", or one that exists).
bool namesStore(const std::string& text) {
    // "data/" counts as a store whether or not it exists, "data" once it is a directory on disk.
    // The slash form of a missing directory then gets its own error later instead of a complaint
    // about the extension.
    return text == kMysqlStore || (!text.empty() && text.back() == '/') || isDirectory(expandHome(text));
}

// Changes the ASCII letters alone and ignores the locale; bytes of accented letters stay as they
// are.
std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// A directory as typed, with one "/" at its end.
std::string directoryLabel(std::string text) {
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text == "/" ? text : text + "/";
}

// label is text for the reader, built from the operand as typed, with a "~" left in; ref is what
// the copy opens, with it expanded.
struct SourceTable {
    std::string label;
    TableRef ref;
    std::string stem;  // the name a destination takes: the file name without extension, the MySQL name
};

// The tables one SOURCE operand names.
std::vector<SourceTable> expandSource(const std::string& text, bool recursive) {
    namespace fs = std::filesystem;
    std::vector<SourceTable> out;
    if (text == kMysqlStore) {
        for (const std::string& name : mysqlBaseTables(std::string(kMysqlAlias)))
            out.push_back({kMysqlStore + name, {std::string(kMysqlAlias), name}, name});
        return out;
    }
    if (namesStore(text)) {
        const std::string dir = expandHome(text);
        // namesStore accepted a trailing slash without looking at the disk, so the directory is
        // checked here.
        if (!isDirectory(dir)) throw DbError("le répertoire " + dir + " n'existe pas");
        std::vector<fs::path> files;
        // Two error codes are at work: ec belongs to the walk and makes the whole list fail, fe to
        // one entry, which is merely left out.
        std::error_code ec;
        auto take = [&](const fs::directory_entry& e) {
            std::error_code fe;
            if (e.is_regular_file(fe) && storeKindFor("", e.path().filename().string()) != StoreKind::Unknown)
                files.push_back(e.path());
        };
        if (recursive) {
            // A walk that fails sets ec, which ends the loop and is turned into an error below. A
            // partial list is thus refused and not copied as if it were complete.
            for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) take(*it);
        } else {
            for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) take(*it);
        }
        if (ec) throw DbError("lecture du répertoire " + dir + " impossible : " + ec.message());
        // The order of directory entries is not specified; sorting makes the report, and the pair
        // named in a name clash, the same from run to run.
        std::sort(files.begin(), files.end());
        for (const fs::path& f : files) {
            // For "data" and data/old/x.dbf the label is "data/old/x.dbf", while the reference
            // keeps the file's own directory data/old, and the stem is x. Two x.dbf in different
            // subdirectories give one stem and clash in runMany.
            const std::string relative = f.lexically_relative(dir).string();
            out.push_back({directoryLabel(text) + relative, {f.parent_path().string(), f.filename().string()},
                           f.stem().string()});
        }
        return out;
    }
    const Side side = parseSide(text);
    if (side.kind == StoreKind::Mysql) return {{text, {side.base, side.table}, side.table}};
    if (!exists(side.path)) throw DbError("la table " + side.path + " n'existe pas");
    // The name found on disk is used in the reference, and its stem goes to the destination:
    // clients.dbf typed for CLIENTS.DBF gives CLIENTS.
    const std::string file = resolveFileCase(side.base, side.table);
    return {{text, {side.base, file}, std::filesystem::path(file).stem().string()}};
}

// The many-table forms, and the one-table copies that only they run (same store, dry run,
// verification): the list of copies, refused whole when two would give one destination.
int runMany(const std::vector<std::string>& operands, const BatchOptions& many, const EngineOptions& engine,
            bool yes) {
    // Decides the form of the destination, lists the sources, builds one job per table, and calls
    // runBatch once the whole list is accepted. Mistakes in the command line throw UsageError; a
    // missing destination directory or a clash returns kExitFailure with nothing copied.
    const std::string destText = operands.back();
    const std::vector<std::string> sourceTexts(operands.begin(), operands.end() - 1);
    enum class Dest { Table, Mysql, Directory } destForm = Dest::Table;
    // "odbc_mysql:" is tested first because namesStore accepts it too and would make it a
    // directory.
    if (destText == kMysqlStore) {
        destForm = Dest::Mysql;
        if (many.to) throw UsageError{"--to ne vaut que pour un répertoire de destination"};
    } else if (namesStore(destText)) {
        destForm = Dest::Directory;
        if (!many.to) throw UsageError{"la destination " + destText + " est un répertoire : --to dbf ou --to db"};
    } else {
        if (many.to) throw UsageError{"--to ne vaut que pour un répertoire de destination"};
        // A destination that is one table takes one source table; two sources, or one directory,
        // are refused even if the directory holds a single file.
        if (sourceTexts.size() != 1 || namesStore(sourceTexts[0]))
            throw UsageError{"plusieurs tables demandent une destination odbc_mysql: ou REP/ avec --to"};
    }
    // many.to can be read here, as the directory form without --to has thrown above. For a single
    // table parseSide also rejects a name it cannot place.
    const StoreKind destKind = destForm == Dest::Mysql       ? StoreKind::Mysql
                               : destForm == Dest::Directory ? *many.to
                                                             : parseSide(destText).kind;
    if (!engine.primaryKey.empty() && destKind != StoreKind::Mysql)
        throw UsageError{"--primary-key ne vaut que pour une table destination MySQL"};
    if (!engine.destEncoding.empty() && destKind == StoreKind::Mysql)
        throw UsageError{"--dest-encoding ne vaut que pour une table destination dBASE ou Paradox"
                         " (--encoding pour un fichier texte)"};
    std::string destDir;
    if (destForm == Dest::Directory) {
        destDir = expandHome(destText);
        if (!isDirectory(destDir)) {
            std::fprintf(stderr, "dbconv-cli: le répertoire %s n'existe pas\n", destDir.c_str());
            return kExitFailure;
        }
    }

    std::vector<SourceTable> sources;
    for (const std::string& text : sourceTexts) {
        std::vector<SourceTable> more = expandSource(text, many.recursive);
        sources.insert(sources.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    }
    // Reached with empty directories or an empty database; runBatch would otherwise print a report
    // of 0 tables and return success.
    if (sources.empty()) {
        std::fputs("dbconv-cli: aucune table à copier\n", stderr);
        return kExitFailure;
    }
    // One MySQL table among the sources is enough to refuse the option for the whole list.
    if (!engine.sourceEncoding.empty())
        for (const SourceTable& s : sources)
            if (storeKindFor(s.ref.database, s.ref.table) == StoreKind::Mysql)
                throw UsageError{"--source-encoding ne vaut que pour une table source dBASE ou Paradox"
                                 " (--encoding pour un fichier texte)"};

    std::vector<BatchJob> jobs;
    std::map<std::string, std::string> taken;  // destination name, without case -> the source giving it
    for (const SourceTable& s : sources) {
        BatchJob job{s.label, "", s.ref, {}};
        // MySQL tables keep weight 0 and so start after local files with any size; an unreadable
        // size gives 0 as well.
        if (storeKindFor(s.ref.database, s.ref.table) != StoreKind::Mysql) {
            std::error_code ec;
            const auto bytes = std::filesystem::file_size(s.ref.localPath(), ec);
            job.weight = ec ? 0 : static_cast<int64_t>(bytes);
        }
        if (destForm == Dest::Table) {
            const Side d = parseSide(destText);
            if (d.kind != StoreKind::Mysql && !isDirectory(d.base)) {
                std::fprintf(stderr, "dbconv-cli: le répertoire %s n'existe pas\n", d.base.c_str());
                return kExitFailure;
            }
            job.dest = {d.base, d.kind == StoreKind::Mysql ? d.table : resolveFileCase(d.base, d.table)};
            job.destLabel = destText;
        } else if (destKind == StoreKind::Mysql) {
            // A table keeps its name, as MySQL holds names.
            const std::string name = adaptFieldNames({s.stem}, storeOf(StoreKind::Mysql).limits()).at(0);
            job.dest = {std::string(kMysqlAlias), name};
            job.destLabel = kMysqlStore + name;
        } else {
            // A MySQL table name may hold a slash, which in a file name would point into another
            // directory: "a/b" becomes a_b.dbf with --to dbf.
            std::string stem = s.stem;
            for (char& c : stem)
                if (c == '/' || c == '\0') c = '_';
            // An existing file whose name differs in case is taken as the destination, and -y then
            // applies to it.
            const std::string file = resolveFileCase(destDir, stem + (destKind == StoreKind::Dbase ? ".dbf" : ".db"));
            job.dest = {destDir, file};
            job.destLabel = directoryLabel(destText) + file;
        }
        // Extension and case are dropped, so that Clients.dbf and CLIENTS.db copied into one store
        // count as the same destination, also where the file system would keep them apart.
        const std::string key = lower(destKind == StoreKind::Mysql ? job.dest.table
                                                                   : std::filesystem::path(job.dest.table).stem().string());
        // A clash ends the run before any table is copied, as no job has started yet; the message
        // names the earlier source and the present one.
        if (const auto it = taken.find(key); it != taken.end()) {
            std::fprintf(stderr,
                         "dbconv-cli: %s et %s donneraient la même table de destination %s ; aucune table n'a été "
                         "copiée\n",
                         it->second.c_str(), s.label.c_str(), job.destLabel.c_str());
            return kExitFailure;
        }
        taken.emplace(key, s.label);
        jobs.push_back(std::move(job));
    }

    BatchSettings settings;
    // hardware_concurrency may return 0 when the number is unknown, hence the floor of 1. Without
    // -j, 16 processors give 4 tables at once and 2 give 2; a number given with -j is not limited
    // to 4.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    settings.jobs = many.jobs.value_or(static_cast<int>(std::min(cores, 4u)));
    settings.yes = yes;
    settings.dryRun = many.dryRun;
    settings.verify = many.verify;
    settings.stopOnError = many.stopOnError;
    settings.engine = engine;
    return runBatch(jobs, settings);
}

// Reads the options, which may stand before, between or after the operands, then chooses among
// many tables, text import, text export and single copy. Options that belong to another form, such
// as --field outside a text import, throw UsageError.
int run(int argc, char** argv) {
    bool yes = false;
    // Optional, to tell an option left out from one given: a separator without a text file is an
    // error, and the default encoding is filled in at the end.
    std::optional<std::string> separator;
    std::optional<std::string> encoding;
    std::optional<std::string> sourceEncoding, destEncoding, primaryKey;
    std::vector<TextFieldEntry> fields;
    std::vector<std::string> operands;
    EngineOptions engine;
    BatchOptions many;
    bool optionsEnded = false;
    for (int k = 1; k < argc; ++k) {
        const std::string arg = argv[k];
        if (!optionsEnded && (arg == "-h" || arg == "--help")) {
            std::fputs(kHelp, stdout);
            return 0;
        }
        if (!optionsEnded && arg == "--version") {
            std::printf("dbconv-cli %s\n", kProgramVersion);
            return 0;
        }
        // Takes the next argument, whatever it looks like, and moves k past it: in "-s - a.dbf
        // b.txt" the separator is "-" and not an option.
        auto value = [&]() -> std::string {
            if (k + 1 >= argc) throw UsageError{"valeur manquante après " + arg};
            return argv[++k];
        };
        if (!optionsEnded && (arg == "-y" || arg == "--yes")) {
            yes = true;
        } else if (!optionsEnded && (arg == "-s" || arg == "--separator")) {
            separator = value();
        } else if (!optionsEnded && arg == "--encoding") {
            encoding = value();
        } else if (!optionsEnded && arg == "--field") {
            const std::string field = value();
            // The last colon splits, so a name may contain colons: "A:B:10" gives the name A:B and
            // the width 10. The width is kept as text and not checked here.
            const size_t colon = field.rfind(':');
            if (colon == std::string::npos) throw UsageError{"--field demande NOM:LARGEUR : " + field};
            fields.push_back({field.substr(0, colon), field.substr(colon + 1)});
        } else if (!optionsEnded && arg == "--salvage") {
            if (!salvage.on) enableSalvage(engine);
        } else if (!optionsEnded && (arg == "--source-encoding" || arg == "--dest-encoding")) {
            (arg == "--source-encoding" ? sourceEncoding : destEncoding) = codePageOption(arg, value());
        } else if (!optionsEnded && (arg == "-j" || arg == "--jobs" || (arg.rfind("-j", 0) == 0 && arg.size() > 2))) {
            // Three spellings: "-j8" holds its number, "-j 8" and "--jobs 8" take the next
            // argument. For --jobs the second character is a dash, which keeps it out of the first
            // case.
            const std::string n = arg.size() > 2 && arg[1] == 'j' ? arg.substr(2) : value();
            // At most three digits, tested before std::stoi, which would throw on letters or on a
            // number too large. Accepted are 1 to 999.
            if (n.empty() || n.size() > 3 || n.find_first_not_of("0123456789") != std::string::npos || std::stoi(n) < 1)
                throw UsageError{"-j demande un nombre de tables à la fois, 1 ou plus : " + n};
            many.jobs = std::stoi(n);
        } else if (!optionsEnded && (arg == "-r" || arg == "--recursive")) {
            many.recursive = true;
        } else if (!optionsEnded && arg == "--to") {
            const std::string to = value();
            if (to != "dbf" && to != "db") throw UsageError{"--to demande dbf ou db : " + to};
            many.to = to == "dbf" ? StoreKind::Dbase : StoreKind::Paradox;
        } else if (!optionsEnded && arg == "--dry-run") {
            many.dryRun = true;
        } else if (!optionsEnded && arg == "--verify") {
            many.verify = true;
        } else if (!optionsEnded && arg == "--stop-on-error") {
            many.stopOnError = true;
        } else if (!optionsEnded && arg == "--primary-key") {
            primaryKey = value();
            if (primaryKey->empty()) throw UsageError{"--primary-key demande le nom d'un champ"};
        } else if (!optionsEnded && arg == "--") {
            // After "--" the rest are operands, so a file whose name starts with a dash can be
            // given.
            optionsEnded = true;
        } else if (!optionsEnded && arg.size() > 1 && arg[0] == '-') {
            throw UsageError{"option inconnue : " + arg};
        } else {
            operands.push_back(arg);
        }
    }
    if (operands.size() < 2) throw UsageError{"il faut une SOURCE et une DESTINATION"};
    if (many.dryRun && many.verify) throw UsageError{"--dry-run et --verify ne vont pas ensemble : un essai ne copie rien"};
    // One .txt operand makes this a text conversion, which handles exactly two operands and none
    // of the batch options; the checks below depend on it.
    const bool text = std::any_of(operands.begin(), operands.end(),
                                  [](const std::string& o) { return upperExtensionOf(o) == ".TXT"; });
    // namesStore is asked first, and && stops there, because parseSide throws on a bare
    // "odbc_mysql:" or on "data/".
    const bool sameStore = operands.size() == 2 && !text && !namesStore(operands[0]) && !namesStore(operands[1]) &&
                           parseSide(operands[0]).kind == parseSide(operands[1]).kind;
    // Everything but text conversions and plain copies between two stores goes to runMany: more
    // than two operands, a batch option, a whole store, or two tables of one store, for which
    // conversionFor has no answer.
    if (!text && (operands.size() > 2 || many.any() || sameStore ||
                  std::any_of(operands.begin(), operands.end(), namesStore))) {
        if (separator || encoding) throw UsageError{"-s et --encoding ne valent que pour un fichier texte"};
        if (!fields.empty()) throw UsageError{"--field ne vaut que pour un import de texte"};
        if (sourceEncoding) engine.sourceEncoding = *sourceEncoding;
        if (destEncoding) engine.destEncoding = *destEncoding;
        if (primaryKey) engine.primaryKey = *primaryKey;
        return runMany(operands, many, engine, yes);
    }
    if (operands.size() != 2) throw UsageError{"il faut une SOURCE et une DESTINATION"};
    if (many.any()) throw UsageError{"-j, -r, --to, --dry-run, --verify et --stop-on-error valent pour les copies de table"};
    if (sourceEncoding) {
        // The extension is tested first: parseSide would throw its own message for a .txt file.
        if (upperExtensionOf(operands[0]) == ".TXT" || parseSide(operands[0]).kind == StoreKind::Mysql)
            throw UsageError{"--source-encoding ne vaut que pour une table source dBASE ou Paradox"
                             " (--encoding pour un fichier texte)"};
        engine.sourceEncoding = *sourceEncoding;
    }
    if (destEncoding) {
        if (upperExtensionOf(operands[1]) == ".TXT" || parseSide(operands[1]).kind == StoreKind::Mysql)
            throw UsageError{"--dest-encoding ne vaut que pour une table destination dBASE ou Paradox"
                             " (--encoding pour un fichier texte)"};
        engine.destEncoding = *destEncoding;
    }

    if (primaryKey) {
        if (upperExtensionOf(operands[1]) == ".TXT" || parseSide(operands[1]).kind != StoreKind::Mysql)
            throw UsageError{"--primary-key ne vaut que pour une table destination MySQL"};
        engine.primaryKey = *primaryKey;
    }

    if (upperExtensionOf(operands[0]) == ".TXT") {
        if (upperExtensionOf(operands[1]) == ".TXT")
            throw UsageError{"conversion non prise en charge : " + operands[0] + " -> " + operands[1]};
        if (!separator) throw UsageError{"l'import du texte " + operands[0] + " demande son séparateur : -s SEP"};
        return runImport(operands[0], operands[1], *separator, encoding.value_or("WINDOWS-1252"), fields, yes, engine);
    }
    if (!fields.empty()) throw UsageError{"--field ne vaut que pour un import de texte"};
    if (upperExtensionOf(operands[1]) == ".TXT") {
        if (!separator) throw UsageError{"un export en texte demande son séparateur : -s SEP"};
        return runExport(operands[0], operands[1], *separator, encoding.value_or("WINDOWS-1252"), yes, engine);
    }
    if (separator || encoding) throw UsageError{"-s et --encoding ne valent que pour un fichier texte"};

    const Side source = parseSide(operands[0]);
    const Side dest = parseSide(operands[1]);
    const std::optional<ConversionKind> kind = conversionFor(source.kind, dest.kind);
    if (!kind) throw UsageError{"conversion non prise en charge : " + operands[0] + " -> " + operands[1]};

    // The checks of the window's dialog: the local source must exist, the destination
    // directory too, and an existing local destination is replaced only when asked.
    if (source.kind != StoreKind::Mysql && !exists(source.path)) {
        std::fprintf(stderr, "dbconv-cli: la table %s n'existe pas\n", source.path.c_str());
        return kExitFailure;
    }
    if (dest.kind != StoreKind::Mysql) {
        if (!isDirectory(dest.base)) {
            std::fprintf(stderr, "dbconv-cli: le répertoire %s n'existe pas\n", dest.base.c_str());
            return kExitFailure;
        }
        // dest.path has the case of the file on disk, so CUSTOMER.DBF also asks for -y when
        // customer.dbf was typed.
        if (exists(dest.path) && !yes) {
            std::fprintf(stderr, "dbconv-cli: la table %s existe déjà ; -y pour la remplacer\n", dest.path.c_str());
            return kExitFailure;
        }
    }

    // The engine works through these objects, which live to the end of run, longer than the report
    // on the code page that still reads query1.
    TQuery query1;
    std::vector<std::unique_ptr<TTable>> tables;
    EngineObjects objects{query1, tables};
    conversion_kind = *kind;

    const TableCopyRequest request{source.base, source.table, dest.base, dest.table, engine};
    const SourceRead read{[&] { return query1.readCodePage(); }, [&] { return query1.readCodePageDetected(); }};
    return runReported(*kind, read,
                       [&](const ProgressFn& progress) { return runTableCopy(*kind, request, objects, progress); });
}

}  // namespace

// Maps the result of run to an exit status: its own return value, 2 for UsageError, 1 for any
// other standard exception.
int main(int argc, char** argv) {
    // Under a file-size limit a write past it then fails (EFBIG, reported as a full disk, the
    // file cut back to whole records) instead of killing the program half-way through one.
    std::signal(SIGXFSZ, SIG_IGN);
    int status;
    try {
        status = run(argc, argv);
    } catch (const UsageError& e) {
        // Returns at once, without the salvage total, since a rejected command line has repaired
        // nothing.
        std::fprintf(stderr, "dbconv-cli: %s\nEssayez dbconv-cli --help.\n", e.message.c_str());
        return kExitUsage;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "dbconv-cli: %s\n", e.what());
        status = kExitFailure;
    }
    // After a failure too: the repairs made before it have been listed, and their total follows
    // the error message.
    reportSalvage();
    return status;
}
