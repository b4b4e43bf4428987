// Form2, the main window: twelve command panels, the "Aide" button and a two-panel status
// bar. Each command runs the same frame: clear the status bar, record the conversion, show its
// dialog, stop when cancelled, announce, run, report the count. It also owns the query and the
// tables the conversions use.
#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "convert/program_state.h"
#include "data/engine.h"

class QPushButton;

namespace dbconv {

class TPanel;
class TStatusBar;

class TForm2 : public QWidget {
    Q_OBJECT
public:
    explicit TForm2(QWidget* parent = nullptr);
    ~TForm2() override;

    TPanel* Panel1;  // header
    TPanel* Panel6;  // credit, along the header's bottom edge
    QPushButton* Button1;  // "Aide"
    TPanel* Panel2;
    TPanel* Panel3;
    TPanel* Panel7;
    TPanel* Panel4;
    TPanel* panel5;
    TPanel* Panel8;
    TPanel* Panel9;  // separator strip
    TPanel* Panel10;
    TPanel* Panel11;
    TPanel* Panel12;
    TPanel* Panel13;
    TPanel* Panel14;  // separator strip
    TPanel* Panel15;
    TPanel* Panel16;
    TStatusBar* StatusBar1;

    // The source of every batch copy and the reader of every text export.
    TQuery Query1;
    TTable Table_dbf_entree;
    // Every table object a conversion created; they live as long as the window.
    std::vector<std::unique_ptr<TTable>> tables;

    void Panel2Click();
    void Panel3Click();
    void Panel4Click();
    void panel5Click();
    void Panel7Click();
    void Panel8Click();
    void Panel10Click();
    void Panel11Click();
    void Panel12Click();
    void Panel13Click();
    void Panel15Click();
    void Panel16Click();
    void Button1Click();

    // The command panels in the order of their conversion codes 0 to 11.
    TPanel* commandPanel(ConversionKind kind) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // Runs `command`; a failure that leaves it ends the command and shows the default error
    // report, after which the window is usable again.
    void guarded(const std::function<void()>& command);
    // The frame of the six table copies, through Form3.
    void tableCopyCommand(ConversionKind kind);
    // The frame of the three text exports, through Form5.
    void textExportCommand(ConversionKind kind);
    // The frame of the three text imports, through Form1, the file's first line and Form4.
    void textImportCommand(ConversionKind kind);
    void clearStatus();
    // "Conversion "LABEL" en cours ..." in panel 0, then a repaint.
    void showInProgress(ConversionKind kind);
    // The frame's last step: "Traitement terminé" and the count, then a repaint. A run that
    // goes through the window wraps its conversion in a BusyRun (app/busy_run.h) and hands
    // the conversion busy.progress(), so that the window stays alive and shows the count.
    void showFinished(int64_t count);
};

}  // namespace dbconv
