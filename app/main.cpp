/*
 * Answers a lone version or help option on the console and exits with 0; any other command line
 * starts the Qt application and hands control to runProgram, whose result becomes the exit status.
 */
#include <QApplication>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "app/build_config.h"
#include "app/forms.h"

namespace {

const char kUsage[] =
    "Usage : dbconv [--version | --help]\n"
    "\n"
    "Ouvre la fenêtre des douze conversions entre MySQL (source de données ODBC odbc_mysql),\n"
    "les tables dBASE (.dbf), les tables Paradox (.db) et les fichiers texte délimités (.txt).\n"
    "Le bouton \"Aide\" affiche aide.rtf du répertoire de travail, ou à défaut celui installé\n"
    "avec le programme. Les conversions par MySQL gardent leurs tables temporaires dans\n"
    "~/sql_db, qui doit exister (le lanceur du menu le crée). La même chose en ligne de\n"
    "commande : dbconv-cli.\n"
    "\n"
    "  --version       afficher la version\n"
    "  -h, --help      afficher cette aide\n";

}  // namespace

int main(int argc, char** argv) {
    // Answered before any window system is needed.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("dbconv %s\n", dbconv::kProgramVersion);
        return 0;
    }
    // The option must be the sole argument: `dbconv --help x` has argc 3, so it passes both tests
    // and opens the window.
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    // A write past a file-size limit fails as a full disk would, instead of killing the program.
    std::signal(SIGXFSZ, SIG_IGN);
    // Must exist before runProgram creates any widget, and as a local of main it outlives the
    // windows released there.
    QApplication app(argc, argv);
    QApplication::setApplicationVersion(QString::fromLatin1(dbconv::kProgramVersion));
    return dbconv::runProgram();
}
