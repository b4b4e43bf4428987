// The program's windows: the references every part of the program reaches them by, and the
// start-up that creates them in their fixed order.
#pragma once

#include <QWidget>
#include <memory>

namespace dbconv {

class TForm1;
class TForm2;
class TForm3;
class TForm4;
class TForm5;
class TForm_impression;

extern TForm2* Form2;
extern TForm3* Form3;
extern TForm1* Form1;
extern TForm4* Form4;
extern TForm5* Form5;
// The help window, created at the first click on "Aide" as a window of its own owned by the
// main window (a QWidget child with the Qt::Window flag), so it goes with the main window.
extern TForm_impression* Form_impression;

// Owns the five windows for the program's life and sets the references above. Creating it
// makes Form2 first (the main window), then Form3, Form1, Form4 and Form5, all hidden; the
// destructor releases them in reverse order, with the main window its tables, and empties
// the references.
class ProgramWindows {
public:
    ProgramWindows();
    ~ProgramWindows();
    ProgramWindows(const ProgramWindows&) = delete;
    ProgramWindows& operator=(const ProgramWindows&) = delete;

private:
    std::unique_ptr<TForm2> m_form2;
    std::unique_ptr<TForm3> m_form3;
    std::unique_ptr<TForm1> m_form1;
    std::unique_ptr<TForm4> m_form4;
    std::unique_ptr<TForm5> m_form5;
};

// The whole program once the application object exists: creates the windows, shows the main
// window, runs the message loop and releases everything. A failure while the windows are
// created ends it before the main window shows, after a box that names the failure.
int runProgram();

}  // namespace dbconv
