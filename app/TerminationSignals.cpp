/*
 * Uses a self-pipe. The constructor makes a non-blocking pipe, publishes its write end to the
 * handler through s_nWriteFd, watches the read end with a QSocketNotifier and only then installs
 * the handler. OnSignalled drains the pipe and calls the handler from the event loop. The
 * destructor restores the default actions and clears s_nWriteFd before closing the descriptors.
 */
#include "app/TerminationSignals.h"

#include <QSocketNotifier>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace
{
constexpr std::array<int, 3> kSignals = {SIGTERM, SIGINT, SIGHUP};

// The pipe's write end for the signal handler, which cannot be given any context.
std::atomic<int> s_nWriteFd{-1};

extern "C" void OnTerminationSignal(int)
{
    // write may change errno, so the interrupted code's value is put back afterwards.
    const int nSavedErrno = errno;
    const int nFd = s_nWriteFd.load();
    if (nFd >= 0)
    {
        const char cByte = 1;
        // With O_NONBLOCK, a full pipe makes write fail instead of blocking inside the handler.
        [[maybe_unused]] const ssize_t nWritten = ::write(nFd, &cByte, 1); // full pipe: one is enough
    }
    errno = nSavedErrno;
}
} // namespace

CTerminationSignals::CTerminationSignals(std::function<void()> handler)
    : m_handler(std::move(handler))
{
    int fds[2];
    // On failure no handler is installed and m_bWatching stays false.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    m_nReadFd = fds[0];
    m_nWriteFd = fds[1];
    s_nWriteFd.store(m_nWriteFd);

    m_pNotifier = std::make_unique<QSocketNotifier>(m_nReadFd, QSocketNotifier::Read);
    connect(m_pNotifier.get(), &QSocketNotifier::activated, this, &CTerminationSignals::OnSignalled);

    struct sigaction action = {};
    action.sa_handler = OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    m_bWatching = true;
    for (const int nSignal : kSignals)
        m_bWatching = ::sigaction(nSignal, &action, nullptr) == 0 && m_bWatching;
}

CTerminationSignals::~CTerminationSignals()
{
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (const int nSignal : kSignals)
        ::sigaction(nSignal, &action, nullptr);
    s_nWriteFd.store(-1);
    if (m_nWriteFd >= 0)
        ::close(m_nWriteFd);
    if (m_nReadFd >= 0)
    {
        m_pNotifier.reset(); // before its descriptor goes
        ::close(m_nReadFd);
    }
}

void CTerminationSignals::OnSignalled()
{
    char buffer[16];
    // Reads until the non-blocking pipe is empty, so several queued bytes lead to a single handler
    // call.
    while (::read(m_nReadFd, buffer, sizeof buffer) > 0)
    {
    }
    if (m_handler)
        m_handler();
}
