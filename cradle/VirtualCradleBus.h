#pragma once

#include "cradle/D2XXLibrary.h"

#include <string>
#include <vector>

// The virtual cradle bus: every socket in the bus folder is one attached device, served by
// kite-cradle-sim. Devices are listed in the order of their socket names. A folder that is not
// safe (see CVirtualBusFolder) is refused: nothing is listed and the problem is logged once.
//
// Thread contract: as CD2XXLibrary; the devices it opens run their own reader threads.
class CVirtualCradleBus : public CD2XXLibrary
{
public:
    static constexpr int kInfoTimeoutMs = 500;

    CVirtualCradleBus(std::string strFolder, LogSink fnLog);
    ~CVirtualCradleBus() override;

    FT_STATUS CreateDeviceInfoList(std::uint32_t& nCount) override;
    FT_STATUS GetDeviceInfoDetail(std::uint32_t nIndex, CD2XXDeviceInfo& info) override;
    FT_STATUS Open(std::uint32_t nIndex, std::unique_ptr<CD2XXDevice>& pDevice) override;

    const std::string& GetFolder() const { return m_strFolder; }

private:
    struct CEntry
    {
        std::string strPath;
        CD2XXDeviceInfo info;
    };

    std::vector<std::string> ListSockets();
    bool QueryInfo(const std::string& strPath, CD2XXDeviceInfo& info);
    void LogProblem(const std::string& strProblem);

    std::string m_strFolder;
    LogSink m_fnLog;
    std::string m_strLastProblem; //!< logged once until it changes
    std::vector<CEntry> m_entries;
};
