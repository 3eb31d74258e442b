#pragma once

#include <cstdint>
#include <functional>
#include <string>

// Status values of the D2XX calls (0 is success), as the program logs them.
using FT_STATUS = std::uint32_t;
enum EFTStatus : FT_STATUS
{
    FT_OK = 0,
    FT_INVALID_HANDLE = 1,
    FT_DEVICE_NOT_FOUND = 2,
    FT_DEVICE_NOT_OPENED = 3,
    FT_IO_ERROR = 4,
    FT_INSUFFICIENT_RESOURCES = 5,
    FT_INVALID_PARAMETER = 6,
    FT_INVALID_BAUD_RATE = 7,
    FT_EEPROM_READ_FAILED = 11,
    FT_EEPROM_WRITE_FAILED = 12,
    FT_EEPROM_NOT_PRESENT = 14,
    FT_NOT_SUPPORTED = 17,
    FT_OTHER_ERROR = 18,
};

// Device types reported in CD2XXDeviceInfo::nType.
enum EFTDeviceType : std::uint32_t
{
    FT_DEVICE_BM = 0,
    FT_DEVICE_2232C = 4,
    FT_DEVICE_232R = 5,
    FT_DEVICE_2232H = 6,
    FT_DEVICE_4232H = 7,
    FT_DEVICE_232H = 8,
    FT_DEVICE_X_SERIES = 9,
    FT_DEVICE_UNKNOWN = 3,
};

// What the device list reports about one attached device.
struct CD2XXDeviceInfo
{
    static constexpr std::uint32_t kFlagOpened = 1;

    std::uint32_t nFlags = 0;
    std::uint32_t nType = FT_DEVICE_UNKNOWN;
    std::uint32_t nId = 0; //!< vendor id << 16 | product id
    std::uint32_t nLocation = 0;
    std::string strSerialNumber; //!< at most 15 characters
    std::string strDescription;  //!< at most 63 characters
};

// The configuration memory values this program reads and programs.
struct CD2XXProgramData
{
    static constexpr std::size_t kManufacturerMax = 31;
    static constexpr std::size_t kManufacturerIdMax = 15;
    static constexpr std::size_t kDescriptionMax = 63;
    static constexpr std::size_t kSerialNumberMax = 15;

    std::uint16_t nVendorId = 0;
    std::uint16_t nProductId = 0;
    std::string strManufacturer;
    std::string strManufacturerId;
    std::string strDescription;
    std::string strSerialNumber;
    std::uint16_t nMaxPower = 0; //!< milliamperes
    bool bRIsD2XX = false;       //!< the bridge asks for the D2XX driver rather than a serial port

    bool operator==(const CD2XXProgramData&) const = default;
};

// One open device of a D2XX-shaped library: the calls the cradle thread makes on a handle.
// Destroying the object closes the device.
//
// Thread contract: one thread at a time calls the operations (the cradle thread while it runs,
// otherwise its owner). The event callback is called from a thread of the back end whenever
// received bytes arrive or the device goes away; it must only wake someone up.
class CD2XXDevice
{
public:
    virtual ~CD2XXDevice() = default;

    // Called right after every open: 8 data bits, 1 stop bit, no parity, break off.
    virtual FT_STATUS SetBreakOff() = 0;
    virtual FT_STATUS SetBaudRate(std::uint32_t nBaudRate) = 0;
    virtual FT_STATUS SetTimeouts(std::uint32_t nReadMilliseconds,
                                  std::uint32_t nWriteMilliseconds) = 0;
    // nReceived: bytes waiting to be read.
    virtual FT_STATUS GetStatus(std::uint32_t& nReceived, std::uint32_t& nTransmit,
                                std::uint32_t& nEvents) = 0;
    // Waits up to the read time-out for nCount bytes; nRead says how many came.
    virtual FT_STATUS Read(void* pBuffer, std::uint32_t nCount, std::uint32_t& nRead) = 0;
    virtual FT_STATUS Write(const void* pBuffer, std::uint32_t nCount, std::uint32_t& nWritten) = 0;
    virtual FT_STATUS EE_Read(CD2XXProgramData& data) = 0;
    virtual FT_STATUS EE_Program(const CD2XXProgramData& data) = 0;
    // Called after programming: the device resets and is found again at the next search.
    virtual FT_STATUS CyclePort() = 0;
    // The callback runs when bytes arrive (or the device is lost); an empty one turns it off.
    virtual FT_STATUS SetEventNotification(std::function<void()> fnEvent) = 0;
    // The back end's own words on the last failed operation; empty when it has none.
    virtual std::string GetErrorText() const { return {}; }
};
