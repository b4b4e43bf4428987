// The controls of the yellow parameter dialogs (Form3, Form1, Form5), made alike: a yellow
// window, labels sized to their captions, light yellow edits of 21 pixels, buttons of 75 by
// 25 whose Enter the dialog's key handlers take, and the large arrow between source and
// destination.
#pragma once

#include <initializer_list>

class QDialog;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace dbconv {

// The dialog's yellow background (red 255, green 255, blue 0) with black text.
void paintDialogYellow(QDialog* dialog);

// A label at `left`, `top`, sized to its text: the stand-in font may be a little wider than
// the layout's own, and a caption must not be cut. `name` may be null (no object name).
QLabel* dialogLabel(QWidget* parent, const char* name, const char* text, int left, int top);

// An edit in the light yellow 8454143 (red 255, green 255, blue 128), 21 pixels high.
QLineEdit* dialogEdit(QWidget* parent, const char* name, int left, int top, int width = 121);

// A button of 75 by 25 that is never Qt's default button: Enter on it is the dialog's.
QPushButton* dialogButton(QWidget* parent, const char* name, const char* text, int left, int top);

// "==>" in bold, 40 pixels high, at 176, 56, 73 by 46 (Label5 of Form1 and Form5).
QLabel* dialogArrow(QWidget* parent);

// Tab goes through `controls` in their order, and `dialog` filters the events of each, so
// that its eventFilter hands their key presses to the dialog's key handlers.
void chainDialogControls(QDialog* dialog, std::initializer_list<QWidget*> controls);

}  // namespace dbconv
