// A conversion runs on the window's one thread, from start to end. While it runs, BusyRun lets
// the window system's events through now and then (so that the window repaints and answers the
// window manager, which would otherwise offer to kill a copy it believes hung), discards every
// piece of user input instead of queueing it (a click made meanwhile must not open the next
// dialog the moment the copy ends, nor the close box quit right after it), shows the busy
// cursor, and shows the records done in status panel 1.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <exception>

#include "convert/table_copy.h"

namespace dbconv {

class TStatusBar;

class BusyRun : public QObject {
public:
    explicit BusyRun(TStatusBar* status);
    ~BusyRun() override;
    BusyRun(const BusyRun&) = delete;
    BusyRun& operator=(const BusyRun&) = delete;

    // The conversion's progress callback: shows "done / expected" (or "done" when the source
    // cannot tell its count) and lets events through, at most once per interval.
    ProgressFn progress();

    // Lets the pending window-system events through now (user input discarded).
    void pump();

    // How often the window is brought up to date during a run (tests set 0: at every report).
    static int intervalMs;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    TStatusBar* m_status;
    QElapsedTimer m_sincePump;
    int m_uncaught;  // exceptions in flight when the run began
};

}  // namespace dbconv
