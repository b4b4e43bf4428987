// Helpers of the window tests: a temporary directory per test, tiny table files, and a way to
// act inside a modal dialog's own event loop.
#pragma once

#include <QPoint>
#include <QSize>
#include <QString>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

class QWidget;

namespace guitest {

// A fresh directory, removed with everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::filesystem::path& path() const { return m_path; }
    std::string str() const { return m_path.string(); }
    // Path of `name` inside the directory.
    std::string file(const std::string& name) const { return (m_path / name).string(); }

private:
    std::filesystem::path m_path;
};

// Writes a dBASE III table with one character field NAME of `width` and one record per value
// (written byte for byte, without the program's own dBASE writer). The values are UTF-8 and
// stored in Windows-1252, the code page the header names; keep to its Latin-1 part.
void writeDbf(const std::string& path, const std::vector<std::string>& values, int width = 10);

// Writes `bytes` to `path`.
void writeFile(const std::string& path, const std::string& bytes);

// The bytes of the file at `path` (empty when it cannot be read).
std::string readFile(const std::string& path);

// Runs `action` as soon as a modal dialog has started its event loop (the next turn of the
// loop), so that a test can fill in and close a dialog shown by exec().
void whenModal(std::function<void()> action);

// A control of a parameter dialog as it must stand.
struct ControlLayout {
    QWidget* widget;
    QPoint pos;
    QSize size;  // empty: a label, sized to its caption
    const char* text;
};

// Each control at its place, of its size, with its caption or empty text; no label's caption
// cut; every edit in light yellow.
void expectLayout(const std::vector<ControlLayout>& controls);

// What a key test does to a dialog's control: a key on it, a click on it, or the dialog's
// close box.
enum class DialogAction { Esc, Enter, ShiftEnter, Click, CloseBox };

// Gives `target` the focus and does `action` on it (CloseBox: closes `dialog`).
void actOn(QWidget* dialog, QWidget* target, DialogAction action);

// Tab from each of `order` goes to the next, from the last back to the first.
void expectTabCycle(const std::vector<const QWidget*>& order);

}  // namespace guitest
