/*
 * Presents each socket in a vetted folder as a D2XX device. CreateDeviceInfoList rescans:
 * ListSockets vets the folder and collects the user's own sockets in name order. QueryInfo then
 * asks each one for its info over a short-lived connection, and only sockets answering FT_OK enter
 * m_entries. GetDeviceInfoDetail and Open index into that last listing, so they see no change
 * until the next one. Open makes a fresh connection which, once the simulator accepts it, belongs
 * to the device.
 */
#include "cradle/VirtualCradleBus.h"

#include "cradle/VirtualBusFolder.h"
#include "cradle/VirtualBusLink.h"
#include "cradle/VirtualCradleDevice.h"

#include <algorithm>
#include <dirent.h>

CVirtualCradleBus::CVirtualCradleBus(std::string strFolder, LogSink fnLog)
    : m_strFolder(std::move(strFolder)), m_fnLog(std::move(fnLog))
{
}

CVirtualCradleBus::~CVirtualCradleBus() = default;

void CVirtualCradleBus::LogProblem(const std::string& strProblem)
{
    // The same problem at every listing is logged only once. An empty problem, for a safe or
    // absent folder, resets this, so a problem that comes back is logged again.
    if (strProblem == m_strLastProblem)
        return;
    m_strLastProblem = strProblem;
    if (!strProblem.empty() && m_fnLog)
        m_fnLog("Virtual cradle bus refused: " + strProblem);
}

std::vector<std::string> CVirtualCradleBus::ListSockets()
{
    std::string strProblem;
    const bool bSafe = CVirtualBusFolder::Check(m_strFolder, strProblem);
    LogProblem(strProblem);
    std::vector<std::string> names;
    if (!bSafe)
        return names;
    DIR* pDir = opendir(m_strFolder.c_str());
    if (!pDir)
        return names;
    while (const dirent* pEntry = readdir(pDir))
    {
        const std::string strName = pEntry->d_name;
        if (strName != "." && strName != ".." &&
            CVirtualBusFolder::IsOwnSocket(m_strFolder + "/" + strName))
            names.push_back(strName);
    }
    closedir(pDir);
    // readdir gives no fixed order. Sorting keeps an index pointing at the same socket across
    // listings while the set of sockets is unchanged.
    std::sort(names.begin(), names.end());
    return names;
}

bool CVirtualCradleBus::QueryInfo(const std::string& strPath, CD2XXDeviceInfo& info)
{
    // Each query uses its own connection, which closes when pLink goes out of scope.
    auto pLink = CVirtualBusLink::Connect(strPath);
    if (!pLink || !pLink->Send(CVirtualBusLink::EVB_INFO))
        return false;
    auto pReply = pLink->Await(CVirtualBusLink::EVB_INFO_REPLY, kInfoTimeoutMs);
    if (!pReply)
        return false;
    std::uint32_t nStatus = FT_IO_ERROR;
    pReply->GetLong(nStatus);
    CVirtualBusLink::GetDeviceInfo(*pReply, info);
    return nStatus == FT_OK && !pReply->HasOverrun();
}

FT_STATUS CVirtualCradleBus::CreateDeviceInfoList(std::uint32_t& nCount)
{
    // The previous listing is dropped first, so an unsafe or empty folder leaves zero devices.
    m_entries.clear();
    for (const std::string& strName : ListSockets())
    {
        CEntry entry{m_strFolder + "/" + strName, {}};
        // A socket nobody serves any more (a simulator that was killed) is no device.
        if (QueryInfo(entry.strPath, entry.info))
            m_entries.push_back(std::move(entry));
    }
    nCount = static_cast<std::uint32_t>(m_entries.size());
    return FT_OK;
}

FT_STATUS CVirtualCradleBus::GetDeviceInfoDetail(std::uint32_t nIndex, CD2XXDeviceInfo& info)
{
    if (nIndex >= m_entries.size())
        return FT_DEVICE_NOT_FOUND;
    info = m_entries[nIndex].info;
    return FT_OK;
}

FT_STATUS CVirtualCradleBus::Open(std::uint32_t nIndex, std::unique_ptr<CD2XXDevice>& pDevice)
{
    pDevice.reset();
    if (nIndex >= m_entries.size())
        return FT_DEVICE_NOT_FOUND;
    const std::string& strPath = m_entries[nIndex].strPath;
    // Checked again, because the entry may have changed between the listing and this call.
    if (!CVirtualBusFolder::IsOwnSocket(strPath))
        return FT_DEVICE_NOT_FOUND;
    auto pLink = CVirtualBusLink::Connect(strPath);
    if (!pLink || !pLink->Send(CVirtualBusLink::EVB_OPEN))
        return FT_DEVICE_NOT_FOUND;
    auto pReply = pLink->Await(CVirtualBusLink::EVB_OPEN_REPLY, kInfoTimeoutMs);
    // No answer in time means not opened, whereas no connection at all means not found.
    if (!pReply)
        return FT_DEVICE_NOT_OPENED;
    std::uint32_t nStatus = FT_IO_ERROR;
    pReply->GetLong(nStatus);
    // The simulator's own status is passed on, for example FT_DEVICE_NOT_OPENED while another
    // program holds the device.
    if (nStatus != FT_OK)
        return nStatus;
    pDevice = std::make_unique<CVirtualCradleDevice>(std::move(pLink));
    return FT_OK;
}
