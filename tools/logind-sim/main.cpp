// kite-logind-sim: the login manager's PrepareForSleep signal on a private bus, for tests.
#include "tools/logind-sim/LogindSimulator.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cstdio>
#include <iostream>
#include <string>
#include <unistd.h>

namespace
{
const char* const kHelp =
    "Usage: kite-logind-sim [--address ADDRESS]\n"
    "Owns org.freedesktop.login1 on the bus at ADDRESS (default: $DBUS_SYSTEM_BUS_ADDRESS),\n"
    "serves /org/freedesktop/login1 with org.freedesktop.login1.Manager and prints\n"
    "\"kite-logind-sim: ready\". Commands on standard input, one a line:\n"
    "  sleep   emit PrepareForSleep(true)\n"
    "  wake    emit PrepareForSleep(false)\n"
    "  quit    end (so does the end of standard input)\n";

// Reads standard input as it comes and runs each whole line as a command.
class CCommandReader : public QObject
{
public:
    explicit CCommandReader(CLogindSimulator& simulator)
        : m_simulator(simulator), m_notifier(STDIN_FILENO, QSocketNotifier::Read)
    {
        // The notifier fires when standard input has bytes or reaches its end, so OnReadable runs
        // from the event loop.
        connect(&m_notifier, &QSocketNotifier::activated, this, [this] { OnReadable(); });
    }

private:
    void OnReadable()
    {
        char buffer[256];
        // Takes what is there now; zero means standard input ended and a negative count an error,
        // and either ends the event loop.
        const ssize_t nRead = ::read(STDIN_FILENO, buffer, sizeof(buffer));
        if (nRead <= 0)
        {
            QCoreApplication::quit();
            return;
        }
        // Bytes wait in m_strPending until a newline arrives: reads of "sle" then "ep\nwake\n" run
        // sleep, then wake, leaving nothing pending.
        m_strPending.append(buffer, static_cast<std::size_t>(nRead));
        for (std::size_t nEnd = m_strPending.find('\n'); nEnd != std::string::npos;
             nEnd = m_strPending.find('\n'))
        {
            const std::string strLine = m_strPending.substr(0, nEnd);
            // The line is removed before HandleLine runs, so the next search sees only text not
            // yet handled.
            m_strPending.erase(0, nEnd + 1);
            HandleLine(strLine);
        }
    }

    void HandleLine(const std::string& strLine)
    {
        switch (CLogindSimulator::ParseCommand(strLine))
        {
        case CLogindSimulator::ECommand::Sleep:
            m_simulator.AnnounceSleep(true);
            // Printed only after AnnounceSleep returns, when the bus already has the signal;
            // std::endl flushes so a test reading the output sees it at once.
            std::cout << "kite-logind-sim: PrepareForSleep true" << std::endl;
            break;
        case CLogindSimulator::ECommand::Wake:
            m_simulator.AnnounceSleep(false);
            std::cout << "kite-logind-sim: PrepareForSleep false" << std::endl;
            break;
        case CLogindSimulator::ECommand::Quit:
            QCoreApplication::quit();
            break;
        case CLogindSimulator::ECommand::Unknown:
            // An unknown line is reported on standard error and reading goes on.
            std::cerr << "kite-logind-sim: unknown command \"" << strLine
                      << "\" (sleep, wake or quit)" << std::endl;
            break;
        }
    }

    CLogindSimulator& m_simulator;
    QSocketNotifier m_notifier;
    std::string m_strPending;
};
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    QString strAddress = qEnvironmentVariable("DBUS_SYSTEM_BUS_ADDRESS");
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    for (qsizetype nArg = 0; nArg < arguments.size(); ++nArg)
    {
        if (arguments[nArg] == QStringLiteral("--help"))
        {
            std::cout << kHelp;
            return 0;
        }
        // An --address with no value after it falls through to the unknown-option error.
        if (arguments[nArg] == QStringLiteral("--address") && nArg + 1 < arguments.size())
        {
            strAddress = arguments[++nArg];
            continue;
        }
        std::cerr << "kite-logind-sim: unknown option " << arguments[nArg].toStdString()
                  << "\nTry kite-logind-sim --help\n";
        // Usage mistakes exit with 2, a failed Start with 1.
        return 2;
    }

    CLogindSimulator simulator;
    std::string strError;
    if (!simulator.Start(strAddress, strError))
    {
        std::cerr << "kite-logind-sim: " << strError << std::endl;
        return 1;
    }
    // Declared after simulator, so it is destroyed first and never outlives the simulator it
    // refers to.
    CCommandReader reader(simulator);
    // Printed only once the name is owned and standard input is watched, so a test can wait for
    // this line before sending commands.
    std::cout << "kite-logind-sim: ready" << std::endl;
    return QCoreApplication::exec();
}
