// Form5: the text-export parameter dialog. An empty window for now: the main window creates it
// hidden at start-up, and no command shows it until its controls and checks exist.
#pragma once

#include <QDialog>

namespace dbconv {

class TForm5 : public QDialog {
    Q_OBJECT
public:
    explicit TForm5(QWidget* parent = nullptr);
};

}  // namespace dbconv
