#include "dialogs/unit4.h"

namespace dbconv {

TForm4::TForm4(QWidget* parent) : QDialog(parent) { setObjectName(QStringLiteral("Form4")); }

}  // namespace dbconv
