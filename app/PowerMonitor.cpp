/*
 * Connects the login manager's PrepareForSleep signal on the system bus to a slot. The slot turns
 * the signal's boolean into kSuspend or kResumeSuspend for the handler. The destructor disconnects
 * only when the connection was made.
 */
#include "app/PowerMonitor.h"

#include <QDBusConnection>

namespace
{
const QString kService = QStringLiteral("org.freedesktop.login1");
const QString kPath = QStringLiteral("/org/freedesktop/login1");
const QString kInterface = QStringLiteral("org.freedesktop.login1.Manager");
const QString kSignal = QStringLiteral("PrepareForSleep");
} // namespace

CPowerMonitor::CPowerMonitor(std::function<void(std::uint32_t)> handler) : m_handler(std::move(handler))
{
    QDBusConnection bus = QDBusConnection::systemBus();
    // Without a system bus, m_bConnected stays false, no events arrive, and the destructor skips
    // the disconnect.
    if (!bus.isConnected())
        return;
    m_bConnected = bus.connect(kService, kPath, kInterface, kSignal, this,
                               SLOT(OnPrepareForSleep(bool)));
}

CPowerMonitor::~CPowerMonitor()
{
    if (m_bConnected)
        QDBusConnection::systemBus().disconnect(kService, kPath, kInterface, kSignal, this,
                                                SLOT(OnPrepareForSleep(bool)));
}

void CPowerMonitor::OnPrepareForSleep(bool bSleeping)
{
    // An empty handler drops the event. A true value means the system is about to sleep.
    if (m_handler)
        m_handler(bSleeping ? kSuspend : kResumeSuspend);
}
