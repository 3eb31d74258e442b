#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// FT232R bridges emulated under umockdev: a testbed with one USB device per bridge and an
// in-process usbdevfs handler that answers the real libusb (and libftdi1 above it) the way the
// chip does: the vendor control requests, string descriptors, the configuration memory, bulk OUT
// into the device and bulk IN with the two modem-status bytes at the start of every 64-byte
// packet (a status-only packet once per latency period when idle). Like a usbfs node, a device
// node shows poll() a transfer to reap only when one is finished, so an idle program sleeps. A
// bridge may carry the cradle firmware model of kite-cradle-sim behind its serial line.
//
// The test program must run under umockdev-wrapper and make the bus before its first libusb
// call. Thread contract: the handler answers on umockdev's thread, the latency clock runs on the
// emulator's own thread; every public call may come from any thread.
class CEmulatedFtdi
{
public:
    enum EEepromImage
    {
        EEI_FACTORY,    //!< the chip's own strings and identity, checksum right
        EEI_BLANK,      //!< all 0xFF
        EEI_STRINGLESS, //!< a valid identity and checksum, but no strings
        EEI_CRADLE,     //!< programmed as a cradle
    };

    struct SBridge
    {
        std::string strManufacturer = "FTDI";
        std::string strProduct = "FT232R USB UART";
        std::string strSerial = "A1000000";
        EEepromImage nImage = EEI_FACTORY;
        bool bCradle = false; //!< the cradle firmware model answers on the serial line
        std::uint32_t nCradleId = 0x000101;
        std::uint32_t nTransponder = 0;    //!< docked transponder's number; 0: none docked
        std::uint32_t nTransponderEnd = 0; //!< its end time, seconds since 1970
        //! how often the firmware reports (kite-cradle-sim: every second)
        std::chrono::milliseconds firmwarePeriod{200};
    };

    // What the chip saw, for the tests to check.
    struct SChipState
    {
        unsigned nClaims = 0;       //!< interface claims: the times a program opened it
        std::uint16_t nDivisor = 0; //!< the last baud divisor (wValue)
        std::uint16_t nDivisorIndex = 0;
        std::uint16_t nLineProperties = 0;
        std::uint8_t nLatencyMs = 16;
        std::vector<std::uint8_t> received;    //!< bulk OUT bytes, in order
        std::vector<std::size_t> outTransfers; //!< the size of each bulk OUT transfer
        std::array<std::uint16_t, 64> eeprom{};
        unsigned nEepromWrites = 0;
        unsigned nInTransfers = 0; //!< bulk IN transfers handed back, status-only ones too
        unsigned nEmptyReaps = 0;  //!< reaps that found no finished transfer
    };

    static constexpr std::size_t kPacketBytes = 64;
    // The name of the emulator's own thread (umockdev's run beside it, under GLib's names).
    static constexpr const char* kThreadName = "emulated-ftdi";

    CEmulatedFtdi();
    ~CEmulatedFtdi();
    CEmulatedFtdi(const CEmulatedFtdi&) = delete;
    CEmulatedFtdi& operator=(const CEmulatedFtdi&) = delete;

    // Plugs a bridge at the next port of bus 1; returns its number (0, 1, ...).
    std::size_t Add(const SBridge& bridge);
    SChipState GetState(std::size_t nBridge) const;
    std::string GetNode(std::size_t nBridge) const; //!< its device node, /dev/bus/usb/...
    // Waits until the chip's state satisfies isDone, at most timeout; false when it did not.
    bool WaitForState(std::size_t nBridge, const std::function<bool(const SChipState&)>& isDone,
                      std::chrono::milliseconds timeout) const;
    // Bytes the device sends to the host (ahead of what its firmware says).
    void Send(std::size_t nBridge, const std::vector<std::uint8_t>& bytes);
    // The next transfer fails with ENODEV, as after pulling the plug.
    void Unplug(std::size_t nBridge);
    // Opening the device node fails with EACCES (no permission on the node).
    void RefuseOpen(std::size_t nBridge);

    // A bridge programmed as a cradle, with the cradle firmware behind it.
    static SBridge CradleBridge(const std::string& strSerial, std::uint32_t nId = 0x000101);
    // The 128-byte memory image of a bridge; the checksum the chip expects in its last word.
    static std::array<std::uint16_t, 64> MakeEeprom(EEepromImage nImage, const SBridge& bridge);
    static std::uint16_t Checksum(const std::array<std::uint16_t, 64>& words);

private:
    struct CImpl;
    std::unique_ptr<CImpl> m_pImpl;
};
