#include "app/KiteManagerApp.h"

#include "app/BuildSettings.h"
#include "app/CatalogueLanguageAccess.h"
#include "app/InstanceLock.h"
#include "app/KiteManagerDlg.h"
#include "app/PowerMonitor.h"
#include "app/ProgramMessageBox.h"
#include "app/SettingsFile.h"
#include "app/TerminationSignals.h"
#include "comms/ComCenter.h"
#include "comms/HttpConnection.h"
#include "cradle/D2XXLibrary.h"
#include "crash/FaultTrigger.h"
#include "framework/ProductPackage.h"
#include "localisation/DefaultLabels.h"
#include "localisation/Language.h"
#include "localisation/Languages.h"
#include "localisation/TimeLocale.h"
#include "messaging/Message.h"
#include "messaging/MessageCodes.h"
#include "ui/ZEBSkin.h"

#include <QApplication>
#include <QTimer>

#include <malloc.h>

#include <chrono>
#include <memory>
#include <optional>

namespace
{
constexpr const char* kSettingsFile = "settings.xml";

// Owns one process-wide object for the length of the run and clears its global after.
template <typename T>
class CGlobal
{
public:
    CGlobal(T*& pGlobal, std::unique_ptr<T> pObject)
        : m_pGlobal(pGlobal), m_pObject(std::move(pObject))
    {
        m_pGlobal = m_pObject.get();
    }
    ~CGlobal() { Reset(); }
    CGlobal(const CGlobal&) = delete;
    CGlobal& operator=(const CGlobal&) = delete;

    void Reset()
    {
        m_pGlobal = nullptr;
        m_pObject.reset();
    }
    T* operator->() const { return m_pObject.get(); }

private:
    T*& m_pGlobal;
    std::unique_ptr<T> m_pObject;
};

std::int64_t UtcMicroseconds()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

// A termination signal ends the run as the user would: an open form or download is cancelled,
// then the main window is closed. A dialog that refuses leaves the window waiting for it; a
// second signal then ends the process.
void CloseForTermination(QDialog& window)
{
    auto* pDialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (pDialog != nullptr && pDialog != &window)
    {
        pDialog->reject();
        QTimer::singleShot(0, &window, [&window] { window.reject(); });
        return;
    }
    window.reject();
}
} // namespace

CKiteManagerApp::CKiteManagerApp(int& argc, char** argv) : m_argc(argc), m_argv(argv)
{
}

CKiteManagerApp::~CKiteManagerApp() = default;

int CKiteManagerApp::InitInstance()
{
    // Buffers from 128 KiB up (a reply read to its limit, a decoded picture) are mapped on their
    // own and given back when freed. The allocator otherwise raises that bound to the largest
    // buffer freed so far and serves later ones from its heap, which then keeps every peak: a
    // service sending endless replies grew the idle program by tens of MB for good.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);

    QApplication application(m_argc, m_argv);
    QApplication::setApplicationName(QStringLiteral("KITE Manager"));
    QApplication::setDesktopFileName(QStringLiteral("kite-manager"));

    CGlobal<CPackage> package(g_pPackage, std::make_unique<CProductPackage>());
    package->OpenTimeMemory();
    // Test builds: KITE_TEST_FAULT makes a chosen message thread fault once (nothing otherwise).
    dbg::ArmFaultFromEnvironment();

    CGlobal<CLanguages> languages(g_pLanguages, std::make_unique<CLanguages>());
    languages->Load(kDefaultLabels, kDefaultLabelCount, package->GetFolder(EFOLDER_PROGRAM));

    const std::string strSettings = package->GetFolder(EFOLDER_DATA) + kSettingsFile;
    CSettingsFile(strSettings).MakePrivate(); // as an earlier build may have left it
    languages->SelectLanguage(
        CSettingsFile(strSettings).Read().GetLanguageId(CLanguages::kEnglish));
    if (CLanguage* pLanguage = languages->FindLanguage(languages->GetCurrentLanguage()))
        SetTimeLocale(pLanguage->m_strLocaleName);

    const std::string strLocks = package->GetLockFolder();
    CInstanceLock program(strLocks, package->GetProgramName(package->GetInstanceNumber()));
    if (program.IsHeldElsewhere())
    {
        MakeAlreadyRunningBox()->exec();
        return 0;
    }
    CInstanceLock mutex(strLocks, package->GetMutexName(package->GetInstanceNumber()));

    package->SetClockOffset(UtcMicroseconds() - package->GetCounterMicroseconds());

    CCatalogueLanguageAccess languageAccess(*g_pLanguages);
    SKiteManagerSetup setup;
    setup.strSettingsPath = strSettings;
    setup.strHelpPath = package->GetFolder(EFOLDER_PROGRAM) + "help.htm";
    setup.strDefaultWebServer = GetDefaultWebServer();
    setup.strHomePage = GetHomePageAddress();
    auto pWindow = std::make_unique<CKiteManagerDlg>(languageAccess, std::move(setup));

    CGlobal<CZEBSkin> skin(g_pSkin, std::make_unique<CZEBSkin>());
    skin->Initialise();

    // The web transport reports certificate problems; the owner sees them in a box.
    CHttpConnection::SetProgramSecurityProblemHandler([] { MakeSecurityProblemBox()->exec(); });

    auto pComCenter = std::make_unique<CComCenter>(pWindow->GetMessageQueue());
    pComCenter->Start();
    if (!package->GetClockNote().empty())
    {
        auto pNote = std::make_unique<CMessage>(ECM_LOG);
        pNote->PutString(package->GetClockNote());
        pComCenter->Post(std::move(pNote));
    }
    pWindow->SetComCenter(pComCenter.get());
    pWindow->SetStopComCenter([&pComCenter] { pComCenter->Stop(); });

    // The system bus is joined once the window is on screen: it costs the start-up time, and
    // nothing sleeps or wakes for the program before then.
    std::optional<CPowerMonitor> power;
    pWindow->CallAfterFirstPaint(
        [&power, &pWindow, &pComCenter]
        {
            power.emplace([&pWindow](std::uint32_t nEvent) { pWindow->OnPowerEvent(nEvent); });
            auto pNote = std::make_unique<CMessage>(ECM_LOG);
            pNote->PutString(power->IsFollowing()
                                 ? "CPowerMonitor: following sleep and wake-up on the system bus"
                                 : "CPowerMonitor: no system bus, sleep and wake-up not followed");
            pComCenter->Post(std::move(pNote));
        });
    CTerminationSignals termination([&pWindow] { CloseForTermination(*pWindow); });

    pWindow->DoModal();

    // Shutdown: no window work is left running once DoModal has returned.
    pWindow->SetComCenter(nullptr);
    pComCenter.reset();
    pWindow.reset();
    CHttpConnection::SetProgramSecurityProblemHandler({});
    skin->Release();
    skin.Reset();
    return 0;
}
