/*
 * Creates the program's windows, runs the event loop and tears the windows down. Each window is
 * published through its global pointer before the next one is built, so a later constructor can
 * reach the earlier windows. The pointers own nothing: ProgramWindows holds the five windows it
 * makes.
 */
#include "app/forms.h"

#include <QApplication>

#include "app/error_report.h"
#include "app/unit2.h"
#include "dialogs/unit1.h"
#include "dialogs/unit3.h"
#include "dialogs/unit4.h"
#include "dialogs/unit5.h"

namespace dbconv {

TForm2* Form2 = nullptr;
TForm3* Form3 = nullptr;
TForm1* Form1 = nullptr;
TForm4* Form4 = nullptr;
TForm5* Form5 = nullptr;
TForm_impression* Form_impression = nullptr;

ProgramWindows::ProgramWindows() {
    m_form2 = std::make_unique<TForm2>();
    Form2 = m_form2.get();
    m_form3 = std::make_unique<TForm3>();
    Form3 = m_form3.get();
    m_form1 = std::make_unique<TForm1>();
    Form1 = m_form1.get();
    m_form4 = std::make_unique<TForm4>();
    Form4 = m_form4.get();
    m_form5 = std::make_unique<TForm5>();
    Form5 = m_form5.get();
}

ProgramWindows::~ProgramWindows() {
    // The pointers are all emptied before the first window is destroyed, so code run by a window's
    // destructor finds null there, not a window already gone.
    Form_impression = nullptr;
    Form5 = nullptr;
    Form4 = nullptr;
    Form1 = nullptr;
    Form3 = nullptr;
    Form2 = nullptr;
    m_form5.reset();
    m_form4.reset();
    m_form1.reset();
    m_form3.reset();
    m_form2.reset();
}

int runProgram() {
    std::unique_ptr<ProgramWindows> windows;
    try {
        windows = std::make_unique<ProgramWindows>();
    } catch (const std::exception& e) {
        showErrorReport(nullptr, QString::fromUtf8(e.what()));
        return 1;
    }
    Form2->show();
    const int status = QApplication::exec();
    windows.reset();
    return status;
}

}  // namespace dbconv
