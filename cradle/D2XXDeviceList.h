#pragma once

#include "cradle/D2XXLibrary.h"

#include <memory>
#include <utility>
#include <vector>

// Several back ends seen as one list of attached devices: the devices of the first back end,
// then those of the second, and so on, each back end in its own stable order. The default list
// is the virtual cradle bus (unless built without it) followed by USB (when built with
// libftdi1: its module, kFtdiModuleName in the package's program folder, loaded at the first
// listing).
class CD2XXDeviceList : public CD2XXLibrary
{
public:
    explicit CD2XXDeviceList(std::vector<std::unique_ptr<CD2XXLibrary>> backEnds);
    ~CD2XXDeviceList() override;

    static std::unique_ptr<CD2XXDeviceList> CreateDefault(LogSink fnLog);

    FT_STATUS CreateDeviceInfoList(std::uint32_t& nCount) override;
    FT_STATUS GetDeviceInfoDetail(std::uint32_t nIndex, CD2XXDeviceInfo& info) override;
    FT_STATUS Open(std::uint32_t nIndex, std::unique_ptr<CD2XXDevice>& pDevice) override;
    std::string GetErrorText() const override;

private:
    // The back end and its own index for a list index; false when out of range.
    bool Locate(std::uint32_t nIndex, CD2XXLibrary*& pBackEnd, std::uint32_t& nLocal) const;

    std::vector<std::unique_ptr<CD2XXLibrary>> m_backEnds;
    std::vector<std::uint32_t> m_counts;   //!< per back end, from the last listing
    CD2XXLibrary* m_pLastOpened = nullptr; //!< the back end of the last Open
};
