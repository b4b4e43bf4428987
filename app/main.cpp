#include <QApplication>

#include "app/forms.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    return dbconv::runProgram();
}
