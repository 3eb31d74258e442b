#pragma once

#include "cradle/D2XXLibrary.h"

#include <memory>
#include <string>

// Real USB cradles through libftdi1. The bridges are listed with a USB context that is never
// opened, in a stable order (bus, then port path); opening one makes a context of its own and a
// reader thread that fills the receive ring (the chip reports no receive count).
//
// This file and FtdiLibrary.cpp are the only ones that know libftdi1.
//
// Thread contract: as CD2XXLibrary. An open device keeps the listing context alive.
class CFtdiLibrary : public CD2XXLibrary
{
public:
    explicit CFtdiLibrary(LogSink fnLog);
    ~CFtdiLibrary() override;

    FT_STATUS CreateDeviceInfoList(std::uint32_t& nCount) override;
    FT_STATUS GetDeviceInfoDetail(std::uint32_t nIndex, CD2XXDeviceInfo& info) override;
    FT_STATUS Open(std::uint32_t nIndex, std::unique_ptr<CD2XXDevice>& pDevice) override;
    std::string GetErrorText() const override;

private:
    struct CState;
    std::unique_ptr<CState> m_pState;
};
