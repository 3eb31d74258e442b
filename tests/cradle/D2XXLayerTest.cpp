// The D2XX layer's parts that need no simulator: the combined device list, the virtual bus's
// folder checks and framing, the USB back end's mappings and the loading of its module.
#include "cradle/D2XXDeviceList.h"
#include "cradle/FtdiMapping.h"
#include "cradle/ModuleLibrary.h"
#include "cradle/VirtualBusFolder.h"
#include "cradle/VirtualBusLink.h"
#include "cradle/VirtualCradleBus.h"

#include "FakeD2XX.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

using cradletest::CDeviceScript;
using cradletest::CFakeLibrary;

namespace
{
// Makes a fresh folder under /tmp with a unique name. mkdtemp creates it with mode 0700, which the
// folder test uses as its accepted case.
std::string TempFolder()
{
    char szTemplate[] = "/tmp/kite-bus-test-XXXXXX";
    return mkdtemp(szTemplate);
}

// Wraps a scripted fake back end that lists the given descriptions. nOpen is the status that every
// Open on it returns, so FT_DEVICE_NOT_OPENED makes a back end that lists devices but opens none.
std::unique_ptr<CD2XXLibrary> Fake(std::vector<std::string> descriptions, FT_STATUS nOpen = FT_OK)
{
    CDeviceScript script;
    script.descriptions = std::move(descriptions);
    script.nOpen = nOpen;
    return std::make_unique<CFakeLibrary>(script);
}

// Lists a CD2XXFakeLibrary that fails listing.
class CFailingLibrary : public CD2XXLibrary
{
public:
    FT_STATUS CreateDeviceInfoList(std::uint32_t& nCount) override
    {
        // Sets a count of 5 alongside the error. The list test then shows that a failing back
        // end's count is not added, since the total stays 3.
        nCount = 5;
        return FT_OTHER_ERROR;
    }
    FT_STATUS GetDeviceInfoDetail(std::uint32_t, CD2XXDeviceInfo&) override
    {
        return FT_OTHER_ERROR;
    }
    FT_STATUS Open(std::uint32_t, std::unique_ptr<CD2XXDevice>&) override { return FT_OTHER_ERROR; }
};

// The list combines three back ends: two fakes with the failing one between them. Indices run
// through the back ends in order. Indices 0 and 1 reach the first fake, the failing back end adds
// none, and index 2 reaches index 0 of the last fake.
TEST(D2XXDeviceList, ListsTheBackEndsInOrderAndRoutesIndices)
{
    std::vector<std::unique_ptr<CD2XXLibrary>> backEnds;
    backEnds.push_back(Fake({"virtual 0", "virtual 1"}));
    backEnds.push_back(std::make_unique<CFailingLibrary>());
    backEnds.push_back(Fake({"usb 0"}, FT_DEVICE_NOT_OPENED));
    CD2XXDeviceList list(std::move(backEnds));
    std::uint32_t nCount = 0;
    ASSERT_EQ(list.CreateDeviceInfoList(nCount), FT_OK); // one failing back end hides nothing
    ASSERT_EQ(nCount, 3u);
    const char* names[] = {"virtual 0", "virtual 1", "usb 0"};
    for (std::uint32_t i = 0; i < nCount; ++i)
    {
        CD2XXDeviceInfo info;
        ASSERT_EQ(list.GetDeviceInfoDetail(i, info), FT_OK);
        EXPECT_EQ(info.strDescription, names[i]);
    }
    CD2XXDeviceInfo info;
    // An index equal to the count is already past the end.
    EXPECT_EQ(list.GetDeviceInfoDetail(3, info), FT_DEVICE_NOT_FOUND);
    std::unique_ptr<CD2XXDevice> pDevice;
    EXPECT_EQ(list.Open(1, pDevice), FT_OK);
    EXPECT_TRUE(pDevice);
    // pDevice still holds the device from Open(1). The next expectation requires the list to leave
    // it empty when the routed open fails.
    EXPECT_EQ(list.Open(2, pDevice), FT_DEVICE_NOT_OPENED); // routed to the USB back end
    EXPECT_FALSE(pDevice);
    // If the failing back end's claimed 5 had been counted, index 7 would reach the last fake.
    // Here it is past the end.
    EXPECT_EQ(list.Open(7, pDevice), FT_DEVICE_NOT_FOUND);
}

// A module path that is missing, or that is not a shared object, must leave the library empty but
// usable. Listing succeeds with no devices, lookups report FT_DEVICE_NOT_FOUND, and the reason is
// logged only once however often the library is listed.
TEST(ModuleLibrary, AModuleThatDoesNotLoadListsNothingAndSaysWhyOnce)
{
    const std::string strFolder = TempFolder();
    // A text file with a .so name makes loading fail for a reason other than a missing file. Its
    // expected reason is only the file name followed by a colon and a space.
    std::ofstream(strFolder + "/not-a-module.so") << "text, not a shared object\n";
    const struct
    {
        const char* pszFile;
        const char* pszReason; // in the loader's own words
    } cases[] = {
        {"missing.so", "missing.so: cannot open shared object file"},
        {"not-a-module.so", "not-a-module.so: "},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.pszFile);
        std::vector<std::string> log;
        CModuleLibrary library(strFolder + "/" + c.pszFile,
                               [&](const std::string& str) { log.push_back(str); });
        // Lists twice, because the log must still hold a single line after the second search.
        for (int nSearch = 0; nSearch < 2; ++nSearch)
        {
            // Starting at 7 shows that listing overwrites the count rather than leaving it as it
            // was.
            std::uint32_t nCount = 7;
            EXPECT_EQ(library.CreateDeviceInfoList(nCount), FT_OK);
            EXPECT_EQ(nCount, 0u);
        }
        CD2XXDeviceInfo info;
        EXPECT_EQ(library.GetDeviceInfoDetail(0, info), FT_DEVICE_NOT_FOUND);
        std::unique_ptr<CD2XXDevice> pDevice;
        EXPECT_EQ(library.Open(0, pDevice), FT_DEVICE_NOT_FOUND);
        EXPECT_EQ(pDevice, nullptr);
        ASSERT_EQ(log.size(), 1u);
        // rfind from position 0 returns 0 only when the text begins with the prefix, so this is a
        // starts-with check.
        EXPECT_EQ(log[0].rfind("USB cradles unavailable: ", 0), 0u) << log[0];
        EXPECT_NE(log[0].find(c.pszReason), std::string::npos) << log[0];
    }
    std::filesystem::remove_all(strFolder);
}

// Check returns whether a path is a folder fit for the virtual bus, and fills strProblem with the
// reason when it is not. A missing folder is simply unusable and reports no problem.
TEST(VirtualBusFolder, RefusesFoldersOthersCouldUse)
{
    const std::string strBase = TempFolder();
    struct CCase
    {
        const char* pszName;
        // Each lambda runs inside the loop, so its folder, file or link is made just before its
        // own check.
        std::function<std::string()> fnMake; // returns the path to check
        bool bSafe;
        bool bProblem;
    };
    const CCase cases[] = {
        {"missing", [&] { return strBase + "/missing"; }, false, false},
        {"mode 0700", [&] { return strBase; }, true, false},
        {"group may enter",
         [&]
         {
             const std::string p = strBase + "/open";
             // mkdir's mode is reduced by the umask, so the chmod afterwards sets the group bits
             // exactly.
             mkdir(p.c_str(), 0700);
             chmod(p.c_str(), 0750);
             return p;
         },
         false, true},
        {"a file",
         [&]
         {
             const std::string p = strBase + "/file";
             fclose(fopen(p.c_str(), "w"));
             return p;
         },
         false, true},
        {"a symbolic link to a good folder",
         [&]
         {
             // The link points at strBase, which passes as mode 0700. Its refusal shows that the
             // link itself is judged rather than followed.
             const std::string p = strBase + "/link";
             symlink(strBase.c_str(), p.c_str());
             return p;
         },
         false, true},
    };
    for (const CCase& c : cases)
    {
        SCOPED_TRACE(c.pszName);
        std::string strProblem;
        EXPECT_EQ(CVirtualBusFolder::Check(c.fnMake(), strProblem), c.bSafe);
        EXPECT_EQ(!strProblem.empty(), c.bProblem) << strProblem;
    }
    // Only root may give a folder to another owner with chown, so the owner check is tested only
    // then.
    if (geteuid() == 0)
    {
        const std::string strOther = strBase + "/other";
        mkdir(strOther.c_str(), 0700);
        // Gives the folder a different owner while keeping mode 0700, so only the owner check can
        // refuse it.
        ASSERT_EQ(chown(strOther.c_str(), 65534, 65534), 0);
        std::string strProblem;
        EXPECT_FALSE(CVirtualBusFolder::Check(strOther, strProblem));
        EXPECT_NE(strProblem.find("another user"), std::string::npos);
    }
    std::filesystem::remove_all(strBase);
}

// A folder open to everyone is refused. Listing still succeeds with no devices, and the refusal is
// logged once even though the bus is listed twice.
TEST(VirtualCradleBus, RefusedFolderListsNothingAndLogsOnce)
{
    const std::string strBase = TempFolder();
    // mkdtemp gave mode 0700; 0777 makes the folder fail the mode check, whose exact message is
    // compared below.
    chmod(strBase.c_str(), 0777);
    std::vector<std::string> logs;
    CVirtualCradleBus bus(strBase, [&](const std::string& strText) { logs.push_back(strText); });
    std::uint32_t nCount = 1;
    EXPECT_EQ(bus.CreateDeviceInfoList(nCount), FT_OK);
    EXPECT_EQ(nCount, 0u);
    EXPECT_EQ(bus.CreateDeviceInfoList(nCount), FT_OK);
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0], "Virtual cradle bus refused: " + strBase + " does not have mode 0700");
    std::filesystem::remove_all(strBase);
}

TEST(VirtualCradleBus, SkipsSocketsNobodyServes)
{
    const std::string strBase = TempFolder();
    const std::string strPath = strBase + "/01-cradle";
    // The socket is bound, which creates its file in the folder, but it never listens, so a
    // connection to it is refused.
    const int nFd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", strPath.c_str());
    ASSERT_EQ(bind(nFd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    close(nFd); // a socket file left behind by a simulator that died
    // A null logging function is accepted, and the refused socket must simply be skipped, leaving
    // no devices.
    CVirtualCradleBus bus(strBase, nullptr);
    std::uint32_t nCount = 1;
    EXPECT_EQ(bus.CreateDeviceInfoList(nCount), FT_OK);
    EXPECT_EQ(nCount, 0u);
    std::filesystem::remove_all(strBase);
}

// A simulator that stopped accepting: its socket still listens, but its queue of connections
// is full. The listing must pass it by quickly instead of waiting in connect().
TEST(VirtualCradleBus, SkipsASocketWhosePeerStoppedAccepting)
{
    const std::string strBase = TempFolder();
    const std::string strPath = strBase + "/01-cradle";
    const int nListener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", strPath.c_str());
    ASSERT_EQ(bind(nListener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // A backlog of 0 keeps the queue as short as the kernel allows, so few connections fill it.
    ASSERT_EQ(listen(nListener, 0), 0);
    std::vector<int> waiting; // connections never accepted, until one more would have to wait
    for (int n = 0; n < 64; ++n)
    {
        // Non-blocking connects return at once. Each one that is queued counts against the
        // backlog, and the first that would have to wait fails, which ends the loop. The 64 tries
        // bound the loop in case the queue never fills.
        const int nFd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
        if (connect(nFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        {
            close(nFd);
            break;
        }
        waiting.push_back(nFd);
    }

    CVirtualCradleBus bus(strBase, nullptr);
    // The listing runs on its own thread so the test can time it. It must finish within 5 seconds
    // and find no device.
    auto listing = std::async(std::launch::async,
                              [&bus]
                              {
                                  std::uint32_t nCount = 1;
                                  bus.CreateDeviceInfoList(nCount);
                                  return nCount;
                              });
    const bool bReturned = listing.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    close(nListener); // ends a connect() still waiting, so the test itself never hangs
    EXPECT_TRUE(bReturned);
    // get() is called only after the listener is closed, so even a listing stuck in connect() has
    // returned by then.
    EXPECT_EQ(listing.get(), 0u);
    for (int nFd : waiting)
        close(nFd);
    std::filesystem::remove_all(strBase);
}

// The first message shows the framing: a code byte, a four-byte little-endian length, then that
// many data bytes. Here that is 'R', then 3, 0, 0, 0, then "abc".
TEST(VirtualBusLink, FramesSurviveSplitReadsAndOversizedOnesBreakTheLink)
{
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    CVirtualBusLink reader(fds[0]);
    const std::uint8_t message[] = {'R', 3, 0, 0, 0, 'a', 'b', 'c'};
    // This write stops one byte short of the five-byte header, so ReceiveSome succeeds but no
    // message is complete yet.
    ASSERT_EQ(write(fds[1], message, 4), 4);
    ASSERT_TRUE(reader.ReceiveSome());
    EXPECT_FALSE(reader.TakeMessage());
    // Supplies the last header byte and the three data bytes, which completes the message.
    ASSERT_EQ(write(fds[1], message + 4, 4), 4);
    ASSERT_TRUE(reader.ReceiveSome());
    auto pMessage = reader.TakeMessage();
    ASSERT_TRUE(pMessage);
    EXPECT_EQ(pMessage->GetCode(), 'R');
    EXPECT_EQ(std::string(pMessage->GetData(), pMessage->GetData() + pMessage->GetLength()), "abc");

    const std::uint8_t huge[] = {'R', 0x01, 0x00, 0x01, 0x00}; // 65537 bytes announced
    ASSERT_EQ(write(fds[1], huge, sizeof huge), static_cast<ssize_t>(sizeof huge));
    // The header alone is accepted, but no message can come of it. The next ReceiveSome then
    // returns false rather than waiting for 65537 bytes.
    ASSERT_TRUE(reader.ReceiveSome());
    EXPECT_FALSE(reader.TakeMessage());
    EXPECT_FALSE(reader.ReceiveSome());
    close(fds[1]);
}

// ToProgramData turns raw memory values into program data, and ToEepromValues turns program data
// back into memory values, given the current values and a driver value.
TEST(FtdiMapping, MemoryValuesMapToProgramDataAndBack)
{
    CFtdiMapping::CEepromValues values;
    values.nVendorId = 0x0403;
    values.nProductId = 0x6001;
    values.nMaxPower = 90;
    // A driver value of 0x08 gives bRIsD2XX false, and 0 gives true, as the first two checks show.
    values.nChannelADriver = 0x08; // serial port driver
    values.strManufacturer = "FTDI";
    values.strProduct = "FT232R USB UART";
    values.strSerial = "A10K3B7QXXXXXXXXXXXX";
    const CD2XXProgramData data = CFtdiMapping::ToProgramData(values);
    EXPECT_FALSE(data.bRIsD2XX);
    EXPECT_EQ(data.nMaxPower, 90);
    EXPECT_EQ(data.strDescription, "FT232R USB UART");
    EXPECT_EQ(data.strManufacturer, "FTDI");
    // The 20-character serial is cut to its first 15 characters.
    EXPECT_EQ(data.strSerialNumber, "A10K3B7QXXXXXXX"); // 15 characters at most
    // The expected manufacturer id is the serial's first two characters.
    EXPECT_EQ(data.strManufacturerId, "A1");
    EXPECT_EQ(data.nVendorId, 0x0403);

    values.nChannelADriver = 0;
    EXPECT_TRUE(CFtdiMapping::ToProgramData(values).bRIsD2XX);

    CD2XXProgramData cradle = data;
    cradle.strDescription = "TORVEN CRADLE";
    cradle.strManufacturer = "Torven";
    cradle.nMaxPower = 500;
    cradle.bRIsD2XX = true;
    // With bRIsD2XX true, the driver is written as 0 whatever the third argument is. With it
    // false, as in the last check, the third argument (0x10 there) is written instead.
    const auto programmed = CFtdiMapping::ToEepromValues(cradle, values, 0x08);
    EXPECT_EQ(programmed.nChannelADriver, 0);
    EXPECT_EQ(programmed.nMaxPower, 500);
    EXPECT_EQ(programmed.strProduct, "TORVEN CRADLE");
    EXPECT_EQ(programmed.strManufacturer, "Torven");
    EXPECT_EQ(programmed.nProductId, 0x6001);
    cradle.bRIsD2XX = false;
    EXPECT_EQ(CFtdiMapping::ToEepromValues(cradle, values, 0x10).nChannelADriver, 0x10);
}

TEST(FtdiMapping, BridgesAreListedByBusThenPortPath)
{
    const std::vector<CFtdiMapping::CUsbLocation> locations = {
        {2, {1}}, {1, {3, 2}}, {1, {3}}, {1, {1, 4}}, {2, {1}},
    };
    // StableOrder returns indices sorted by bus, then by port path compared element by element,
    // with a path placed before any longer path it begins. Equal locations keep their input order.
    // Trace: bus 1 gives 3 ({1,4}), 2 ({3}) and 1 ({3,2}); bus 2 gives 0, then 4, both {1}.
    EXPECT_EQ(CFtdiMapping::StableOrder(locations), (std::vector<std::size_t>{3, 2, 1, 0, 4}));
    // Bus 1 takes the top byte, ports 3 and 2 take the next bytes in order, and the rest stays
    // zero: 0x01030200.
    EXPECT_EQ(CFtdiMapping::LocationId({1, {3, 2}}), 0x01030200u);
    // The chip type comes from the USB bcdDevice value: 0x0600 and 0x1000 give the two expected
    // types, and 0x0200 is not recognised.
    EXPECT_EQ(CFtdiMapping::TypeFromBcdDevice(0x0600), FT_DEVICE_232R);
    EXPECT_EQ(CFtdiMapping::TypeFromBcdDevice(0x1000), FT_DEVICE_X_SERIES);
    EXPECT_EQ(CFtdiMapping::TypeFromBcdDevice(0x0200), FT_DEVICE_UNKNOWN);
}
} // namespace
