/*
 * Converts between the decoded configuration memory values and the program data, trimming each
 * string to its program data limit in both directions, and derives the listing order, location
 * identifier and chip type of attached bridges. ToEepromValues starts from the values last read,
 * so fields the program data does not carry, such as the vendor and product ids, are written back
 * unchanged.
 */
#include "cradle/FtdiMapping.h"

#include <algorithm>
#include <numeric>

namespace
{
std::string Bounded(const std::string& str, std::size_t nMax)
{
    // A 20-character serial bounded to 15 loses its last 5 characters; shorter strings come back
    // whole.
    return str.substr(0, std::min(str.size(), nMax));
}
} // namespace

CD2XXProgramData CFtdiMapping::ToProgramData(const CEepromValues& values)
{
    CD2XXProgramData data;
    data.nVendorId = static_cast<std::uint16_t>(values.nVendorId);
    data.nProductId = static_cast<std::uint16_t>(values.nProductId);
    // Clamped so that an out-of-range value cannot wrap in 16 bits: 70000 becomes 65535 and -5
    // becomes 0.
    data.nMaxPower = static_cast<std::uint16_t>(std::clamp(values.nMaxPower, 0, 0xFFFF));
    // Any nonzero driver value reads as the serial port driver.
    data.bRIsD2XX = values.nChannelADriver == 0;
    data.strManufacturer = Bounded(values.strManufacturer, CD2XXProgramData::kManufacturerMax);
    data.strDescription = Bounded(values.strProduct, CD2XXProgramData::kDescriptionMax);
    data.strSerialNumber = Bounded(values.strSerial, CD2XXProgramData::kSerialNumberMax);
    // The manufacturer id is the prefix of the serial number the vendor's tools give out.
    data.strManufacturerId = Bounded(values.strSerial, 2);
    return data;
}

CFtdiMapping::CEepromValues CFtdiMapping::ToEepromValues(const CD2XXProgramData& data,
                                                         const CEepromValues& current,
                                                         int nVcpDriver)
{
    // Vendor and product ids are left as read, since only the power, driver and strings are taken
    // from data.
    CEepromValues values = current;
    values.nMaxPower = data.nMaxPower;
    values.nChannelADriver = data.bRIsD2XX ? 0 : nVcpDriver;
    values.strManufacturer = Bounded(data.strManufacturer, CD2XXProgramData::kManufacturerMax);
    values.strProduct = Bounded(data.strDescription, CD2XXProgramData::kDescriptionMax);
    values.strSerial = Bounded(data.strSerialNumber, CD2XXProgramData::kSerialNumberMax);
    return values;
}

std::vector<std::size_t> CFtdiMapping::StableOrder(const std::vector<CUsbLocation>& locations)
{
    std::vector<std::size_t> order(locations.size());
    std::iota(order.begin(), order.end(), 0);
    // Ports compare element by element, so {1} sorts before {1, 2}, which sorts before {2};
    // stable_sort keeps the reported order for identical locations.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b)
                     {
                         if (locations[a].nBus != locations[b].nBus)
                             return locations[a].nBus < locations[b].nBus;
                         return locations[a].ports < locations[b].ports;
                     });
    return order;
}

std::uint32_t CFtdiMapping::LocationId(const CUsbLocation& location)
{
    // Bus 1 with ports {2, 3} gives 0x01020300; ports past the third are dropped, so bridges
    // deeper in the tree can share an identifier.
    std::uint32_t nId = static_cast<std::uint32_t>(location.nBus) << 24;
    for (std::size_t i = 0; i < std::min<std::size_t>(location.ports.size(), 3); ++i)
        nId |= static_cast<std::uint32_t>(location.ports[i]) << (16 - 8 * i);
    return nId;
}

std::uint32_t CFtdiMapping::TypeFromBcdDevice(std::uint16_t nBcdDevice)
{
    // Only the high byte decides, so 0x0600 and 0x0610 both give FT_DEVICE_232R.
    switch (nBcdDevice & 0xFF00)
    {
    case 0x0400:
        return FT_DEVICE_BM;
    case 0x0500:
        return FT_DEVICE_2232C;
    case 0x0600:
        return FT_DEVICE_232R;
    case 0x0700:
        return FT_DEVICE_2232H;
    case 0x0800:
        return FT_DEVICE_4232H;
    case 0x0900:
        return FT_DEVICE_232H;
    case 0x1000:
        return FT_DEVICE_X_SERIES;
    default:
        return FT_DEVICE_UNKNOWN;
    }
}
