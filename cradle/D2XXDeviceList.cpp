/*
 * Presents several back ends as one device list by keeping, per back end, the count from the last
 * listing and mapping a list index onto the back end whose range holds it. CreateDeviceInfoList
 * must run before GetDeviceInfoDetail or Open, because Locate works only from those stored counts.
 * Open remembers which back end it reached, so GetErrorText relays that back end's own text.
 */
#include "cradle/D2XXDeviceList.h"

#include "cradle/VirtualBusFolder.h"
#include "cradle/VirtualCradleBus.h"
#ifdef KITE_WITH_LIBFTDI
#include "cradle/FtdiModule.h"
#include "cradle/ModuleLibrary.h"
#include "framework/Package.h"
#endif

CD2XXDeviceList::CD2XXDeviceList(std::vector<std::unique_ptr<CD2XXLibrary>> backEnds)
    : m_backEnds(std::move(backEnds)), m_counts(m_backEnds.size(), 0)
{
}

CD2XXDeviceList::~CD2XXDeviceList() = default;

std::unique_ptr<CD2XXDeviceList> CD2XXDeviceList::CreateDefault([[maybe_unused]] LogSink fnLog)
{
    std::vector<std::unique_ptr<CD2XXLibrary>> backEnds;
#ifdef KITE_WITH_VIRTUAL_BUS
    backEnds.push_back(
        std::make_unique<CVirtualCradleBus>(CVirtualBusFolder::DefaultPath(), fnLog));
#endif
#ifdef KITE_WITH_LIBFTDI
    // The USB back end's module lives beside the program; without a package there is no
    // program folder to find it in (nor USB cradles to list).
    if (g_pPackage != nullptr && !g_pPackage->GetFolder(EFOLDER_PROGRAM).empty())
        backEnds.push_back(std::make_unique<CModuleLibrary>(
            g_pPackage->GetFolder(EFOLDER_PROGRAM) + kFtdiModuleName, fnLog));
#endif
    return std::make_unique<CD2XXDeviceList>(std::move(backEnds));
}

FT_STATUS CD2XXDeviceList::CreateDeviceInfoList(std::uint32_t& nCount)
{
    nCount = 0;
    bool bAnyListed = false;
    FT_STATUS nLastError = FT_OK;
    for (std::size_t i = 0; i < m_backEnds.size(); ++i)
    {
        std::uint32_t nBackEnd = 0;
        const FT_STATUS nStatus = m_backEnds[i]->CreateDeviceInfoList(nBackEnd);
        // A failing back end counts as zero devices, so the indices of the back ends after it
        // shift down instead of reaching entries it no longer lists.
        m_counts[i] = nStatus == FT_OK ? nBackEnd : 0;
        if (nStatus == FT_OK)
            bAnyListed = true;
        else
            nLastError = nStatus;
        nCount += m_counts[i];
    }
    // One back end failing (no USB access) must not hide the devices of the others.
    return bAnyListed || m_backEnds.empty() ? FT_OK : nLastError;
}

bool CD2XXDeviceList::Locate(std::uint32_t nIndex, CD2XXLibrary*& pBackEnd,
                             std::uint32_t& nLocal) const
{
    for (std::size_t i = 0; i < m_backEnds.size(); ++i)
    {
        // With counts {2, 3}, index 3 is not below 2, becomes 1, and lands on the second back end
        // as its device 1; index 5 runs past both and gives false.
        if (nIndex < m_counts[i])
        {
            pBackEnd = m_backEnds[i].get();
            nLocal = nIndex;
            return true;
        }
        nIndex -= m_counts[i];
    }
    return false;
}

FT_STATUS CD2XXDeviceList::GetDeviceInfoDetail(std::uint32_t nIndex, CD2XXDeviceInfo& info)
{
    CD2XXLibrary* pBackEnd = nullptr;
    std::uint32_t nLocal = 0;
    if (!Locate(nIndex, pBackEnd, nLocal))
        return FT_DEVICE_NOT_FOUND;
    return pBackEnd->GetDeviceInfoDetail(nLocal, info);
}

FT_STATUS CD2XXDeviceList::Open(std::uint32_t nIndex, std::unique_ptr<CD2XXDevice>& pDevice)
{
    pDevice.reset();
    // Cleared before the lookup, so an index out of range leaves GetErrorText empty rather than
    // repeating an earlier back end's text.
    m_pLastOpened = nullptr;
    CD2XXLibrary* pBackEnd = nullptr;
    std::uint32_t nLocal = 0;
    if (!Locate(nIndex, pBackEnd, nLocal))
        return FT_DEVICE_NOT_FOUND;
    m_pLastOpened = pBackEnd;
    return pBackEnd->Open(nLocal, pDevice);
}

std::string CD2XXDeviceList::GetErrorText() const
{
    return m_pLastOpened ? m_pLastOpened->GetErrorText() : std::string();
}
