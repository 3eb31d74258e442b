// The configuration memory's way into and out of the program: the values the USB library
// decodes become program data and back, program data crosses the virtual bus, and attached
// bridges get their order and location. Whatever the values, the program data keeps within the
// memory's limits, and what it reads back after programming is what it programmed.
#include "cradle/FtdiMapping.h"
#include "cradle/VirtualBusLink.h"
#include "messaging/QBBuffer.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{
void Check(bool bHolds)
{
    if (!bHolds)
        std::abort();
}

bool WithinLimits(const CD2XXProgramData& data)
{
    return data.strManufacturer.size() <= CD2XXProgramData::kManufacturerMax &&
           data.strManufacturerId.size() <= CD2XXProgramData::kManufacturerIdMax &&
           data.strDescription.size() <= CD2XXProgramData::kDescriptionMax &&
           data.strSerialNumber.size() <= CD2XXProgramData::kSerialNumberMax;
}

std::string Prefix(const std::string& str, std::size_t nMax)
{
    return str.substr(0, std::min(str.size(), nMax));
}

CFtdiMapping::CEepromValues ConsumeValues(FuzzedDataProvider& input)
{
    CFtdiMapping::CEepromValues values;
    values.nVendorId = input.ConsumeIntegral<int>();
    values.nProductId = input.ConsumeIntegral<int>();
    values.nMaxPower = input.ConsumeIntegral<int>();
    values.nChannelADriver = input.ConsumeIntegralInRange<int>(0, 0x20);
    values.strManufacturer = input.ConsumeRandomLengthString(80);
    values.strProduct = input.ConsumeRandomLengthString(80);
    values.strSerial = input.ConsumeRandomLengthString(80);
    return values;
}

CD2XXProgramData ConsumeProgramData(FuzzedDataProvider& input)
{
    CD2XXProgramData data;
    data.nVendorId = input.ConsumeIntegral<std::uint16_t>();
    data.nProductId = input.ConsumeIntegral<std::uint16_t>();
    data.strManufacturer = input.ConsumeRandomLengthString(80);
    data.strManufacturerId = input.ConsumeRandomLengthString(80);
    data.strDescription = input.ConsumeRandomLengthString(80);
    data.strSerialNumber = input.ConsumeRandomLengthString(80);
    data.nMaxPower = input.ConsumeIntegral<std::uint16_t>();
    data.bRIsD2XX = input.ConsumeBool();
    return data;
}

// Memory values -> program data -> memory values -> program data.
void MemoryRoundTrip(FuzzedDataProvider& input)
{
    const CFtdiMapping::CEepromValues values = ConsumeValues(input);
    const int nVcp = input.ConsumeIntegralInRange<int>(1, 0x20);
    const CD2XXProgramData data = CFtdiMapping::ToProgramData(values);
    Check(WithinLimits(data));
    Check(data.nMaxPower == std::clamp(values.nMaxPower, 0, 0xFFFF));
    Check(data.bRIsD2XX == (values.nChannelADriver == 0));
    Check(data.strManufacturerId == Prefix(data.strSerialNumber, 2));

    const CFtdiMapping::CEepromValues written = CFtdiMapping::ToEepromValues(data, values, nVcp);
    Check(written.nVendorId == values.nVendorId && written.nProductId == values.nProductId);
    Check(written.nChannelADriver == (data.bRIsD2XX ? 0 : nVcp));
    Check(CFtdiMapping::ToProgramData(written) == data);
}

// Program data from the programmer -> memory values -> program data read back.
void ProgramRoundTrip(FuzzedDataProvider& input)
{
    const CFtdiMapping::CEepromValues current = ConsumeValues(input);
    const CD2XXProgramData data = ConsumeProgramData(input);
    const int nVcp = input.ConsumeIntegralInRange<int>(1, 0x20);
    const CFtdiMapping::CEepromValues written = CFtdiMapping::ToEepromValues(data, current, nVcp);
    Check(written.strManufacturer.size() <= CD2XXProgramData::kManufacturerMax);
    Check(written.strProduct.size() <= CD2XXProgramData::kDescriptionMax);
    Check(written.strSerial.size() <= CD2XXProgramData::kSerialNumberMax);

    const CD2XXProgramData readBack = CFtdiMapping::ToProgramData(written);
    Check(WithinLimits(readBack));
    Check(readBack.strManufacturer ==
          Prefix(data.strManufacturer, CD2XXProgramData::kManufacturerMax));
    Check(readBack.strDescription ==
          Prefix(data.strDescription, CD2XXProgramData::kDescriptionMax));
    Check(readBack.strSerialNumber ==
          Prefix(data.strSerialNumber, CD2XXProgramData::kSerialNumberMax));
    Check(readBack.nMaxPower == data.nMaxPower && readBack.bRIsD2XX == data.bRIsD2XX);
    // The identity is the memory's own; programming never changes it.
    Check(readBack.nVendorId == static_cast<std::uint16_t>(current.nVendorId));
    Check(readBack.nProductId == static_cast<std::uint16_t>(current.nProductId));
}

// Program data over the virtual bus: what is within the limits arrives unchanged; any payload
// reads within the limits and never past its end.
void BusEncoding(FuzzedDataProvider& input)
{
    CD2XXProgramData data = ConsumeProgramData(input);
    CQBBuffer buffer(64);
    CVirtualBusLink::PutProgramData(buffer, data);
    buffer.Rewind();
    CD2XXProgramData received;
    CVirtualBusLink::GetProgramData(buffer, received);
    Check(!buffer.HasOverrun() && buffer.GetPosition() == buffer.GetLength());
    Check(WithinLimits(received));
    if (WithinLimits(data))
        Check(received == data);

    const std::string strPayload = input.ConsumeRandomLengthString(400);
    CQBBuffer payload(16);
    payload.PutBytes(strPayload.data(), static_cast<std::uint32_t>(strPayload.size()));
    payload.Rewind();
    CD2XXProgramData any;
    CVirtualBusLink::GetProgramData(payload, any);
    Check(WithinLimits(any) && payload.GetPosition() <= payload.GetLength());

    CD2XXDeviceInfo info;
    payload.Rewind();
    CVirtualBusLink::GetDeviceInfo(payload, info);
    Check(info.strSerialNumber.size() <= 15 && info.strDescription.size() <= 63);
    Check(payload.GetPosition() <= payload.GetLength());
}

// Bridges on the USB tree: the order is a permutation sorted by bus, then port path; the
// location identifier holds the bus and the first three ports.
void Locations(FuzzedDataProvider& input)
{
    std::vector<CFtdiMapping::CUsbLocation> locations(
        input.ConsumeIntegralInRange<std::size_t>(0, 12));
    for (auto& location : locations)
    {
        location.nBus = input.ConsumeIntegralInRange<std::uint8_t>(0, 3);
        location.ports.resize(input.ConsumeIntegralInRange<std::size_t>(0, 7));
        for (auto& nPort : location.ports)
            nPort = input.ConsumeIntegralInRange<std::uint8_t>(0, 4);
    }
    const std::vector<std::size_t> order = CFtdiMapping::StableOrder(locations);
    Check(order.size() == locations.size());
    std::vector<bool> seen(order.size());
    for (std::size_t i = 0; i < order.size(); ++i)
    {
        Check(order[i] < seen.size() && !seen[order[i]]);
        seen[order[i]] = true;
        if (i == 0)
            continue;
        const auto& a = locations[order[i - 1]];
        const auto& b = locations[order[i]];
        Check(a.nBus < b.nBus || (a.nBus == b.nBus && a.ports <= b.ports));
        // Equal places keep the library's order.
        if (a.nBus == b.nBus && a.ports == b.ports)
            Check(order[i - 1] < order[i]);
    }
    for (const auto& location : locations)
    {
        const std::uint32_t nId = CFtdiMapping::LocationId(location);
        Check(nId >> 24 == location.nBus);
        for (std::size_t i = 0; i < 3; ++i)
        {
            const std::uint8_t nPort = i < location.ports.size() ? location.ports[i] : 0;
            Check(((nId >> (16 - 8 * i)) & 0xFF) == nPort);
        }
    }
    (void)CFtdiMapping::TypeFromBcdDevice(input.ConsumeIntegral<std::uint16_t>());
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize)
{
    FuzzedDataProvider input(pData, nSize);
    switch (input.ConsumeIntegralInRange<int>(0, 3))
    {
    case 0:
        MemoryRoundTrip(input);
        break;
    case 1:
        ProgramRoundTrip(input);
        break;
    case 2:
        BusEncoding(input);
        break;
    default:
        Locations(input);
        break;
    }
    return 0;
}
