// The window frame of the parameter dialogs: a title bar with a close box and no minimise
// button. A modal dialog minimised from the window manager's frame would leave the main window
// blocked with nothing on the screen, so a dialog that a window manager minimises all the same
// comes straight back, and it is kept in front of the window that showed it.
#pragma once

class QDialog;

namespace dbconv {

// No resizing, no minimise or maximise box (Form3, Form1, Form5).
void setFixedDialogFrame(QDialog* dialog);
// An ordinary resizable border with a maximise box, but no minimise box (Form4).
void setResizableDialogFrame(QDialog* dialog);

}  // namespace dbconv
