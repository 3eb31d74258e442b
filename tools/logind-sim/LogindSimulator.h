#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <string>
#include <string_view>

// Stands in for the login manager on a bus of the test's own: owns its well-known name, serves
// its object with the manager interface and emits PrepareForSleep when told to.
//
// Thread contract: created, used and destroyed on the thread that runs the Qt event loop.
class CLogindSimulator : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

public:
    enum class ECommand
    {
        Sleep,
        Wake,
        Quit,
        Unknown
    };

    CLogindSimulator() = default;
    ~CLogindSimulator() override;

    // Joins the bus at strAddress, serves the object and takes the name; false with the bus's
    // reason in strError.
    bool Start(const QString& strAddress, std::string& strError);

    // One line of standard input: "sleep", "wake" or "quit" (blanks around it ignored).
    static ECommand ParseCommand(std::string_view strLine);

    // Emits PrepareForSleep(bSleeping) from the served object.
    void AnnounceSleep(bool bSleeping);

signals:
    void PrepareForSleep(bool start);

private:
    QDBusConnection m_bus{QString()};
    bool m_bStarted = false;
};
