#pragma once

#include <QObject>

#include <cstdint>
#include <functional>

// Follows the system's sleep and wake-up through the login manager's PrepareForSleep signal on
// the system bus and hands them on as the centre's power events. Without a system bus (or a
// login manager) there are simply no events.
//
// Thread contract: created, notified and destroyed on the user-interface thread.
class CPowerMonitor : public QObject
{
    Q_OBJECT

public:
    // The power events handed on: the system is about to sleep, the system woke up.
    static constexpr std::uint32_t kSuspend = 4;
    static constexpr std::uint32_t kResumeSuspend = 7;

    // handler(kSuspend) just before the system sleeps, handler(kResumeSuspend) after it woke up.
    explicit CPowerMonitor(std::function<void(std::uint32_t)> handler);
    ~CPowerMonitor() override;

    // True when it listens on a system bus (whether a login manager is there or not).
    bool IsFollowing() const { return m_bConnected; }

private slots:
    void OnPrepareForSleep(bool bSleeping);

private:
    std::function<void(std::uint32_t)> m_handler;
    bool m_bConnected = false;
};
