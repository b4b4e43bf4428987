// Form1: the text-import parameter dialog. An empty window for now: the main window creates it
// hidden at start-up, and no command shows it until its controls and checks exist.
#pragma once

#include <QDialog>

namespace dbconv {

class TForm1 : public QDialog {
    Q_OBJECT
public:
    explicit TForm1(QWidget* parent = nullptr);
};

}  // namespace dbconv
