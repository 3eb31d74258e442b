/*
 * Starts a POSIX thread with a stack size rounded to whole pages and an optional name, and joins
 * it later. Start builds a heap start record holding the name and function, and hands it to
 * ThreadEntry, which owns and frees it. m_bJoinable ties Start, Join and the destructor together:
 * Start refuses while it is set, and Join clears it.
 */
#include "messaging/KiteThread.h"

#include <algorithm>
#include <climits>
#include <memory>
#include <string>
#include <unistd.h>

namespace
{
// The sanitizers' instrumentation and their own frames take several times the stack.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::size_t kSanitizerFactor = 4;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr std::size_t kSanitizerFactor = 4;
#else
constexpr std::size_t kSanitizerFactor = 1;
#endif
#else
constexpr std::size_t kSanitizerFactor = 1;
#endif

struct CStart
{
    std::string strName;
    std::function<void()> fnMain;
};

extern "C" void* ThreadEntry(void* pArgument)
{
    // Takes over the record that Start released, so it is freed once the thread's function
    // returns.
    const std::unique_ptr<CStart> pStart(static_cast<CStart*>(pArgument));
    // Named by itself before it runs anything: a name too long is only left out.
    if (!pStart->strName.empty())
        pthread_setname_np(pthread_self(), pStart->strName.c_str());
    pStart->fnMain();
    return nullptr;
}
} // namespace

CKiteThread::~CKiteThread()
{
    Join();
}

std::size_t CKiteThread::StackBytesFor(std::size_t nStackBytes)
{
    const long nPage = sysconf(_SC_PAGESIZE);
    const std::size_t nPageBytes = nPage > 0 ? static_cast<std::size_t>(nPage) : 4096;
    const std::size_t nBytes =
        std::max(nStackBytes * kSanitizerFactor, static_cast<std::size_t>(PTHREAD_STACK_MIN));
    // Rounds up to a whole page. For example, with 4096-byte pages and no sanitizer, 100000 bytes
    // becomes 25 pages, or 102400 bytes, as long as the system minimum is smaller.
    return (nBytes + nPageBytes - 1) / nPageBytes * nPageBytes;
}

bool CKiteThread::Start(const char* pszName, std::size_t nStackBytes, std::function<void()> fnMain)
{
    // A second Start while a thread is joinable would overwrite m_thread and lose the handle
    // needed to join it.
    if (m_bJoinable || !fnMain)
        return false;
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0)
        return false;
    auto pStart =
        std::make_unique<CStart>(CStart{pszName != nullptr ? pszName : "", std::move(fnMain)});
    // The && means the thread is created only if the stack size was accepted.
    const bool bMade = pthread_attr_setstacksize(&attributes, StackBytesFor(nStackBytes)) == 0 &&
                       pthread_create(&m_thread, &attributes, &ThreadEntry, pStart.get()) == 0;
    pthread_attr_destroy(&attributes);
    if (!bMade)
        return false;
    // If creation failed, pStart still owns the record and frees it on return.
    pStart.release(); // the thread owns it now
    m_bJoinable = true;
    return true;
}

void CKiteThread::Join()
{
    if (!m_bJoinable)
        return;
    pthread_join(m_thread, nullptr);
    m_bJoinable = false;
}
