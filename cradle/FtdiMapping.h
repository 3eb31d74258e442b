#pragma once

#include "cradle/D2XXDevice.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The parts of the USB back end that need no device: how configuration memory values map to
// the D2XX program data, and in which order attached bridges are listed.
class CFtdiMapping
{
public:
    // The configuration memory as the USB library decodes it.
    struct CEepromValues
    {
        int nVendorId = 0;
        int nProductId = 0;
        int nMaxPower = 0;       //!< milliamperes
        int nChannelADriver = 0; //!< 0: D2XX driver; otherwise the serial port driver bit
        std::string strManufacturer;
        std::string strProduct;
        std::string strSerial;
    };

    // Where a bridge sits on the USB tree.
    struct CUsbLocation
    {
        std::uint8_t nBus = 0;
        std::vector<std::uint8_t> ports; //!< port numbers from the root hub down
    };

    static CD2XXProgramData ToProgramData(const CEepromValues& values);
    // The memory values for program data; nVcpDriver is the chip's serial port driver bit.
    static CEepromValues ToEepromValues(const CD2XXProgramData& data, const CEepromValues& current,
                                        int nVcpDriver);

    // Indices of the locations sorted by bus, then port path: the same bridges in the same
    // ports are always listed in the same order, whatever order the USB library reports.
    static std::vector<std::size_t> StableOrder(const std::vector<CUsbLocation>& locations);
    // The chip type (EFTDeviceType) from the device release number of the USB descriptor.
    static std::uint32_t TypeFromBcdDevice(std::uint16_t nBcdDevice);
    // A 32-bit location identifier: bus in the top byte, then up to three port numbers.
    static std::uint32_t LocationId(const CUsbLocation& location);
};
