/*
 * Plays the login manager on a chosen bus: Start joins the bus under a fixed connection name,
 * exports this object's signals at the manager path and claims the manager's well-known name, and
 * AnnounceSleep emits PrepareForSleep through that export. m_bStarted records that the connection
 * was made, so the destructor undoes registration only after a Start that got that far.
 */
#include "tools/logind-sim/LogindSimulator.h"

#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusReply>

namespace
{
const QString kService = QStringLiteral("org.freedesktop.login1");
const QString kPath = QStringLiteral("/org/freedesktop/login1");
const QString kConnectionName = QStringLiteral("kite-logind-sim");
} // namespace

CLogindSimulator::~CLogindSimulator()
{
    // m_bStarted is set once connected, even if serving or claiming the name fails afterwards, so
    // those partial starts are still unregistered and disconnected here.
    if (!m_bStarted)
        return;
    m_bus.unregisterObject(kPath);
    m_bus.unregisterService(kService);
    QDBusConnection::disconnectFromBus(kConnectionName);
}

bool CLogindSimulator::Start(const QString& strAddress, std::string& strError)
{
    if (strAddress.isEmpty())
    {
        strError = "no bus address (give --address or set DBUS_SYSTEM_BUS_ADDRESS)";
        return false;
    }
    m_bus = QDBusConnection::connectToBus(strAddress, kConnectionName);
    if (!m_bus.isConnected())
    {
        strError = "cannot join the bus at " + strAddress.toStdString() + ": " +
                   m_bus.lastError().message().toStdString();
        // Dropped here because the destructor will not do it while m_bStarted is still false.
        QDBusConnection::disconnectFromBus(kConnectionName);
        return false;
    }
    m_bStarted = true;
    if (!m_bus.registerObject(kPath, this, QDBusConnection::ExportAllSignals))
    {
        strError = "cannot serve " + kPath.toStdString();
        return false;
    }
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply =
        m_bus.interface()->registerService(kService, QDBusConnectionInterface::DontQueueService,
                                           QDBusConnectionInterface::DontAllowReplacement);
    // A valid reply other than ServiceRegistered means another connection holds the name.
    if (!reply.isValid() || reply.value() != QDBusConnectionInterface::ServiceRegistered)
    {
        strError = "cannot own " + kService.toStdString() + ": " +
                   (reply.isValid() ? std::string("the name is taken")
                                    : reply.error().message().toStdString());
        return false;
    }
    return true;
}

CLogindSimulator::ECommand CLogindSimulator::ParseCommand(std::string_view strLine)
{
    constexpr std::string_view kBlanks = " \t\r\n";
    const std::size_t nFirst = strLine.find_first_not_of(kBlanks);
    if (nFirst == std::string_view::npos)
        return ECommand::Unknown;
    // Only the blanks at both ends go; the match is exact and case-sensitive, so "Sleep" or "sleep
    // now" is Unknown.
    strLine = strLine.substr(nFirst, strLine.find_last_not_of(kBlanks) - nFirst + 1);
    if (strLine == "sleep")
        return ECommand::Sleep;
    if (strLine == "wake")
        return ECommand::Wake;
    if (strLine == "quit")
        return ECommand::Quit;
    return ECommand::Unknown;
}

void CLogindSimulator::AnnounceSleep(bool bSleeping)
{
    emit PrepareForSleep(bSleeping); // relayed to the bus by the served object
    // A call to the bus after it: once its answer is here, the bus has the signal too (one
    // connection's messages stay in order), so the caller may report it sent.
    m_bus.interface()->call(QStringLiteral("GetId"));
}
