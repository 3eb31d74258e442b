#pragma once

#include <QObject>

#include <functional>
#include <memory>

class QSocketNotifier;

// Turns SIGTERM, SIGINT and SIGHUP (a session ending, Ctrl+C in a terminal, a closed terminal)
// into a call on the user-interface thread, so the program shuts down as when its window is
// closed: the centre stops, the log is closed, the exit code is 0. The signal handler only
// writes a byte to a pipe; a second signal of the same kind takes its default action, so a
// shutdown that hangs can still be ended.
//
// Thread contract: created, notified and destroyed on the user-interface thread; one instance
// at a time per process (the handler reaches the pipe through a process-wide descriptor).
class CTerminationSignals : public QObject
{
    Q_OBJECT

public:
    explicit CTerminationSignals(std::function<void()> handler);
    ~CTerminationSignals() override;

    // False when the pipe or a handler could not be set up; the signals then keep their
    // default action.
    bool IsWatching() const { return m_bWatching; }

private slots:
    void OnSignalled();

private:
    std::function<void()> m_handler;
    int m_nReadFd = -1;
    int m_nWriteFd = -1;
    std::unique_ptr<QSocketNotifier> m_pNotifier;
    bool m_bWatching = false;
};
