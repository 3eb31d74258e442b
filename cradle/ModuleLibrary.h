#pragma once

#include "cradle/D2XXLibrary.h"

#include <memory>
#include <string>

// A back end kept in a module of its own (FtdiModule.h), loaded at the first listing instead of
// at start. When the module cannot be loaded or makes no back end, one line says why (the
// loader's own words) and the back end lists no devices from then on.
//
// The module stays loaded while this object or any device it opened lives: its code runs them.
//
// Thread contract: as CD2XXLibrary.
class CModuleLibrary : public CD2XXLibrary
{
public:
    CModuleLibrary(std::string strPath, LogSink fnLog);
    ~CModuleLibrary() override;

    FT_STATUS CreateDeviceInfoList(std::uint32_t& nCount) override;
    FT_STATUS GetDeviceInfoDetail(std::uint32_t nIndex, CD2XXDeviceInfo& info) override;
    FT_STATUS Open(std::uint32_t nIndex, std::unique_ptr<CD2XXDevice>& pDevice) override;
    std::string GetErrorText() const override;

    class CModule;

private:
    // Loads the module and makes the back end, once; true when there is a back end.
    bool Load();

    std::string m_strPath;
    LogSink m_fnLog;
    bool m_bTried = false;
    std::shared_ptr<CModule> m_pModule; // declared first: outlives the back end
    std::unique_ptr<CD2XXLibrary> m_pBackEnd;
};
