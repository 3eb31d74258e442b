#include "cradle/FtdiLibrary.h"

#include "cradle/FtdiMapping.h"
#include "cradle/ReceiveRing.h"
#include "messaging/KiteThread.h"

#include <ftdi.h>
#include <libusb.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <vector>

namespace
{
constexpr unsigned char kLatencyTimerMs = 16;
// Longest wait of one USB read of the reader thread (the chip answers every latency period).
constexpr int kUsbReadTimeoutMs = 200;
// Bytes per USB write transfer: at 4800 baud (480 bytes/s) a transfer waiting for the chip's
// full transmit buffer to take 32 bytes finishes in about 67 ms, well inside the 200 ms write
// time-out, where a whole 256-byte chunk in one transfer would be cut off silently.
constexpr unsigned kWriteTransferBytes = 32;
// Where the configuration memory keeps the lengths (in bytes) of its three strings; a length
// below 2 means the string is absent.
constexpr int kMaxMemoryBytes = 256; // the largest configuration memory libftdi1 handles
constexpr std::size_t kManufacturerLength = 0x0F;
constexpr std::size_t kProductLength = 0x11;
constexpr std::size_t kSerialLength = 0x13;

struct CFtdiFree
{
    void operator()(ftdi_context* p) const noexcept { ftdi_free(p); }
};
using FtdiContextPtr = std::unique_ptr<ftdi_context, CFtdiFree>;

struct CDeviceUnref
{
    void operator()(libusb_device* p) const noexcept { libusb_unref_device(p); }
};
using UsbDevicePtr = std::unique_ptr<libusb_device, CDeviceUnref>;

CFtdiMapping::CUsbLocation LocationOf(libusb_device* pDevice)
{
    CFtdiMapping::CUsbLocation location;
    location.nBus = libusb_get_bus_number(pDevice);
    std::uint8_t ports[8] = {};
    const int nPorts = libusb_get_port_numbers(pDevice, ports, sizeof ports);
    if (nPorts > 0)
        location.ports.assign(ports, ports + nPorts);
    return location;
}

// What the owner can do about a bridge that is refused to this user.
constexpr const char* kAccessAdvice =
    "no permission to use the USB device: install the udev rule 60-kite-cradle.rules, then "
    "plug the cradle in again";

// True when the system refuses this user access to the device.
bool IsAccessRefused(libusb_device* pDevice)
{
    libusb_device_handle* pHandle = nullptr;
    const int nResult = libusb_open(pDevice, &pHandle);
    if (nResult == 0)
        libusb_close(pHandle);
    return nResult == LIBUSB_ERROR_ACCESS;
}

std::string DescribeListingProblem(libusb_device* pDevice, const char* pszLibraryText)
{
    const std::string strText = pszLibraryText ? pszLibraryText : "";
    if (IsAccessRefused(pDevice))
        return "USB device not accessible (" + strText + "): " + kAccessAdvice;
    return "USB device description unreadable: " + strText;
}

// One open bridge: its own context and a reader thread that keeps reading (each read waits at
// most one latency period when the chip has nothing) into the receive ring.
//
// Thread contract: the D2XX operations come from one thread at a time; the reader thread only
// calls ftdi_read_data and fills the ring.
class CFtdiDevice : public CD2XXDevice
{
public:
    CFtdiDevice(FtdiContextPtr pContext, std::shared_ptr<void> pListing)
        : m_pContext(std::move(pContext)), m_pListing(std::move(pListing))
    {
        ftdi_set_latency_timer(m_pContext.get(), kLatencyTimerMs);
        ftdi_write_data_set_chunksize(m_pContext.get(), kWriteTransferBytes);
        m_pContext->usb_read_timeout = kUsbReadTimeoutMs;
        if (!m_reader.Start("kite-reader", CKiteThread::kReaderThreadStack,
                            [this] { ReaderMain(); }))
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                    "no thread for the USB reader");
    }

    ~CFtdiDevice() override
    {
        StopReader();
        if (!m_bClosed)
            ftdi_usb_close(m_pContext.get());
    }

    FT_STATUS SetBreakOff() override
    {
        CReaderPause pause(*this);
        return ftdi_set_line_property2(m_pContext.get(), BITS_8, STOP_BIT_1, NONE, BREAK_OFF) == 0
                   ? FT_OK
                   : FT_IO_ERROR;
    }

    FT_STATUS SetBaudRate(std::uint32_t nBaudRate) override
    {
        CReaderPause pause(*this);
        const int nResult = ftdi_set_baudrate(m_pContext.get(), static_cast<int>(nBaudRate));
        return nResult == 0 ? FT_OK : nResult == -1 ? FT_INVALID_BAUD_RATE : FT_IO_ERROR;
    }

    FT_STATUS SetTimeouts(std::uint32_t nReadMilliseconds,
                          std::uint32_t nWriteMilliseconds) override
    {
        // The read time-out is how long FT_Read waits for the ring; the reader thread keeps its
        // own USB time-out.
        m_ring.SetReadTimeout(nReadMilliseconds);
        m_pContext->usb_write_timeout = static_cast<int>(nWriteMilliseconds);
        return FT_OK;
    }

    FT_STATUS GetStatus(std::uint32_t& nReceived, std::uint32_t& nTransmit,
                        std::uint32_t& nEvents) override
    {
        return m_ring.GetStatus(nReceived, nTransmit, nEvents);
    }

    FT_STATUS Read(void* pBuffer, std::uint32_t nCount, std::uint32_t& nRead) override
    {
        return m_ring.Read(pBuffer, nCount, nRead);
    }

    FT_STATUS Write(const void* pBuffer, std::uint32_t nCount, std::uint32_t& nWritten) override
    {
        nWritten = 0;
        const int nResult = ftdi_write_data(
            m_pContext.get(), static_cast<const unsigned char*>(pBuffer), static_cast<int>(nCount));
        if (nResult < 0)
            return FT_IO_ERROR;
        nWritten = static_cast<std::uint32_t>(nResult);
        return FT_OK;
    }

    FT_STATUS EE_Read(CD2XXProgramData& data) override
    {
        CReaderPause pause(*this);
        ftdi_context* pContext = m_pContext.get();
        if (ftdi_read_eeprom(pContext) < 0)
            return FT_EEPROM_READ_FAILED;
        unsigned char image[kMaxMemoryBytes] = {};
        ftdi_get_eeprom_buf(pContext, image, sizeof image);
        CFtdiMapping::CEepromValues values;
        // A blank or damaged memory does not decode, and what the decoder left behind (vendor
        // and product 0xFFFF) must never be written back: start from the chip's defaults.
        const bool bDecoded = ftdi_eeprom_decode(pContext, 0) >= 0;
        if (!bDecoded && ftdi_eeprom_initdefaults(pContext, nullptr, nullptr, nullptr) < 0)
            return FT_EEPROM_READ_FAILED;
        ftdi_get_eeprom_value(pContext, VENDOR_ID, &values.nVendorId);
        ftdi_get_eeprom_value(pContext, PRODUCT_ID, &values.nProductId);
        ftdi_get_eeprom_value(pContext, MAX_POWER, &values.nMaxPower);
        ftdi_get_eeprom_value(pContext, CHANNEL_A_DRIVER, &values.nChannelADriver);
        if (bDecoded)
        {
            // The library cannot copy a string the memory lacks (it has none to copy): ask only
            // for those present, by the length bytes of the string table.
            char szManufacturer[32] = {}, szProduct[64] = {}, szSerial[16] = {};
            auto present = [&](std::size_t nLengthByte) { return image[nLengthByte] >= 2; };
            ftdi_eeprom_get_strings(
                pContext, present(kManufacturerLength) ? szManufacturer : nullptr,
                sizeof szManufacturer, present(kProductLength) ? szProduct : nullptr,
                sizeof szProduct, present(kSerialLength) ? szSerial : nullptr, sizeof szSerial);
            values.strManufacturer = szManufacturer;
            values.strProduct = szProduct;
            values.strSerial = szSerial;
        }
        m_eeprom = values;
        data = CFtdiMapping::ToProgramData(values);
        return FT_OK;
    }

    FT_STATUS EE_Program(const CD2XXProgramData& data) override
    {
        CReaderPause pause(*this);
        ftdi_context* pContext = m_pContext.get();
        const int nVcp = pContext->type == TYPE_232H ? DRIVER_VCPH : DRIVER_VCP;
        const CFtdiMapping::CEepromValues values =
            CFtdiMapping::ToEepromValues(data, m_eeprom, nVcp);
        if (ftdi_eeprom_set_strings(pContext, values.strManufacturer.c_str(),
                                    values.strProduct.c_str(), values.strSerial.c_str()) < 0 ||
            ftdi_set_eeprom_value(pContext, MAX_POWER, values.nMaxPower) < 0 ||
            ftdi_set_eeprom_value(pContext, CHANNEL_A_DRIVER, values.nChannelADriver) < 0 ||
            ftdi_eeprom_build(pContext) < 0 || ftdi_write_eeprom(pContext) < 0)
            return FT_EEPROM_WRITE_FAILED;
        // Writing resets the chip, and with it the latency timer.
        ftdi_set_latency_timer(pContext, kLatencyTimerMs);
        return FT_OK;
    }

    FT_STATUS CyclePort() override
    {
        StopReader();
        const int nResult = libusb_reset_device(m_pContext->usb_dev);
        ftdi_usb_close(m_pContext.get());
        m_bClosed = true;
        // A reset that changes the descriptors makes the device enumerate anew: that is success.
        return nResult == 0 || nResult == LIBUSB_ERROR_NOT_FOUND ? FT_OK : FT_IO_ERROR;
    }

    FT_STATUS SetEventNotification(std::function<void()> fnEvent) override
    {
        return m_ring.SetEventNotification(std::move(fnEvent));
    }

    std::string GetErrorText() const override
    {
        const char* pszText = ftdi_get_error_string(m_pContext.get());
        return pszText ? pszText : "";
    }

private:
    // Holds the reader between two reads while the owner's thread sends a control or memory
    // request: libftdi1 keeps the read state in the context, and a memory write resets the chip.
    class CReaderPause
    {
    public:
        explicit CReaderPause(CFtdiDevice& device) : m_device(device)
        {
            std::unique_lock lock(m_device.m_pauseLock);
            ++m_device.m_nPauses;
            // A read ends within the USB read time-out; the reader then waits.
            m_device.m_pauseChanged.wait(lock, [this] { return !m_device.m_bReading; });
        }
        ~CReaderPause()
        {
            {
                std::lock_guard lock(m_device.m_pauseLock);
                --m_device.m_nPauses;
            }
            m_device.m_pauseChanged.notify_all();
        }
        CReaderPause(const CReaderPause&) = delete;
        CReaderPause& operator=(const CReaderPause&) = delete;

    private:
        CFtdiDevice& m_device;
    };

    // Marks a read as begun unless a pause is asked for or the reader is to stop.
    bool BeginRead()
    {
        std::unique_lock lock(m_pauseLock);
        m_pauseChanged.wait(lock, [this] { return m_nPauses == 0 || m_bStop.load(); });
        if (m_bStop.load())
            return false;
        m_bReading = true;
        return true;
    }

    void EndRead()
    {
        {
            std::lock_guard lock(m_pauseLock);
            m_bReading = false;
        }
        m_pauseChanged.notify_all();
    }

    void ReaderMain()
    {
        std::vector<unsigned char> buffer(4096);
        while (BeginRead())
        {
            const int nRead =
                ftdi_read_data(m_pContext.get(), buffer.data(), static_cast<int>(buffer.size()));
            EndRead();
            if (nRead > 0)
                m_ring.Push(buffer.data(), static_cast<std::size_t>(nRead));
            else if (nRead < 0)
            {
                m_ring.MarkGone();
                break;
            }
        }
    }

    void StopReader()
    {
        {
            std::lock_guard lock(m_pauseLock);
            m_bStop.store(true);
        }
        m_pauseChanged.notify_all();
        m_reader.Join();
    }

    FtdiContextPtr m_pContext;
    std::shared_ptr<void> m_pListing; //!< keeps the listing context (and its USB devices) alive
    CFtdiMapping::CEepromValues m_eeprom;
    bool m_bClosed = false;
    std::atomic<bool> m_bStop{false};
    std::mutex m_pauseLock; //!< guards m_nPauses and m_bReading
    std::condition_variable m_pauseChanged;
    int m_nPauses = 0;       //!< control or memory requests waiting for the reader to hold
    bool m_bReading = false; //!< the reader is inside a USB read
    CReceiveRing m_ring;
    CKiteThread m_reader;
};
} // namespace

struct CFtdiLibrary::CState
{
    struct CEntry
    {
        UsbDevicePtr pDevice;
        CD2XXDeviceInfo info;
    };

    LogSink fnLog;
    std::shared_ptr<ftdi_context> pListing; //!< never opened; owns the USB devices listed
    std::vector<CEntry> entries;
    std::string strLastProblem;
    std::string strOpenError; //!< libftdi1's text for the last failed Open

    void Log(const std::string& strProblem)
    {
        if (strProblem == strLastProblem)
            return;
        strLastProblem = strProblem;
        if (fnLog && !strProblem.empty())
            fnLog(strProblem);
    }
};

CFtdiLibrary::CFtdiLibrary(LogSink fnLog) : m_pState(std::make_unique<CState>())
{
    m_pState->fnLog = std::move(fnLog);
}

CFtdiLibrary::~CFtdiLibrary()
{
    m_pState->entries.clear();
}

FT_STATUS CFtdiLibrary::CreateDeviceInfoList(std::uint32_t& nCount)
{
    CState& state = *m_pState;
    nCount = 0;
    state.entries.clear();
    if (!state.pListing)
    {
        ftdi_context* pContext = ftdi_new();
        if (!pContext)
        {
            state.Log("USB devices cannot be listed: libftdi1 could not start");
            return FT_OTHER_ERROR;
        }
        state.pListing.reset(pContext, [](ftdi_context* p) { ftdi_free(p); });
    }
    ftdi_context* pContext = state.pListing.get();
    ftdi_device_list* pList = nullptr;
    const int nFound = ftdi_usb_find_all(pContext, &pList, 0, 0);
    if (nFound < 0)
    {
        state.Log(std::string("USB devices cannot be listed: ") + ftdi_get_error_string(pContext));
        return FT_OTHER_ERROR;
    }

    std::vector<UsbDevicePtr> devices;
    std::vector<CFtdiMapping::CUsbLocation> locations;
    for (ftdi_device_list* p = pList; p; p = p->next)
    {
        devices.emplace_back(libusb_ref_device(p->dev));
        locations.push_back(LocationOf(p->dev));
    }
    ftdi_list_free(&pList);

    std::string strProblem;
    for (std::size_t nIndex : CFtdiMapping::StableOrder(locations))
    {
        CState::CEntry entry;
        libusb_device* pDevice = devices[nIndex].get();
        libusb_device_descriptor descriptor{};
        libusb_get_device_descriptor(pDevice, &descriptor);
        entry.info.nId =
            static_cast<std::uint32_t>(descriptor.idVendor) << 16 | descriptor.idProduct;
        entry.info.nLocation = CFtdiMapping::LocationId(locations[nIndex]);
        entry.info.nType = CFtdiMapping::TypeFromBcdDevice(descriptor.bcdDevice);
        char szDescription[64] = {}, szSerial[16] = {};
        if (ftdi_usb_get_strings2(pContext, pDevice, nullptr, 0, szDescription,
                                  sizeof szDescription, szSerial, sizeof szSerial) < 0)
        {
            // Many bridges carry no serial number: the description alone is enough.
            szSerial[0] = '\0';
            if (ftdi_usb_get_strings2(pContext, pDevice, nullptr, 0, szDescription,
                                      sizeof szDescription, nullptr, 0) < 0)
            {
                szDescription[0] = '\0';
                strProblem = DescribeListingProblem(pDevice, ftdi_get_error_string(pContext));
            }
        }
        entry.info.strDescription = szDescription;
        entry.info.strSerialNumber = szSerial;
        entry.pDevice = std::move(devices[nIndex]);
        state.entries.push_back(std::move(entry));
    }
    state.Log(strProblem);
    nCount = static_cast<std::uint32_t>(state.entries.size());
    return FT_OK;
}

FT_STATUS CFtdiLibrary::GetDeviceInfoDetail(std::uint32_t nIndex, CD2XXDeviceInfo& info)
{
    if (nIndex >= m_pState->entries.size())
        return FT_DEVICE_NOT_FOUND;
    info = m_pState->entries[nIndex].info;
    return FT_OK;
}

FT_STATUS CFtdiLibrary::Open(std::uint32_t nIndex, std::unique_ptr<CD2XXDevice>& pDevice)
{
    pDevice.reset();
    CState& state = *m_pState;
    state.strOpenError.clear();
    if (nIndex >= state.entries.size())
        return FT_DEVICE_NOT_FOUND;
    FtdiContextPtr pContext(ftdi_new());
    if (!pContext)
        return FT_INSUFFICIENT_RESOURCES;
    libusb_device* pUsbDevice = state.entries[nIndex].pDevice.get();
    if (ftdi_usb_open_dev(pContext.get(), pUsbDevice) < 0)
    {
        state.strOpenError = ftdi_get_error_string(pContext.get());
        if (IsAccessRefused(pUsbDevice))
            state.strOpenError += std::string("; ") + kAccessAdvice;
        return FT_DEVICE_NOT_OPENED;
    }
    pDevice = std::make_unique<CFtdiDevice>(std::move(pContext), state.pListing);
    return FT_OK;
}

std::string CFtdiLibrary::GetErrorText() const
{
    return m_pState->strOpenError;
}
