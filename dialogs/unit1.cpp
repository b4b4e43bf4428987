#include "dialogs/unit1.h"

namespace dbconv {

TForm1::TForm1(QWidget* parent) : QDialog(parent) { setObjectName(QStringLiteral("Form1")); }

}  // namespace dbconv
