#pragma once

#include <QObject>

#include <functional>

// Follows the system's sleep and wake-up through the login manager's PrepareForSleep signal on
// the system bus. Without a system bus (or a login manager) there are simply no events.
//
// Thread contract: created, notified and destroyed on the user-interface thread.
class CPowerMonitor : public QObject
{
    Q_OBJECT

public:
    // handler(true) just before the system sleeps, handler(false) after it woke up.
    explicit CPowerMonitor(std::function<void(bool)> handler);
    ~CPowerMonitor() override;

private slots:
    void OnPrepareForSleep(bool bSleeping);

private:
    std::function<void(bool)> m_handler;
    bool m_bConnected = false;
};
