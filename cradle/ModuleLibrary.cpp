/*
 * Loads the USB back end from a separate shared module when it is first needed, and forwards the
 * D2XX calls to it. Load opens the module once, looks up its entry point and asks it for a back
 * end for kFtdiModuleInterface. The result is cached, so a failed load is never retried. Each
 * opened device is wrapped in CModuleDevice, which shares ownership of the module, so the module
 * stays mapped while any device from it is alive. Only CreateDeviceInfoList triggers the load; the
 * other calls report no device until a load has succeeded.
 */
#include "cradle/ModuleLibrary.h"

#include "cradle/FtdiModule.h"
#include "crash/CrashGuard.h"

#include <dlfcn.h>

// One loaded module: dlclose when the last owner goes.
class CModuleLibrary::CModule
{
public:
    explicit CModule(void* pHandle) : m_pHandle(pHandle) {}
    // Runs only when the last shared owner goes: the library and every wrapped device each hold
    // one.
    ~CModule() { dlclose(m_pHandle); }
    CModule(const CModule&) = delete;
    CModule& operator=(const CModule&) = delete;

    void* Symbol(const char* pszName) const { return dlsym(m_pHandle, pszName); }

private:
    void* m_pHandle;
};

namespace
{
// A device of the module's back end that keeps the module loaded until it is destroyed.
class CModuleDevice : public CD2XXDevice
{
public:
    CModuleDevice(std::shared_ptr<CModuleLibrary::CModule> pModule,
                  std::unique_ptr<CD2XXDevice> pDevice)
        : m_pModule(std::move(pModule)), m_pDevice(std::move(pDevice))
    {
    }

    // Each call passes straight to the module's device; the wrapper adds only the module's
    // lifetime.
    FT_STATUS SetBreakOff() override { return m_pDevice->SetBreakOff(); }
    FT_STATUS SetBaudRate(std::uint32_t nBaudRate) override
    {
        return m_pDevice->SetBaudRate(nBaudRate);
    }
    FT_STATUS SetTimeouts(std::uint32_t nReadMilliseconds,
                          std::uint32_t nWriteMilliseconds) override
    {
        return m_pDevice->SetTimeouts(nReadMilliseconds, nWriteMilliseconds);
    }
    FT_STATUS GetStatus(std::uint32_t& nReceived, std::uint32_t& nTransmit,
                        std::uint32_t& nEvent) override
    {
        return m_pDevice->GetStatus(nReceived, nTransmit, nEvent);
    }
    FT_STATUS Read(void* pBuffer, std::uint32_t nCount, std::uint32_t& nRead) override
    {
        return m_pDevice->Read(pBuffer, nCount, nRead);
    }
    FT_STATUS Write(const void* pBuffer, std::uint32_t nCount, std::uint32_t& nWritten) override
    {
        return m_pDevice->Write(pBuffer, nCount, nWritten);
    }
    FT_STATUS EE_Read(CD2XXProgramData& data) override { return m_pDevice->EE_Read(data); }
    FT_STATUS EE_Program(const CD2XXProgramData& data) override
    {
        return m_pDevice->EE_Program(data);
    }
    FT_STATUS CyclePort() override { return m_pDevice->CyclePort(); }
    FT_STATUS SetEventNotification(std::function<void()> fnEvent) override
    {
        return m_pDevice->SetEventNotification(std::move(fnEvent));
    }
    std::string GetErrorText() const override { return m_pDevice->GetErrorText(); }

private:
    std::shared_ptr<CModuleLibrary::CModule> m_pModule; // declared first: outlives the device
    std::unique_ptr<CD2XXDevice> m_pDevice;
};
} // namespace

CModuleLibrary::CModuleLibrary(std::string strPath, LogSink fnLog)
    : m_strPath(std::move(strPath)), m_fnLog(std::move(fnLog))
{
}

CModuleLibrary::~CModuleLibrary() = default;

bool CModuleLibrary::Load()
{
    // One attempt per library object: later calls return the cached outcome and log nothing again.
    if (m_bTried)
        return m_pBackEnd != nullptr;
    m_bTried = true;
    // RTLD_NOW resolves every symbol at once, so a missing symbol fails here and not at some later
    // call. RTLD_LOCAL keeps the module's symbols out of the program's global lookup.
    void* pHandle = dlopen(m_strPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (pHandle == nullptr)
    {
        const char* pszError = dlerror();
        m_fnLog(std::string("USB cradles unavailable: ") + (pszError ? pszError : m_strPath));
        return false;
    }
    // From here on, each failure path below closes the module when pModule is destroyed.
    auto pModule = std::make_shared<CModule>(pHandle);
    // Clears any earlier error, so dlerror after dlsym reports only this lookup's failure.
    dlerror();
    void* pEntry = pModule->Symbol(kFtdiModuleEntry);
    if (pEntry == nullptr)
    {
        const char* pszError = dlerror();
        m_fnLog(std::string("USB cradles unavailable: ") +
                (pszError ? pszError : m_strPath + ": no entry point"));
        return false;
    }
    // A fault in the module's code is the program's own, as when it was linked in.
    dbg::CCrashGuard::AddOwnCode(pEntry);
    // The entry point returns null for a different interface number, a null log, or an allocation
    // failure.
    m_pBackEnd.reset(reinterpret_cast<FtdiModuleEntry>(pEntry)(kFtdiModuleInterface, &m_fnLog));
    if (!m_pBackEnd)
    {
        m_fnLog("USB cradles unavailable: " + m_strPath +
                ": the module does not serve this program's version");
        return false;
    }
    // Kept only on success, so devices opened later can share ownership of it.
    m_pModule = std::move(pModule);
    return true;
}

FT_STATUS CModuleLibrary::CreateDeviceInfoList(std::uint32_t& nCount)
{
    // nCount is zeroed first, so it reads 0 whenever the back end is missing.
    nCount = 0;
    // Without the module there are no USB cradles, which is not a listing failure.
    return Load() ? m_pBackEnd->CreateDeviceInfoList(nCount) : FT_OK;
}

FT_STATUS CModuleLibrary::GetDeviceInfoDetail(std::uint32_t nIndex, CD2XXDeviceInfo& info)
{
    // No load is attempted here; before a successful CreateDeviceInfoList this reports no device.
    return m_pBackEnd ? m_pBackEnd->GetDeviceInfoDetail(nIndex, info) : FT_DEVICE_NOT_FOUND;
}

FT_STATUS CModuleLibrary::Open(std::uint32_t nIndex, std::unique_ptr<CD2XXDevice>& pDevice)
{
    pDevice.reset();
    if (!m_pBackEnd)
        return FT_DEVICE_NOT_FOUND;
    std::unique_ptr<CD2XXDevice> pOpened;
    const FT_STATUS nStatus = m_pBackEnd->Open(nIndex, pOpened);
    // The device is wrapped whenever one came back, whatever the status, so the caller gets both.
    if (pOpened)
        pDevice = std::make_unique<CModuleDevice>(m_pModule, std::move(pOpened));
    return nStatus;
}

std::string CModuleLibrary::GetErrorText() const
{
    // Empty when the module never loaded; the load failure has already gone to the log.
    return m_pBackEnd ? m_pBackEnd->GetErrorText() : std::string();
}
