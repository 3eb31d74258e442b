/*
 * Emulates FT232R USB-serial bridges behind umockdev so the program under test can open them
 * through usbfs ioctls, optionally with a simulated cradle firmware behind each one. Add registers
 * a chip with the testbed, attaches an ioctl handler to its node and replaces the node with a
 * FIFO. Handle answers each ioctl under one lock: submitted URBs are queued, then completed and
 * handed back by Reap, while a clock thread re-checks bulk IN transfers whose latency period or
 * firmware period ends. The FIFO's fill level tells the program's poll whether a finished URB
 * waits to be reaped.
 */
#include "usb/EmulatedFtdi.h"

#include "cradle/D2XXCom.h"
#include "tools/cradle-sim/SimDevice.h"
#include "tools/kite-records/SimKeys.h"

#include <umockdev.h>

#include <fcntl.h>
#include <linux/usbdevice_fs.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <list>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

namespace
{
using Clock = std::chrono::steady_clock;

constexpr std::uint8_t kRequestTypeVendorOut = 0x40;
constexpr std::uint8_t kRequestTypeVendorIn = 0xC0;
constexpr std::uint8_t kRequestTypeStandardIn = 0x80;
constexpr std::uint8_t kGetDescriptor = 6;
constexpr std::uint8_t kStringDescriptor = 3;
// A control URB's buffer starts with the 8-byte setup packet; any data stage follows it, so
// Control writes replies from this offset on.
constexpr std::size_t kSetupBytes = 8;
// Where the strings sit in an FT232R memory, and the flag the chip sets on their offsets.
constexpr std::size_t kStringArea = 0x18;
constexpr std::uint8_t kStringOffsetFlag = 0x80;

// Device descriptor (0403:6001, bcdDevice 0600, strings 1-3) and one configuration with one
// vendor interface, bulk IN 0x81 and bulk OUT 0x02 of 64 bytes.
constexpr const char* kDescriptors =
    "12010002000000080304016000060102030109022000010100809609040000"
    "02FFFFFF02070581024000000705020240000000";

// Writes a whole word, so nByte must be even; nByte 0x02 sets word 1.
void Put16(std::array<std::uint16_t, 64>& words, std::size_t nByte, std::uint16_t nValue)
{
    words[nByte / 2] = nValue;
}

// Odd byte addresses are the high half of their word and even ones the low half, so PutByte(words,
// 0x01, 0x40) sets word 0's high byte and keeps its low byte.
void PutByte(std::array<std::uint16_t, 64>& words, std::size_t nByte, std::uint8_t nValue)
{
    std::uint16_t& word = words[nByte / 2];
    word = nByte % 2 ? static_cast<std::uint16_t>((word & 0x00FF) | nValue << 8)
                     : static_cast<std::uint16_t>((word & 0xFF00) | nValue);
}

// Writes a string descriptor at nByte and its offset/length pair at nPointer; returns the end.
std::size_t PutString(std::array<std::uint16_t, 64>& words, std::size_t nPointer, std::size_t nByte,
                      const std::string& str)
{
    // Two header bytes plus two bytes per character: "abcd" gives 10.
    const std::size_t nLength = 2 + 2 * str.size();
    PutByte(words, nPointer, static_cast<std::uint8_t>(nByte | kStringOffsetFlag));
    PutByte(words, nPointer + 1, static_cast<std::uint8_t>(nLength));
    PutByte(words, nByte, static_cast<std::uint8_t>(nLength));
    PutByte(words, nByte + 1, kStringDescriptor);
    for (std::size_t i = 0; i < str.size(); ++i)
    {
        PutByte(words, nByte + 2 + 2 * i, static_cast<std::uint8_t>(str[i]));
        PutByte(words, nByte + 3 + 2 * i, 0);
    }
    return nByte + nLength;
}

// The word index wraps modulo 64, so any byte address reads some word of the 128-byte memory.
std::uint8_t GetByte(const std::array<std::uint16_t, 64>& words, std::size_t nByte)
{
    return static_cast<std::uint8_t>(words[(nByte / 2) % words.size()] >> (nByte % 2 ? 8 : 0));
}

// The string whose offset/length pair is at nPointer, as the chip reads it when it enumerates
// (only the low byte of each character; empty when the pair points nowhere).
std::string GetString(const std::array<std::uint16_t, 64>& words, std::size_t nPointer)
{
    const std::uint8_t nOffset = GetByte(words, nPointer), nLength = GetByte(words, nPointer + 1);
    if (!(nOffset & kStringOffsetFlag) || nLength < 2)
        return {};
    const std::size_t nByte = nOffset & ~kStringOffsetFlag;
    std::string str;
    // Characters sit at every even offset from 2 up to the length; a length of 10 reads offsets 2,
    // 4, 6 and 8, giving four characters, and an odd trailing byte is skipped.
    for (std::size_t i = 2; i + 1 < nLength; i += 2)
        str.push_back(static_cast<char>(GetByte(words, nByte + i)));
    return str;
}

// Builds the same layout PutString stores: the length byte, the type byte, then each character as
// its low byte followed by zero.
std::vector<std::uint8_t> StringDescriptor(const std::string& str)
{
    std::vector<std::uint8_t> descriptor{static_cast<std::uint8_t>(2 + 2 * str.size()),
                                         kStringDescriptor};
    for (char c : str)
    {
        descriptor.push_back(static_cast<std::uint8_t>(c));
        descriptor.push_back(0);
    }
    return descriptor;
}

// The baud rate of an FT232R divisor: 3 MHz over a 14-bit integer plus an eighths fraction.
std::uint32_t BaudOf(std::uint16_t nValue, std::uint16_t nIndex)
{
    // The two high bits of nValue and bit 0 of nIndex pick the fraction: nValue 26 with nIndex 0
    // gives nCode 0 and 208 eighths, so 3 MHz * 8 / 208 = 115384 baud; nValue 0x401A gives nCode
    // 1, 212 eighths and 113207 baud.
    static constexpr unsigned kEighths[] = {0, 4, 2, 1, 3, 5, 6, 7};
    const unsigned nCode = (nValue >> 14) | ((nIndex & 1u) << 2);
    const unsigned nEighths = (nValue & 0x3FFFu) * 8 + kEighths[nCode];
    // A zero divisor with a zero fraction would divide by zero, so it maps to the full 3 MHz.
    return nEighths ? static_cast<std::uint32_t>(3000000ull * 8 / nEighths) : 3000000;
}

// The cradle firmware's clock: wall-clock seconds truncated to 32 bits, passed to each OnPeriod
// call.
std::uint32_t CradleSeconds()
{
    return static_cast<std::uint32_t>(std::time(nullptr));
}
} // namespace

struct CEmulatedFtdi::CImpl
{
    // One emulated chip; CUrb keeps a pointer to it, which the std::list keeps valid as more chips
    // are added.
    struct CChip
    {
        SBridge bridge;
        SChipState state;
        std::string strNode;
        std::string strSysfs; //!< the device's sysfs path
        std::unique_ptr<CSimDevice> pFirmware;
        // Bytes the chip will send to the host, filled by Send and by the firmware's output and
        // drained by bulk IN transfers.
        std::deque<std::uint8_t> toHost;
        // When the firmware last ran its periodic step; Pump and NextChange measure firmwarePeriod
        // from here.
        Clock::time_point lastPeriod = Clock::now();
        bool bUnplugged = false;
        int nNodeFd = -1;    //!< the emulator's own end of the device node (a FIFO)
        bool bReady = false; //!< the node shows a finished transfer to the program
    };

    // A submitted URB the handler has not handed back yet.
    struct CUrb
    {
        UMockdevIoctlData* pData; //!< a reference, dropped after the reap
        // The resolved data buffer, or null when the URB has no buffer; a second reference
        // released with pData.
        UMockdevIoctlData* pBuffer;
        CChip* pChip;
        // Start of the latency period that lets an empty bulk IN transfer finish.
        Clock::time_point submitted;
        // Set by Discard; Finish then completes the URB with ENOENT on the next reap.
        bool bDiscarded = false;
    };

    UMockdevTestbed* pTestbed = nullptr;
    UMockdevIoctlBase* pHandler = nullptr;
    // Guards chips, urbs and every chip's state; the ioctl handler, the clock thread and the
    // public methods all take it.
    mutable std::mutex lock;
    mutable std::condition_variable stateChanged;
    // Woken after each handled ioctl and on shutdown so the clock thread recomputes its next
    // deadline.
    std::condition_variable clockWake;
    bool bStopClock = false;
    std::list<CChip> chips; // stable addresses
    std::list<CUrb> urbs;
    std::thread clock; //!< marks bulk IN transfers finished when their latency period ends

    // Matches the client by its device node path; null means the ioctl is for a node this emulator
    // does not know, and Handle leaves it unhandled.
    CChip* ChipOf(UMockdevIoctlClient* pClient)
    {
        const char* pszNode = umockdev_ioctl_client_get_devnode(pClient);
        for (CChip& chip : chips)
            if (pszNode && chip.strNode == pszNode)
                return &chip;
        return nullptr;
    }

    // Bridges are numbered in the order Add created them; a number past the end throws instead of
    // walking off the list.
    CChip& At(std::size_t nBridge)
    {
        if (nBridge >= chips.size())
            throw std::out_of_range("no such bridge");
        return *std::next(chips.begin(), static_cast<std::ptrdiff_t>(nBridge));
    }

    // Runs the firmware's periodic step at most once per firmwarePeriod, and only when something
    // calls Pump, then moves whatever output it produced onto the host queue.
    void Pump(CChip& chip)
    {
        if (!chip.pFirmware)
            return;
        if (Clock::now() - chip.lastPeriod >= chip.bridge.firmwarePeriod)
        {
            chip.lastPeriod = Clock::now();
            chip.pFirmware->OnPeriod(CradleSeconds());
        }
        const std::vector<std::uint8_t> output = chip.pFirmware->TakeOutput();
        chip.toHost.insert(chip.toHost.end(), output.begin(), output.end());
    }

    // Passes the baud rate from the stored divisor and a flag that is true when bit 0x4000 of the
    // line properties is set or the data-bit count in the low byte is not 8; 0x0008 gives false,
    // 0x0007 gives true.
    void UpdateLine(CChip& chip)
    {
        if (chip.pFirmware)
            chip.pFirmware->SetLine(BaudOf(chip.state.nDivisor, chip.state.nDivisorIndex),
                                    (chip.state.nLineProperties & 0x4000) != 0 ||
                                        (chip.state.nLineProperties & 0xFF) != 8);
    }

    // Answers a control transfer in place; false when the chip stalls it.
    bool Control(CChip& chip, std::uint8_t* pBuffer, std::size_t nBufferBytes, int& nActual)
    {
        // The setup packet's value, index and length fields are little-endian 16-bit numbers.
        const std::uint8_t nType = pBuffer[0], nRequest = pBuffer[1];
        const auto nValue = static_cast<std::uint16_t>(pBuffer[2] | pBuffer[3] << 8);
        const auto nIndex = static_cast<std::uint16_t>(pBuffer[4] | pBuffer[5] << 8);
        const std::size_t nLength = pBuffer[6] | pBuffer[7] << 8;
        std::vector<std::uint8_t> reply;
        nActual = 0;
        if (nType == kRequestTypeStandardIn && nRequest == kGetDescriptor &&
            nValue >> 8 == kStringDescriptor)
        {
            switch (nValue & 0xFF)
            {
            case 0:
                // String 0 is the language list, holding only language ID 0x0409.
                reply = {4, kStringDescriptor, 0x09, 0x04};
                break;
            case 1:
                reply = StringDescriptor(chip.bridge.strManufacturer);
                break;
            case 2:
                reply = StringDescriptor(chip.bridge.strProduct);
                break;
            case 3:
                reply = StringDescriptor(chip.bridge.strSerial);
                break;
            default:
                return false;
            }
        }
        else if (nType == kRequestTypeVendorOut)
        {
            switch (nRequest)
            {
            // Only value 1 purges: it drops the bytes still queued for the host.
            case 0x00:           // reset
                if (nValue == 1) // purge receive buffer
                    chip.toHost.clear();
                break;
            case 0x01:
            case 0x02:
                break; // modem control, flow control
            case 0x03:
                chip.state.nDivisor = nValue;
                chip.state.nDivisorIndex = nIndex;
                UpdateLine(chip);
                break;
            case 0x04:
                chip.state.nLineProperties = nValue;
                UpdateLine(chip);
                break;
            case 0x09:
                chip.state.nLatencyMs = static_cast<std::uint8_t>(nValue);
                break;
            case 0x91:
                // The word address is masked to 64 words, so address 64 rewrites word 0; each
                // write is counted for the tests.
                chip.state.eeprom[nIndex & 63] = nValue;
                ++chip.state.nEepromWrites;
                break;
            case 0x92:
                // Erasing leaves every word at 0xFFFF, the same contents as the blank image.
                chip.state.eeprom.fill(0xFFFF);
                break;
            default:
                return false;
            }
        }
        else if (nType == kRequestTypeVendorIn)
        {
            switch (nRequest)
            {
            case 0x05:
                // The same two status bytes that start every bulk IN packet.
                reply = {0x01, 0x60};
                break; // modem status: CTS/DSR, no errors
            case 0x0A:
                reply = {chip.state.nLatencyMs};
                break;
            case 0x90: // the 128-byte memory answers every word address, mirrored
            {
                const std::uint16_t nWord = chip.state.eeprom[nIndex & 63];
                reply = {static_cast<std::uint8_t>(nWord & 0xFF),
                         static_cast<std::uint8_t>(nWord >> 8)};
                break;
            }
            default:
                return false;
            }
        }
        else
            return false;
        // The reply is cut to the smallest of its own size, the requested length and the buffer
        // after the setup bytes: string 0 asked with length 255 copies 4 bytes, and vendor OUT
        // requests reply nothing.
        const std::size_t nCopy = std::min({reply.size(), nLength, nBufferBytes - kSetupBytes});
        std::copy_n(reply.begin(), nCopy, pBuffer + kSetupBytes);
        nActual = static_cast<int>(nCopy);
        return true;
    }

    static bool IsBulkIn(const CUrb& urb)
    {
        // Any non-control URB with the IN bit set in its endpoint address counts as bulk IN.
        const auto* pUrb = reinterpret_cast<const usbdevfs_urb*>(urb.pData->data);
        return pUrb->type != USBDEVFS_URB_TYPE_CONTROL && (pUrb->endpoint & 0x80) != 0;
    }

    // When a bulk IN transfer with nothing to carry ends with a status-only packet.
    static Clock::time_point LatencyEnd(const CChip& chip, const CUrb& urb)
    {
        // A latency of 0 still waits 1 ms; a latency of 16 ends 16 ms after submission.
        return urb.submitted + std::chrono::milliseconds(std::max<int>(1, chip.state.nLatencyMs));
    }

    // True when the transfer can be handed back now: all but a bulk IN one at once, and that
    // one when the chip has bytes for the host or its latency period is over.
    static bool IsFinished(const CChip& chip, const CUrb& urb, Clock::time_point now)
    {
        // The checks run in Finish's order: discarded and unplugged transfers end at once whatever
        // their direction.
        return urb.bDiscarded || chip.bUnplugged || !IsBulkIn(urb) || !chip.toHost.empty() ||
               now >= LatencyEnd(chip, urb);
    }

    // Bulk IN: packets of the two status bytes and up to 62 bytes; false while the chip would
    // still wait (nothing to send and the latency period not over).
    bool BulkIn(CChip& chip, const CUrb& urb, std::uint8_t* pBuffer, std::size_t nBufferBytes,
                int& nActual)
    {
        // Pumping first lets firmware output produced since the last look fill this transfer.
        Pump(chip);
        if (!IsFinished(chip, urb, Clock::now()))
            return false;
        std::size_t nOut = 0;
        // Always at least one packet, so a transfer that ends by latency carries just the two
        // status bytes.
        do
        {
            pBuffer[nOut++] = 0x01;
            pBuffer[nOut++] = 0x60;
            const std::size_t nData =
                std::min({chip.toHost.size(), kPacketBytes - 2, nBufferBytes - nOut});
            std::copy_n(chip.toHost.begin(), nData, pBuffer + nOut);
            chip.toHost.erase(chip.toHost.begin(),
                              chip.toHost.begin() + static_cast<std::ptrdiff_t>(nData));
            nOut += nData;
        } while (!chip.toHost.empty() && nBufferBytes - nOut >= kPacketBytes);
        nActual = static_cast<int>(nOut);
        return true;
    }

    // Fills in the URB's result when it is done; false while it is still in flight.
    bool Finish(CUrb& urb)
    {
        // Finish may run many times for one URB while Reap looks for a finished one; only a
        // pending bulk IN returns false, and every other path writes its final status.
        auto* pUrb = reinterpret_cast<usbdevfs_urb*>(urb.pData->data);
        auto* pBuffer = urb.pBuffer ? urb.pBuffer->data : nullptr;
        const auto nBufferBytes = static_cast<std::size_t>(pUrb->buffer_length);
        CChip& chip = *urb.pChip;
        int nActual = 0;
        if (urb.bDiscarded)
            pUrb->status = -ENOENT;
        else if (chip.bUnplugged)
            pUrb->status = -ENODEV;
        else if (pUrb->type == USBDEVFS_URB_TYPE_CONTROL)
            pUrb->status = pBuffer && nBufferBytes >= kSetupBytes &&
                                   Control(chip, pBuffer, nBufferBytes, nActual)
                               ? 0
                               : -EPIPE;
        else if (pUrb->endpoint & 0x80)
        {
            if (!BulkIn(chip, urb, pBuffer, nBufferBytes, nActual))
                return false;
            ++chip.state.nInTransfers;
            pUrb->status = 0;
        }
        else
        {
            // Every OUT transfer is taken whole: its bytes are appended to the received log, its
            // size to the transfer list, and both are given to the firmware.
            chip.state.received.insert(chip.state.received.end(), pBuffer, pBuffer + nBufferBytes);
            chip.state.outTransfers.push_back(nBufferBytes);
            if (chip.pFirmware)
                chip.pFirmware->OnSerialInput(pBuffer, nBufferBytes);
            nActual = static_cast<int>(nBufferBytes);
            pUrb->status = 0;
        }
        pUrb->actual_length = nActual;
        return true;
    }

    // The program polls the device node as it polls a usbfs node, which shows POLLOUT only
    // while a transfer waits to be reaped. The node is a FIFO of one page that the emulator
    // keeps full (no POLLOUT) while nothing is finished and empties when something is.
    static void ShowReady(CChip& chip, bool bReady)
    {
        // The cached flag skips the syscalls when readiness has not changed.
        if (chip.nNodeFd < 0 || chip.bReady == bReady)
            return;
        std::array<char, 4096> page{};
        // Straight to the kernel: the emulator's own end is not one of umockdev's nodes.
        if (bReady)
            while (::syscall(SYS_read, chip.nNodeFd, page.data(), page.size()) > 0)
            {
            }
        else
            while (::syscall(SYS_write, chip.nNodeFd, page.data(), page.size()) > 0)
            {
            }
        chip.bReady = bReady;
    }

    // Ready when the chip is unplugged, so the program reaps its ENODEV results, or when any of
    // its URBs could be completed now.
    void ShowReadiness(CChip& chip)
    {
        Pump(chip);
        const Clock::time_point now = Clock::now();
        ShowReady(chip, chip.bUnplugged || std::any_of(urbs.begin(), urbs.end(),
                                                       [&](const CUrb& urb) {
                                                           return urb.pChip == &chip &&
                                                                  IsFinished(chip, urb, now);
                                                       }));
    }

    // The next moment a waiting bulk IN transfer finishes by itself: its latency period ends or
    // the cradle firmware's next period may give it bytes.
    std::optional<Clock::time_point> NextChange(Clock::time_point now) const
    {
        // Only URBs still waiting matter, because the clock thread needs to wake only when one of
        // them turns finished.
        std::optional<Clock::time_point> next;
        for (const CUrb& urb : urbs)
        {
            const CChip& chip = *urb.pChip;
            if (IsFinished(chip, urb, now))
                continue; // shown already; the program reaps it
            Clock::time_point at = LatencyEnd(chip, urb);
            // A firmware period may end before the latency period and give the transfer bytes, so
            // the earlier moment wins.
            if (chip.pFirmware)
                at = std::min(at, chip.lastPeriod + chip.bridge.firmwarePeriod);
            if (!next || at < *next)
                next = at;
        }
        return next;
    }

    void ClockMain()
    {
        ::pthread_setname_np(::pthread_self(), kThreadName);
        // The lock is held throughout except inside the waits, so readiness is computed against a
        // consistent URB list.
        std::unique_lock guard(lock);
        while (!bStopClock)
        {
            for (CChip& chip : chips)
                ShowReadiness(chip);
            if (const auto next = NextChange(Clock::now()))
                clockWake.wait_until(guard, *next);
            else
                clockWake.wait(guard);
        }
    }

    // Turns the device node umockdev made into a FIFO the emulator can make ready; returns the
    // emulator's own end.
    static int MakeNodeFifo(const std::string& strPath)
    {
        struct stat file = {};
        // The original node's permission bits are read first and given to the FIFO so opening it
        // behaves as before.
        if (::stat(strPath.c_str(), &file) != 0 || ::unlink(strPath.c_str()) != 0 ||
            ::mkfifo(strPath.c_str(), 0600) != 0 ||
            ::chmod(strPath.c_str(), file.st_mode & 0777) != 0)
            throw std::runtime_error("cannot make the device node " + strPath);
        // Opening read-write keeps the open from blocking for a peer and lets this one descriptor
        // both fill and drain the FIFO.
        const auto nFd = static_cast<int>(
            ::syscall(SYS_openat, AT_FDCWD, strPath.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
        if (nFd < 0)
            throw std::runtime_error("cannot open the device node " + strPath);
        ::syscall(SYS_fcntl, nFd, F_SETPIPE_SZ, 4096);
        return nFd;
    }

    // What an ioctl returns: its result and errno.
    struct SAnswer
    {
        glong nResult = 0;
        gint nErrno = 0;
    };
    static SAnswer Failed(gint nErrno) { return {-1, nErrno}; }
    // Success for requests that need no work, but ENODEV once the chip is unplugged.
    static SAnswer Done(const CChip& chip) { return chip.bUnplugged ? Failed(ENODEV) : SAnswer{}; }

    std::optional<SAnswer> Submit(CChip& chip, UMockdevIoctlData* pArg)
    {
        if (chip.bUnplugged)
            return Failed(ENODEV);
        // A null result means the argument could not be read; Handle then leaves the ioctl
        // unhandled.
        UMockdevIoctlData* pData =
            umockdev_ioctl_data_resolve(pArg, 0, sizeof(usbdevfs_urb), nullptr);
        if (!pData)
            return std::nullopt;
        const auto* pUrb = reinterpret_cast<const usbdevfs_urb*>(pData->data);
        UMockdevIoctlData* pBuffer =
            pUrb->buffer_length > 0
                ? umockdev_ioctl_data_resolve(pData, G_STRUCT_OFFSET(usbdevfs_urb, buffer),
                                              static_cast<gsize>(pUrb->buffer_length), nullptr)
                : nullptr;
        // The URB is only queued here; its status and length are written by Finish when Reap hands
        // it back.
        urbs.push_back(CUrb{pData, pBuffer, &chip, Clock::now()});
        return SAnswer{};
    }

    SAnswer Reap(CChip& chip, UMockdevIoctlData* pArg)
    {
        // URBs are scanned in submission order, so the oldest finished URB of this chip is reaped
        // first.
        for (auto it = urbs.begin(); it != urbs.end(); ++it)
        {
            if (it->pChip != &chip || !Finish(*it))
                continue;
            UMockdevIoctlData* pSlot =
                umockdev_ioctl_data_resolve(pArg, 0, sizeof(gpointer), nullptr);
            if (pSlot)
            {
                // The program's pointer argument receives the URB it submitted, as a usbfs reap
                // returns it.
                umockdev_ioctl_data_set_ptr(pSlot, 0, it->pData);
                umockdev_ioctl_data_unref(pSlot);
            }
            Release(*it);
            urbs.erase(it);
            return SAnswer{};
        }
        ++chip.state.nEmptyReaps;
        // Both the blocking and non-blocking reap return at once when nothing is finished, counted
        // as an empty reap.
        return Failed(chip.bUnplugged ? ENODEV : EAGAIN);
    }

    static void Release(CUrb& urb)
    {
        if (urb.pBuffer)
            umockdev_ioctl_data_unref(urb.pBuffer);
        umockdev_ioctl_data_unref(urb.pData);
    }

    SAnswer Discard(UMockdevIoctlData* pArg)
    {
        // The argument is the program's own URB address, compared with the address each queued URB
        // was submitted from.
        const auto nAddress = reinterpret_cast<gulong>(*reinterpret_cast<void**>(pArg->data));
        for (CUrb& urb : urbs)
            if (urb.pData->client_addr == nAddress && !urb.bDiscarded)
            {
                urb.bDiscarded = true;
                return SAnswer{};
            }
        // An address not queued, or already discarded, is rejected with EINVAL.
        return Failed(EINVAL);
    }

    // A port reset makes the chip read its memory again: it enumerates with the strings there.
    void Reenumerate(CChip& chip)
    {
        chip.bridge.strManufacturer = GetString(chip.state.eeprom, 0x0E);
        chip.bridge.strProduct = GetString(chip.state.eeprom, 0x10);
        chip.bridge.strSerial = GetString(chip.state.eeprom, 0x12);
        umockdev_testbed_set_attribute(pTestbed, chip.strSysfs.c_str(), "manufacturer",
                                       chip.bridge.strManufacturer.c_str());
        umockdev_testbed_set_attribute(pTestbed, chip.strSysfs.c_str(), "product",
                                       chip.bridge.strProduct.c_str());
        umockdev_testbed_set_attribute(pTestbed, chip.strSysfs.c_str(), "serial",
                                       chip.bridge.strSerial.c_str());
    }

    // The answer to one usbdevfs request; none when the handler cannot read its argument.
    std::optional<SAnswer> Answer(CChip& chip, gulong nRequest, UMockdevIoctlData* pArg)
    {
        switch (nRequest)
        {
        case USBDEVFS_GET_CAPABILITIES:
        {
            UMockdevIoctlData* pCaps =
                umockdev_ioctl_data_resolve(pArg, 0, sizeof(guint32), nullptr);
            if (!pCaps)
                return std::nullopt;
            *reinterpret_cast<guint32*>(pCaps->data) = USBDEVFS_CAP_BULK_CONTINUATION |
                                                       USBDEVFS_CAP_NO_PACKET_SIZE_LIM |
                                                       USBDEVFS_CAP_REAP_AFTER_DISCONNECT;
            umockdev_ioctl_data_unref(pCaps);
            return SAnswer{};
        }
        case USBDEVFS_CLAIMINTERFACE:
            if (chip.bUnplugged)
                return Failed(ENODEV);
            // Each claim is counted and opens the simulated cradle's line; a release closes it.
            ++chip.state.nClaims;
            if (chip.pFirmware)
                chip.pFirmware->OpenLine();
            return SAnswer{};
        case USBDEVFS_RELEASEINTERFACE:
            if (chip.pFirmware)
                chip.pFirmware->CloseLine();
            return SAnswer{};
        case USBDEVFS_RESET:
            if (!chip.bUnplugged)
                Reenumerate(chip);
            return Done(chip);
        case USBDEVFS_CLEAR_HALT:
        case USBDEVFS_RESETEP:
        case USBDEVFS_SETCONFIGURATION:
        case USBDEVFS_SETINTERFACE:
            return Done(chip);
        case USBDEVFS_SUBMITURB:
            return Submit(chip, pArg);
        case USBDEVFS_REAPURB:
        case USBDEVFS_REAPURBNDELAY:
            return Reap(chip, pArg);
        case USBDEVFS_DISCARDURB:
            return Discard(pArg);
        case USBDEVFS_IOCTL:
        // Returning ENODATA reports that no kernel driver is bound to the interface.
        case USBDEVFS_GETDRIVER: // no kernel driver bound
            return Failed(ENODATA);
        default:
            // Any other request fails with ENOTTY.
            return Failed(ENOTTY);
        }
    }

    // Runs on umockdev's ioctl path; returning FALSE leaves the ioctl unhandled.
    gboolean Handle(UMockdevIoctlClient* pClient)
    {
        std::lock_guard guard(lock);
        CChip* pChip = ChipOf(pClient);
        if (!pChip)
            return FALSE;
        const std::optional<SAnswer> answer =
            Answer(*pChip, umockdev_ioctl_client_get_request(pClient),
                   umockdev_ioctl_client_get_arg(pClient));
        if (!answer)
            return FALSE;
        // The node shows what is left to reap before the program sees the answer.
        ShowReadiness(*pChip);
        // A new URB may need a timed wake-up, and WaitForState callers re-check their predicate
        // after every handled ioctl.
        clockWake.notify_one();
        stateChanged.notify_all();
        umockdev_ioctl_client_complete(pClient, answer->nResult, answer->nErrno);
        return TRUE;
    }

    // GLib signal trampoline; pSelf is the CImpl registered in the constructor.
    static gboolean OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* pClient, gpointer pSelf)
    {
        return static_cast<CImpl*>(pSelf)->Handle(pClient);
    }
};

CEmulatedFtdi::CEmulatedFtdi() : m_pImpl(std::make_unique<CImpl>())
{
    // umockdev's testbed and node redirection work only inside its preload library, so the
    // emulator refuses to start without it.
    const char* pszPreload = std::getenv("LD_PRELOAD");
    if (!pszPreload || !std::strstr(pszPreload, "umockdev"))
        throw std::runtime_error("run under umockdev-wrapper");
    m_pImpl->pTestbed = umockdev_testbed_new();
    m_pImpl->pHandler = umockdev_ioctl_base_new();
    // Connected after the default handlers, so Handle sees ioctls that no earlier handler took.
    g_signal_connect_after(m_pImpl->pHandler, "handle-ioctl", G_CALLBACK(&CImpl::OnIoctl),
                           m_pImpl.get());
    // The clock thread starts last, once the testbed and handler it may touch exist.
    m_pImpl->clock = std::thread(&CImpl::ClockMain, m_pImpl.get());
}

CEmulatedFtdi::~CEmulatedFtdi()
{
    {
        std::lock_guard guard(m_pImpl->lock);
        // The flag is set under the lock so the thread cannot miss it between its check and its
        // wait.
        m_pImpl->bStopClock = true;
    }
    m_pImpl->clockWake.notify_all();
    // The thread is joined before anything it reads is freed.
    m_pImpl->clock.join();
    // The testbed next: no more ioctls arrive once it is gone.
    g_clear_object(&m_pImpl->pTestbed);
    g_clear_object(&m_pImpl->pHandler);
    // Queued URBs still hold references to umockdev data; they are dropped once no ioctl can
    // arrive.
    for (CImpl::CUrb& urb : m_pImpl->urbs)
        CImpl::Release(urb);
    for (const CImpl::CChip& chip : m_pImpl->chips)
        if (chip.nNodeFd >= 0)
            ::syscall(SYS_close, chip.nNodeFd);
}

std::size_t CEmulatedFtdi::Add(const SBridge& bridge)
{
    // The bridge number is its index in the chip list; it sets the device number and port: bridge
    // 0 becomes /dev/bus/usb/001/002 on port 1-1.
    std::size_t nNumber = 0;
    std::string strNode;
    {
        std::lock_guard guard(m_pImpl->lock);
        nNumber = m_pImpl->chips.size();
        CImpl::CChip& chip = m_pImpl->chips.emplace_back();
        chip.bridge = bridge;
        chip.state.eeprom = MakeEeprom(bridge.nImage, bridge);
        char szNode[32];
        std::snprintf(szNode, sizeof szNode, "/dev/bus/usb/001/%03zu", nNumber + 2);
        chip.strNode = strNode = szNode;
        chip.strSysfs = "/sys/devices/pci0000:00/usb1/1-" + std::to_string(nNumber + 1);
        if (bridge.bCradle)
        {
            CSimCradleSettings settings;
            settings.nIdentifier = bridge.nCradleId;
            // A nonzero transponder means the cradle starts docked, with that transponder number
            // and end time.
            settings.bDocked = bridge.nTransponder != 0;
            if (settings.bDocked)
            {
                settings.transponder.nNumber = bridge.nTransponder;
                settings.transponder.nEndTime = bridge.nTransponderEnd;
            }
            // The secret kiteweb-sim signs with unless told otherwise.
            chip.pFirmware = std::make_unique<CSimDevice>(
                CSimDevice::ESDK_CRADLE, bridge.strProduct, bridge.strSerial, settings,
                std::string(CSimKeys::kDefaultSecret), [](const std::string&) {});
        }
    }
    // The lock is released while the testbed is set up and taken again below to finish the chip by
    // its number.
    GError* pError = nullptr;
    if (!umockdev_testbed_attach_ioctl(m_pImpl->pTestbed, strNode.c_str(), m_pImpl->pHandler,
                                       &pError))
    {
        const std::string strError = pError ? pError->message : "attach failed";
        g_clear_error(&pError);
        throw std::runtime_error(strError);
    }
    const std::size_t nPort = nNumber + 1;
    const std::string strRecord =
        "P: /devices/pci0000:00/usb1/1-" + std::to_string(nPort) + "\n" +
        "N: " + strNode.substr(5) + "\n" +
        "E: SUBSYSTEM=usb\n"
        "E: DEVNAME=" +
        strNode + "\n" +
        "E: DEVTYPE=usb_device\n"
        "E: BUSNUM=001\n"
        "E: DEVNUM=" +
        strNode.substr(strNode.size() - 3) + "\n" +
        "A: busnum=1\n"
        "A: devnum=" +
        std::to_string(nNumber + 2) + "\n" +
        "A: speed=12\n"
        "A: bConfigurationValue=1\n"
        "A: manufacturer=" +
        bridge.strManufacturer + "\n" + "A: product=" + bridge.strProduct + "\n" +
        "A: serial=" + bridge.strSerial + "\n" + "H: descriptors=" + kDescriptors + "\n";
    if (!umockdev_testbed_add_from_string(m_pImpl->pTestbed, strRecord.c_str(), &pError))
    {
        const std::string strError = pError ? pError->message : "add failed";
        g_clear_error(&pError);
        throw std::runtime_error(strError);
    }
    gchar* pszRoot = umockdev_testbed_get_root_dir(m_pImpl->pTestbed);
    // The node exists in the testbed's root only after the record is added, so it becomes a FIFO
    // here.
    const int nNodeFd = CImpl::MakeNodeFifo(pszRoot + strNode);
    g_free(pszRoot);
    std::lock_guard guard(m_pImpl->lock);
    CImpl::CChip& chip = m_pImpl->At(nNumber);
    chip.nNodeFd = nNodeFd;
    // A new FIFO is empty and therefore shows ready; marking it so lets ShowReadiness fill it when
    // nothing is finished.
    chip.bReady = true;
    m_pImpl->ShowReadiness(chip);
    return nNumber;
}

std::string CEmulatedFtdi::GetNode(std::size_t nBridge) const
{
    std::lock_guard guard(m_pImpl->lock);
    return m_pImpl->At(nBridge).strNode;
}

CEmulatedFtdi::SChipState CEmulatedFtdi::GetState(std::size_t nBridge) const
{
    std::lock_guard guard(m_pImpl->lock);
    return m_pImpl->At(nBridge).state;
}

bool CEmulatedFtdi::WaitForState(std::size_t nBridge,
                                 const std::function<bool(const SChipState&)>& isDone,
                                 std::chrono::milliseconds timeout) const
{
    std::unique_lock guard(m_pImpl->lock);
    // The predicate runs under the lock on every wake-up; false means the timeout passed with the
    // predicate still false.
    return m_pImpl->stateChanged.wait_for(guard, timeout,
                                          [&] { return isDone(m_pImpl->At(nBridge).state); });
}

void CEmulatedFtdi::Send(std::size_t nBridge, const std::vector<std::uint8_t>& bytes)
{
    std::lock_guard guard(m_pImpl->lock);
    CImpl::CChip& chip = m_pImpl->At(nBridge);
    // The bytes wait for the next bulk IN transfer, and ShowReadiness marks the node ready if a
    // pending transfer can now carry them.
    chip.toHost.insert(chip.toHost.end(), bytes.begin(), bytes.end());
    m_pImpl->ShowReadiness(chip);
}

void CEmulatedFtdi::Unplug(std::size_t nBridge)
{
    std::lock_guard guard(m_pImpl->lock);
    CImpl::CChip& chip = m_pImpl->At(nBridge);
    // From here on, pending and new transfers end with ENODEV and the node stays ready so they get
    // reaped.
    chip.bUnplugged = true;
    m_pImpl->ShowReadiness(chip);
}

void CEmulatedFtdi::RefuseOpen(std::size_t nBridge)
{
    std::string strPath;
    {
        std::lock_guard guard(m_pImpl->lock);
        gchar* pszRoot = umockdev_testbed_get_root_dir(m_pImpl->pTestbed);
        strPath = std::string(pszRoot) + m_pImpl->At(nBridge).strNode;
        g_free(pszRoot);
    }
    // With no permission bits left, opening the node is refused by the usual permission checks.
    if (::chmod(strPath.c_str(), 0) != 0)
        throw std::runtime_error("cannot refuse " + strPath);
}

// Covers the first 63 words and is stored in word 63: each word is XORed in and the sum rotated
// left by one bit; a first word of 0 turns 0xAAAA into 0x5555.
std::uint16_t CEmulatedFtdi::Checksum(const std::array<std::uint16_t, 64>& words)
{
    std::uint16_t nChecksum = 0xAAAA;
    for (std::size_t i = 0; i + 1 < words.size(); ++i)
    {
        nChecksum ^= words[i];
        nChecksum = static_cast<std::uint16_t>(nChecksum << 1 | nChecksum >> 15);
    }
    return nChecksum;
}

CEmulatedFtdi::SBridge CEmulatedFtdi::CradleBridge(const std::string& strSerial, std::uint32_t nId)
{
    // A cradle bridge takes the program's own manufacturer and cradle description strings, a
    // cradle image and simulated firmware with the given identifier.
    SBridge bridge;
    bridge.strManufacturer = CD2XXCom::kManufacturer;
    bridge.strProduct = CD2XXCom::kCradleDescription;
    bridge.strSerial = strSerial;
    bridge.nImage = EEI_CRADLE;
    bridge.bCradle = true;
    bridge.nCradleId = nId;
    return bridge;
}

std::array<std::uint16_t, 64> CEmulatedFtdi::MakeEeprom(EEepromImage nImage, const SBridge& bridge)
{
    std::array<std::uint16_t, 64> words{};
    // A blank image is all 0xFFFF with no checksum, the same as after an erase.
    if (nImage == EEI_BLANK)
    {
        words.fill(0xFFFF);
        return words;
    }
    PutByte(words, 0x01, 0x40); // 64-byte bulk packets
    // Vendor ID, product ID and device release matching the descriptors the testbed reports.
    Put16(words, 0x02, 0x0403);
    Put16(words, 0x04, 0x6001);
    Put16(words, 0x06, 0x0600);
    PutByte(words, 0x08, 0xA0);   // bus powered, remote wake-up
    PutByte(words, 0x09, 90 / 2); // 90 mA
    Put16(words, 0x0C, 0x0200);   // USB 2.0
    if (nImage != EEI_STRINGLESS)
    {
        // The strings are packed back to back from byte 0x18: a 4-character manufacturer fills
        // 0x18 to 0x21 and points with byte 0x98, and the product starts at 0x22.
        std::size_t nByte = kStringArea;
        nByte = PutString(words, 0x0E, nByte, bridge.strManufacturer);
        nByte = PutString(words, 0x10, nByte, bridge.strProduct);
        PutString(words, 0x12, nByte, bridge.strSerial);
    }
    // The checksum is computed after every other word is written, so it matches the final image.
    words[63] = Checksum(words);
    return words;
}
