/*
 * Prepares files for the window tests, and drives and checks the windows. TempDir gives each test
 * its place on disk; writeDbf builds a table in memory with put16 and put32 and stores it through
 * writeFile, and readFile brings results back for comparison. whenModal queues work on Qt's event
 * loop, so it must be called before the call that opens the dialog and blocks. The layout and tab
 * checks record failures without stopping the test.
 */
#include "gui_fixtures.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QString>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <gtest/gtest.h>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#include <unistd.h>

namespace guitest {

TempDir::TempDir() {
    static std::atomic<int> counter{0};
    // The process number separates parallel runs and the counter separates objects within one run.
    m_path = std::filesystem::temp_directory_path() /
             ("dbconv-gui-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    // Clears what an earlier process with the same number may have left.
    std::filesystem::remove_all(m_path);
    std::filesystem::create_directories(m_path);
}

TempDir::~TempDir() {
    std::error_code ec;
    // With an error code the removal reports failure without throwing, which a destructor must not
    // do.
    std::filesystem::remove_all(m_path, ec);
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    // Also catches a path that could not be opened, since writing to a failed stream leaves it
    // failed.
    if (!out) throw std::runtime_error("cannot write " + path);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

namespace {
// Low byte first, as dBASE stores its numbers: 65 becomes 41 00 in hexadecimal.
void put16(std::string& s, uint16_t v) {
    s += char(v & 0xFF);
    s += char(v >> 8);
}
void put32(std::string& s, uint32_t v) {
    put16(s, uint16_t(v & 0xFFFF));
    put16(s, uint16_t(v >> 16));
}
}  // namespace

void writeDbf(const std::string& path, const std::vector<std::string>& values, int width) {
    constexpr int kHeaderSize = 32 + 32 + 1;  // file header, one field descriptor, terminator
    const int recordSize = 1 + width;         // deletion flag and the field
    std::string s;
    s += char(0x03);                            // dBASE III, no memo
    s += char(124); s += char(1); s += char(1); // last update 2024-01-01
    put32(s, uint32_t(values.size()));
    put16(s, kHeaderSize);
    put16(s, uint16_t(recordSize));
    // Twelve bytes are written so far; 17 more put the language driver at offset 29, and two after
    // it complete the 32 of the file header.
    s.append(17, '\0');
    s += char(0x03);  // language driver: Windows ANSI (code page 1252)
    s.append(2, '\0');
    // Field descriptor: name (11 bytes, zero-padded), type, address, length, decimals.
    std::string name = "NAME";
    name.resize(11, '\0');
    s += name;
    s += 'C';
    s.append(4, '\0');
    // The length has a single byte, so `width` must not exceed 255.
    s += char(width);
    s += char(0);
    s.append(14, '\0');
    s += char(0x0D);
    for (const std::string& v : values) {
        // A blank as deletion flag marks the record as present.
        s += ' ';
        // Cut after the conversion, so `width` counts stored bytes: "Müller" takes six here,
        // though seven in UTF-8.
        std::string field = QString::fromUtf8(v).toLatin1().toStdString().substr(0, size_t(width));
        field.resize(size_t(width), ' ');
        s += field;
    }
    s += char(0x1A);
    writeFile(path, s);
}

namespace {
void whenModalTry(std::function<void()> action, int triesLeft) {
    // The starting count of 200 marks the first try, which waits only for the next turn of the
    // loop; later tries are 10 ms apart, which gives the two seconds.
    QTimer::singleShot(triesLeft == 200 ? 0 : 10, qApp, [action = std::move(action), triesLeft]() mutable {
        // No modal dialog yet: the command has not reached its exec(). Give up after two
        // seconds rather than hang the test.
        if (!QApplication::activeModalWidget()) {
            if (triesLeft > 0) whenModalTry(std::move(action), triesLeft - 1);
            else ADD_FAILURE() << "no modal dialog was shown";
            return;
        }
        // Runs inside the dialog's loop and has to close the dialog, or the exec() that shows it
        // will not return.
        action();
    });
}
}  // namespace

void whenModal(std::function<void()> action) { whenModalTry(std::move(action), 200); }

void expectLayout(const std::vector<ControlLayout>& controls) {
    for (const ControlLayout& c : controls) {
        SCOPED_TRACE(c.widget->objectName().toStdString());
        EXPECT_EQ(c.widget->pos(), c.pos);
        if (!c.size.isEmpty()) {
            EXPECT_EQ(c.widget->size(), c.size);
        }
        QString text;
        // A cast to another type gives null, so only the branch of the control's own type fills
        // the text.
        if (auto* l = qobject_cast<QLabel*>(c.widget)) {
            text = l->text();
            EXPECT_GE(l->width(), l->fontMetrics().horizontalAdvance(text)) << "the caption is not cut";
        }
        if (auto* b = qobject_cast<QPushButton*>(c.widget)) text = b->text();
        if (auto* e = qobject_cast<QLineEdit*>(c.widget)) {
            text = e->text();
            EXPECT_EQ(e->palette().color(QPalette::Base), QColor(255, 255, 128));
        }
        EXPECT_EQ(text, QString::fromUtf8(c.text));
    }
}

void actOn(QWidget* dialog, QWidget* target, DialogAction action) {
    target->setFocus();
    switch (action) {
        case DialogAction::Esc: QTest::keyClick(target, Qt::Key_Escape); break;
        case DialogAction::Enter: QTest::keyClick(target, Qt::Key_Return); break;
        case DialogAction::ShiftEnter: QTest::keyClick(target, Qt::Key_Return, Qt::ShiftModifier); break;
        case DialogAction::Click: QTest::mouseClick(target, Qt::LeftButton); break;
        case DialogAction::CloseBox: dialog->close(); break;
    }
}

void expectTabCycle(const std::vector<const QWidget*>& order) {
    auto nextTabStop = [](const QWidget* w) {
        // Skips widgets that Tab passes over, such as labels. The chain is a ring, so the search
        // ends at the latest on `w` itself if that takes Tab.
        do w = w->nextInFocusChain();
        while (!(w->focusPolicy() & Qt::TabFocus));
        return w;
    };
    for (size_t i = 0; i < order.size(); ++i)
        EXPECT_EQ(nextTabStop(order[i]), order[(i + 1) % order.size()]) << order[i]->objectName().toStdString();
}

}  // namespace guitest
