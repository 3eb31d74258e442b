#pragma once

#include "cradle/D2XXDevice.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// A D2XX-shaped device library: lists the attached devices and opens one by its index in the
// list made by the last CreateDeviceInfoList.
//
// Thread contract: called by one thread at a time (the communication centre's); the devices it
// opens are independent of it and may outlive the next listing.
class CD2XXLibrary
{
public:
    // Where a back end reports what the user or a developer should know (refused folders,
    // USB errors). Called on the caller's thread.
    using LogSink = std::function<void(const std::string&)>;

    virtual ~CD2XXLibrary() = default;

    virtual FT_STATUS CreateDeviceInfoList(std::uint32_t& nCount) = 0;
    virtual FT_STATUS GetDeviceInfoDetail(std::uint32_t nIndex, CD2XXDeviceInfo& info) = 0;
    virtual FT_STATUS Open(std::uint32_t nIndex, std::unique_ptr<CD2XXDevice>& pDevice) = 0;
    // The back end's own words on why the last Open failed (what the owner can do about it);
    // empty when it has none.
    virtual std::string GetErrorText() const { return {}; }
};
