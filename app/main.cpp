#include <QApplication>
#include <csignal>

#include "app/forms.h"

int main(int argc, char** argv) {
    // A write past a file-size limit fails as a full disk would, instead of killing the program.
    std::signal(SIGXFSZ, SIG_IGN);
    QApplication app(argc, argv);
    return dbconv::runProgram();
}
