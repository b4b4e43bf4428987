#include "dialogs/unit5.h"

namespace dbconv {

TForm5::TForm5(QWidget* parent) : QDialog(parent) { setObjectName(QStringLiteral("Form5")); }

}  // namespace dbconv
