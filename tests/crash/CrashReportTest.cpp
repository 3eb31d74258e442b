// The crash report's text: names, signal mapping, stack dump layout, frames and the four
// sections with their line limits.

#include "crash/CrashReport.h"
#include "crash/DynamicLibrary.h"
#include "crash/FaultCapture.h"
#include "crash/StackError.h"
#include "framework/ProductPackage.h"
#include "messaging/MessageCodes.h"
#include "messaging/ZEBMessageQueue.h"

#include <gtest/gtest.h>

#include <array>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/mman.h>
#include <tuple>
#include <unistd.h>
#include <utility>
#include <vector>

// Frames with names that need escaping: exported (not in an anonymous namespace) so that the
// dynamic symbol table names them.
template <typename T>
__attribute__((noinline)) void CrashTestFrame(T& value)
{
    // The empty asm takes the address of value as an input and clobbers memory, so the compiler
    // must treat the reference as used and keep the body; with noinline the function stays a
    // separate piece of code whose address can be looked up.
    asm volatile("" : : "r"(&value) : "memory");
}
// The explicit instantiation emits CrashTestFrame<int>, whose demangled name "void
// CrashTestFrame<int>(int&)" the frame tests expect, before and after escaping.
template void CrashTestFrame<int>(int&);

// A name longer than a frame line once escaped: std::tuple<int&, int&, ...>.
template <std::size_t>
using CrashTestIntRef = int&;
// CrashTestRefs is only declared, because it is used solely inside decltype. With 150 indices the
// result is a tuple of 150 int& members, and each member escapes to the 10-character "int&amp;, ".
// That comes to about 1,500 characters, past the 1,023 a frame line may hold.
template <std::size_t... I>
std::tuple<CrashTestIntRef<I>...> CrashTestRefs(std::index_sequence<I...>);
using TCrashTestRefs = decltype(CrashTestRefs(std::make_index_sequence<150>{}));

// Ten of them, whose names differ in length by one character each, so that the cut of the line
// falls on every position of the repeating "int&amp;, ".
template <long long N, typename T>
__attribute__((noinline)) void CrashTestLongFrame()
{
    // The body must stay non-empty and present, as in CrashTestFrame, so each instantiation has
    // its own address to put in a trace.
    asm volatile("");
}
// These values have 1 to 10 decimal digits, so N's text in the demangled name grows by one
// character per entry. Ten shifts over the 10-character repeating unit put the cut on each of its
// positions once.
constexpr long long kCrashTestLengths[] = {1,      10,      100,      1000,      10000,
                                           100000, 1000000, 10000000, 100000000, 1000000000};
template <std::size_t... I>
constexpr auto CrashTestLongFrames(std::index_sequence<I...>)
{
    // The pack expansion over indices 0..9 instantiates one CrashTestLongFrame per length and
    // collects their addresses in index order.
    return std::array<void (*)(), sizeof...(I)>{
        &CrashTestLongFrame<kCrashTestLengths[I], TCrashTestRefs>...};
}

namespace
{
// There are two hex digits per byte of a pointer, for example 16 on a 64-bit build, which is the
// width the report uses for registers and dump addresses.
constexpr int kDigits = static_cast<int>(sizeof(void*) * 2);

// The output is zero-padded lowercase hex, with the width taken from the "*" argument; on a 64-bit
// build Hex(0x2B) gives "000000000000002b". The 32-byte buffer holds the full 16 digits plus the
// terminating NUL.
std::string Hex(std::uint64_t nValue, int nDigits = kDigits)
{
    char szText[32];
    std::snprintf(szText, sizeof szText, "%0*" PRIx64, nDigits, nValue);
    return szText;
}

// The text is split after each "\r\n", and each line keeps its terminator, so line sizes in the
// tests include those two bytes. A trailing piece with no terminator is kept as it is, so "a\r\nb"
// gives {"a\r\n", "b"}, and empty text gives no lines.
std::vector<std::string> Lines(const std::string& strText)
{
    std::vector<std::string> lines;
    std::size_t nStart = 0;
    for (std::size_t nEnd; (nEnd = strText.find("\r\n", nStart)) != std::string::npos;
         nStart = nEnd + 2)
        lines.push_back(strText.substr(nStart, nEnd + 2 - nStart));
    if (nStart < strText.size())
        lines.push_back(strText.substr(nStart));
    return lines;
}

std::uintptr_t Address(const void* p)
{
    return reinterpret_cast<std::uintptr_t>(p);
}

// A code address inside a function, as a return address would be.
template <typename TFunction>
std::uintptr_t InsideOf(TFunction* pfn)
{
    // One byte past the entry still lies within the function, so symbol lookup resolves it to that
    // function, as it would for a return address.
    return reinterpret_cast<std::uintptr_t>(pfn) + 1;
}

// A missing library or function is a stack_error whose text names it.
TEST(DynamicLibrary, ResolvesOrNamesWhatIsMissing)
{
    // Loading libc by its soname and calling the resolved strlen checks that the returned pointer
    // has the requested signature: strlen("four") must give 4.
    const dbg::dynamic_library c("libc.so.6");
    EXPECT_EQ(c.function<std::size_t (*)(const char*)>("strlen")("four"), 4u);

    // The lambda returns the stack_error text, or "no error" when nothing is thrown; any other
    // exception type escapes and fails the test.
    const auto message = [](const auto& attempt) -> std::string
    {
        try
        {
            attempt();
        }
        catch (const dbg::stack_error& error)
        {
            return error.what();
        }
        return "no error";
    };
    // The failure is thrown from the constructor, so the object never exists.
    EXPECT_EQ(message([] { dbg::dynamic_library missing("libkite-missing.so.1"); }),
              "Failed to load dll libkite-missing.so.1");
    // Here function is called without a template argument; a missing symbol throws, and the
    // message names both the symbol and the library it was looked up in.
    EXPECT_EQ(message([&c] { c.function("kite_missing_function"); }),
              "failed to load function kite_missing_function from library libc.so.6");
}

TEST(ExceptionName, NamesTheTableAndNothingElse)
{
    // Each name carries its own article, and the message line uses it verbatim. A code outside the
    // table, including 0, gets the unknown name.
    const std::pair<std::uint32_t, const char*> cases[] = {
        {0xC0000005, "an Access Violation"},
        {0xC00000FD, "a Stack Overflow"},
        {0xC000008C, "a Array Bounds Exceeded"},
        {0xE06D7363, "a Microsoft C++ Exception"},
        {0x40010005, "a Control-C"},
        {0x12345678, "an Unknown exception type"},
        {0, "an Unknown exception type"},
    };
    for (const auto& [nCode, pszName] : cases)
    {
        // SCOPED_TRACE tags any failure with the code under test.
        SCOPED_TRACE(nCode);
        EXPECT_STREQ(dbg::exception_name(nCode), pszName);
    }
}

TEST(ExceptionCodeOfSignal, MapsSignalsAndTheirCauses)
{
    // nInStack lies between the bounds, so rows that use it as the stack pointer test only the
    // signal and code mapping, not the overflow detection.
    const dbg::SStackBounds stack{0x7f0000100000, 0x7f0000900000};
    const std::uintptr_t nInStack = 0x7f0000800000;
    const struct
    {
        int nSignal;
        int nCode;
        std::uintptr_t nAddress;
        std::uintptr_t nStackPointer;
        std::uint32_t nExpected;
    } cases[] = {
        {SIGSEGV, SEGV_MAPERR, 0x10, nInStack, 0xC0000005},
        {SIGSEGV, SEGV_ACCERR, 0x7f0000800000, nInStack, 0xC0000005},
        // Running into the guard page below the stack, or the stack pointer leaving it.
        {SIGSEGV, SEGV_ACCERR, stack.nLow - 8, stack.nLow + 64, 0xC00000FD},
        {SIGSEGV, SEGV_MAPERR, stack.nLow - 5000, stack.nLow - 4000, 0xC00000FD},
        {SIGBUS, BUS_ADRALN, 0x1001, nInStack, 0x80000002},
        {SIGBUS, BUS_ADRERR, 0x1000, nInStack, 0xC0000006},
        {SIGBUS, BUS_OBJERR, 0x1000, nInStack, 0xC0000006},
        {SIGILL, ILL_ILLOPN, 0x1000, nInStack, 0xC000001D},
        {SIGILL, ILL_PRVOPC, 0x1000, nInStack, 0xC0000096},
        {SIGTRAP, TRAP_BRKPT, 0x1000, nInStack, 0x80000003},
        {SIGFPE, FPE_INTDIV, 0x1000, nInStack, 0xC0000094},
        {SIGFPE, FPE_INTOVF, 0x1000, nInStack, 0xC0000095},
        {SIGFPE, FPE_FLTDIV, 0x1000, nInStack, 0xC000008E},
        {SIGFPE, FPE_FLTOVF, 0x1000, nInStack, 0xC0000091},
        {SIGFPE, FPE_FLTUND, 0x1000, nInStack, 0xC0000093},
        {SIGFPE, FPE_FLTRES, 0x1000, nInStack, 0xC000008F},
        {SIGFPE, FPE_FLTINV, 0x1000, nInStack, 0xC0000090},
        {SIGFPE, FPE_FLTSUB, 0x1000, nInStack, 0xC000008C},
    };
    // SCOPED_TRACE labels each row as signal/code, so a failure names the row.
    for (const auto& row : cases)
    {
        SCOPED_TRACE(testing::Message() << row.nSignal << "/" << row.nCode);
        EXPECT_EQ(dbg::ExceptionCodeOfSignal(row.nSignal, row.nCode, row.nAddress,
                                             row.nStackPointer, stack),
                  row.nExpected);
    }
    // Without known stack bounds a fault is an access violation.
    EXPECT_EQ(dbg::ExceptionCodeOfSignal(SIGSEGV, SEGV_MAPERR, 8, 16, {}), 0xC0000005u);
}

// A stack of known bytes at a 16-byte aligned address.
struct alignas(16) SFakeStack
{
    // 16 KB leaves room for the 12,288-byte limit to be reached before the base.
    unsigned char bytes[16384];
};

// The dump runs from the stack pointer up to the stack base or 12,288 bytes, whole words only.
TEST(DumpStack, EndsAtTheBaseOrTheLimitInWholeWords)
{
    // The buffer is heap-allocated, and explicit bounds are passed, so CaptureStack reads only
    // bytes this test controls.
    auto pStack = std::make_unique<SFakeStack>();
    const std::uintptr_t nPointer = Address(pStack->bytes);
    // A word is 4 bytes, and partial words are dropped. 20 bytes give 5 words, 18 give 4, 3 give
    // none, and 16,384 are capped at 12,288 bytes, which is 3,072 words.
    const std::pair<std::size_t, std::size_t> cases[] = {
        // bytes from the pointer to the base, words dumped
        {20, 5},
        {18, 4},
        {3, 0},
        {0, 0},
        {16384, 3072}};
    for (const auto& [nToBase, nWords] : cases)
    {
        SCOPED_TRACE(nToBase);
        auto pSnapshot = std::make_unique<dbg::SStackSnapshot>();
        // The low bound sits 4,096 bytes below the pointer, so the high bound, pointer plus
        // nToBase, alone decides where the dump ends.
        dbg::CaptureStack(*pSnapshot, nPointer, {nPointer - 4096, nPointer + nToBase});
        EXPECT_FALSE(pSnapshot->bFaulted);
        std::string strDump;
        dbg::dump_stack(strDump, *pSnapshot);
        const std::vector<std::string> lines = Lines(strDump);
        // There are four words per line, rounded up, plus the closing blank line. For example, 5
        // words give (5+3)/4 = 2 lines plus 1, which is 3.
        ASSERT_EQ(lines.size(), (nWords + 3) / 4 + 1);
        EXPECT_EQ(lines.back(), "\r\n");
        if (nWords > 0)
        {
            // The last data line starts 16 bytes per full line above the pointer. With 5 words,
            // (5-1)/4 = 1, so that line starts at pointer+16.
            EXPECT_EQ(lines[lines.size() - 2].substr(0, 2 + kDigits),
                      "0x" + Hex(nPointer + (nWords - 1) / 4 * 16));
        }
    }
}

// Near the stack base the last line is padded with nine spaces per missing word, so that its
// characters line up with the full lines above.
TEST(DumpStack, PadsTheLastLineAndShowsBytesLowFirst)
{
    auto pStack = std::make_unique<SFakeStack>();
    // Bytes 17 to 20 are 0x01, 0x02, 0x7f and a space. Only 20 bytes are copied, so the literal's
    // NUL is left out.
    const unsigned char bytes[] = "abcdefghijklmnop\x01\x02\x7f ";
    std::memcpy(pStack->bytes, bytes, 20);
    const std::uintptr_t nPointer = Address(pStack->bytes);
    auto pSnapshot = std::make_unique<dbg::SStackSnapshot>();
    dbg::CaptureStack(*pSnapshot, nPointer, {nPointer, nPointer + 20});
    std::string strDump;
    dbg::dump_stack(strDump, *pSnapshot);
    // Each word prints as a 32-bit value, so "abcd" (61 62 63 64) shows as 64636261, while the
    // text column keeps memory order. The unprintable 0x01, 0x02 and 0x7f become dots and the
    // space is kept. The second line has 1 word, so 3 missing words × 9 = 27 spaces.
    EXPECT_EQ(strDump, "0x" + Hex(nPointer) +
                           ": 64636261 68676665 6c6b6a69 706f6e6d abcdefghijklmnop\r\n"
                           "0x" +
                           Hex(nPointer + 16) + ": 207f0201 " + std::string(27, ' ') +
                           "... \r\n\r\n");
}

// Memory that cannot be read ends the dump with the notice, without a fault.
TEST(DumpStack, UnreadableMemoryStopsTheDump)
{
    const std::size_t nPage = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    // Two fresh anonymous pages, zero-filled, are mapped, and the second is made unreadable. The
    // pointer sits 8 bytes before it, so exactly two words can be read before the fault.
    void* pPages =
        mmap(nullptr, 2 * nPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(pPages, MAP_FAILED);
    ASSERT_EQ(mprotect(static_cast<char*>(pPages) + nPage, nPage, PROT_NONE), 0);
    const std::uintptr_t nPointer = Address(pPages) + nPage - 8;

    // The loop runs once with no bounds, where there is no base to stop at, and once with a base
    // 4,096 bytes past the pointer, inside the locked page. Either way the read hits the protected
    // page first.
    for (const dbg::SStackBounds& bounds :
         {dbg::SStackBounds{}, dbg::SStackBounds{Address(pPages), nPointer + 4096}})
    {
        auto pSnapshot = std::make_unique<dbg::SStackSnapshot>();
        dbg::CaptureStack(*pSnapshot, nPointer, bounds);
        EXPECT_TRUE(pSnapshot->bFaulted);
        std::string strDump;
        dbg::dump_stack(strDump, *pSnapshot);
        // Two zero words leave two missing words, so 18 spaces of padding, then 8 dots for the 8
        // zero bytes. The notice replaces the blank line that would otherwise end the dump.
        EXPECT_EQ(strDump, "0x" + Hex(nPointer) + ": 00000000 00000000 " + std::string(18, ' ') +
                               "........\r\n" + "Exception encountered during stack dump.\r\n");
    }
    // A stack pointer pointing nowhere readable at all.
    auto pSnapshot = std::make_unique<dbg::SStackSnapshot>();
    // This pointer is the first byte of the protected page, so the very first read faults and the
    // dump holds only the notice.
    dbg::CaptureStack(*pSnapshot, nPointer + 8, {});
    std::string strDump;
    dbg::dump_stack(strDump, *pSnapshot);
    EXPECT_EQ(strDump, "Exception encountered during stack dump.\r\n");
    munmap(pPages, 2 * nPage);
}

TEST(WalkStack, SkipsTheFaultingFrameAndNamesTheRest)
{
    // Slot 0 holds the faulting frame, which walk_stack drops, so the report's first frame is slot
    // 1. Address 0x10 resolves to no symbol.
    dbg::SFrameTrace trace;
    trace.nAddresses[0] = InsideOf(&CrashTestFrame<int>); // the faulting frame
    trace.nAddresses[1] = InsideOf(&CrashTestFrame<int>);
    trace.nAddresses[2] = 0x10; // nothing there
    trace.nCount = 3;
    std::vector<dbg::SFrame> frames;
    dbg::walk_stack(trace, frames);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].nAddress, trace.nAddresses[1]);
    EXPECT_EQ(frames[0].strName, "void CrashTestFrame<int>(int&)");
    EXPECT_EQ(frames[1].strName, "[unknown function]");

    // With only the faulting frame in the trace, no frames are left to report.
    trace.nCount = 1;
    frames.clear();
    dbg::walk_stack(trace, frames);
    EXPECT_TRUE(frames.empty());
}

// The fixture builds an exception whose registers all hold distinct values, with a 24-byte
// captured stack and a two-entry trace, so each value's place in the formatted report can be
// checked.
class ReportTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_pPackage = std::make_unique<CProductPackage>();
        // The global points at this fixture's package only while a test runs; TearDown clears it
        // before the unique_ptr frees the package.
        g_pPackage = m_pPackage.get();

        m_pInfo = std::make_unique<dbg::SExceptionInfo>();
        m_pInfo->nCode = 0xC0000005;
        dbg::SContext& context = m_pInfo->context;
        context.nDi = 0x11;
        context.nSi = 0x22;
        context.nAx = 0x33;
        context.nBx = 0x44;
        context.nCx = 0x55;
        context.nDx = 0x66;
        // This IP, together with segment 0x33, is the faulting address in the message line, which
        // shows it as "0033:" followed by the full-width IP.
        context.nIp = 0x1234ABCD;
        context.nBp = 0x77;
        context.nSegCs = 0x33;
        context.nFlags = 0x246;
        context.nSp = Address(m_stack);
        context.nSegSs = 0x2B;
        // 24 bytes from the base give 6 words, so the dump stays two lines long.
        dbg::CaptureStack(m_pInfo->stack, Address(m_stack),
                          {Address(m_stack), Address(m_stack) + 24});
        // Frame 0 equals the IP and is dropped as the faulting frame, which leaves
        // CrashTestFrame<int> as the report's only frame.
        m_pInfo->frames.nAddresses[0] = context.nIp;
        m_pInfo->frames.nAddresses[1] = InsideOf(&CrashTestFrame<int>);
        m_pInfo->frames.nCount = 2;
    }
    void TearDown() override { g_pPackage = nullptr; }

    std::unique_ptr<CProductPackage> m_pPackage;
    std::unique_ptr<dbg::SExceptionInfo> m_pInfo;
    // The 16-character literal fills the first 17 bytes, including its NUL, and the remaining
    // bytes are zero.
    alignas(16) unsigned char m_stack[24] = "stack words here";
};

// The four sections follow each other with no root element; the message line names product,
// exception, code, an empty module and the faulting address; registers are full width in
// their fixed order.
TEST_F(ReportTest, HasFourSectionsInTheirLayout)
{
    const std::string strReport = dbg::format_report(*m_pInfo);
    // The two spaces after "module" are where an empty module name falls.
    const std::string strMessage = "<message>\r\nKITE Manager caused an Access Violation "
                                   "(0xc0000005) in module  at 0033:" +
                                   Hex(0x1234ABCD) + ".</message>\r\n<system>\r\n<time>";
    EXPECT_EQ(strReport.substr(0, strMessage.size()), strMessage);

    const char* sections[] = {"<message>\r\n", "</message>\r\n<system>\r\n",
                              "</system>\r\n<stack>\r\n<dump>\r\n<![CDATA[\r\n",
                              "]]>\r\n</dump>\r\n<frames>\r\n",
                              "</frames>\r\n</stack>\r\n<registers>\r\n"};
    // Each search starts where the previous section ended, so the order is enforced. Afterwards
    // nPosition is just past "<registers>\r\n".
    std::size_t nPosition = 0;
    for (const char* pszSection : sections)
    {
        SCOPED_TRACE(pszSection);
        const std::size_t nFound = strReport.find(pszSection, nPosition);
        ASSERT_NE(nFound, std::string::npos);
        nPosition = nFound + std::strlen(pszSection);
    }
    std::string strRegisters;
    // The twelve registers use these names and appear in this fixed order. Each value is lowercase
    // hex at full pointer width.
    for (const auto& [pszName, nValue] :
         std::initializer_list<std::pair<const char*, std::uint64_t>>{{"EDI", 0x11},
                                                                      {"ESI", 0x22},
                                                                      {"EAX", 0x33},
                                                                      {"EBX", 0x44},
                                                                      {"ECX", 0x55},
                                                                      {"EDX", 0x66},
                                                                      {"EIP", 0x1234ABCD},
                                                                      {"EBP", 0x77},
                                                                      {"SegCs", 0x33},
                                                                      {"EFlags", 0x246},
                                                                      {"ESP", Address(m_stack)},
                                                                      {"SegSs", 0x2B}})
        strRegisters += std::string("<") + pszName + " value=\"0x" + Hex(nValue) + "\"/>\r\n";
    // Comparing the whole remainder proves that nothing follows the closing registers tag.
    EXPECT_EQ(strReport.substr(nPosition), strRegisters + "</registers>\r\n");
    EXPECT_EQ(strReport.find("<?xml"), std::string::npos);
    EXPECT_EQ(strReport.find("<system>\r\n<time>"), strReport.find("<system>"));
}

TEST_F(ReportTest, FrameNamesAreEscaped)
{
    const std::string strReport = dbg::format_report(*m_pInfo);
    char szAddress[32];
    // Frame addresses use uppercase hex (PRIXPTR), unlike the lowercase register values built with
    // Hex.
    std::snprintf(szAddress, sizeof szAddress, "%0*" PRIXPTR, kDigits,
                  m_pInfo->frames.nAddresses[1]);
    // Escaping "<", ">" and "&" gives the expected name; the line must also be the last one before
    // the frames close.
    EXPECT_NE(strReport.find(std::string("<frames>\r\n<frame addr=\"0x") + szAddress +
                             "\" func=\"void CrashTestFrame&lt;int&gt;(int&amp;)\"/>\r\n"
                             "</frames>"),
              std::string::npos)
        << strReport;
}

TEST_F(ReportTest, UnknownCodeIsNamedSo)
{
    m_pInfo->nCode = 0x12345678;
    // The code appears as lowercase hex after the unknown name.
    EXPECT_NE(dbg::format_report(*m_pInfo).find(
                  "caused an Unknown exception type (0x12345678) in module  at"),
              std::string::npos);
}

// Every line fits its buffer: 128 bytes in the system section, 1,024 elsewhere. A frame name
// too long for its line is cut, never inside an entity, and the line keeps its end.
TEST_F(ReportTest, LinesStayWithinTheirBuffers)
{
    // The ten long frames go after the fixture's two, which makes the trace 12 entries long; slot
    // 0 is still the one dropped.
    const auto longFrames = CrashTestLongFrames(std::make_index_sequence<10>{});
    for (std::size_t i = 0; i < longFrames.size(); ++i)
        m_pInfo->frames.nAddresses[2 + i] = InsideOf(longFrames[i]);
    m_pInfo->frames.nCount = 2 + longFrames.size();
    const std::string strReport = dbg::format_report(*m_pInfo);
    const std::size_t nSystem = strReport.find("<system>");
    const std::size_t nSystemEnd = strReport.find("</system>");
    std::size_t nLongFrames = 0;
    std::size_t nOffset = 0;
    for (const std::string& strLine : Lines(strReport))
    {
        // nOffset is the start of the current line, so the "<system>" line itself falls under the
        // 1,023 limit and only lines inside the section use 127.
        const bool bInSystem = nOffset > nSystem && nOffset < nSystemEnd;
        nOffset += strLine.size();
        // A buffer of 128 or 1,024 bytes with a terminating NUL leaves 127 or 1,023 characters,
        // "\r\n" included.
        EXPECT_LE(strLine.size(), bInSystem ? 127u : 1023u) << strLine;
        if (strLine.find("CrashTestLongFrame") == std::string::npos)
            continue;
        ++nLongFrames;
        // Cut at the buffer, or just before an entity that would not fit whole.
        EXPECT_GE(strLine.size(), 1023u - 4);
        // The closing quote, "/>" and the line end survive the cut.
        EXPECT_EQ(strLine.substr(strLine.size() - 5), "\"/>\r\n");
        EXPECT_NE(strLine.find("std::tuple&lt;int&amp;, int&amp;"), std::string::npos);
        // Every "&" must start a complete entity; a split one would show up as, for example, "&am"
        // followed by the quote. Six characters are enough to hold "&amp;", and rfind(x, 0) == 0
        // is a starts-with test.
        for (std::size_t nAmpersand = strLine.find('&'); nAmpersand != std::string::npos;
             nAmpersand = strLine.find('&', nAmpersand + 1))
        {
            const std::string strEntity = strLine.substr(nAmpersand, 6);
            EXPECT_TRUE(strEntity.rfind("&lt;", 0) == 0 || strEntity.rfind("&gt;", 0) == 0 ||
                        strEntity.rfind("&amp;", 0) == 0)
                << strLine.substr(nAmpersand);
        }
    }
    EXPECT_EQ(nLongFrames, 10u);
}

// The report reaches the log whole: one text per line, in order, each within the log's line.
TEST_F(ReportTest, ReportIsPostedLineByLine)
{
    // The text given for what was said contains a quote, "<", "&" and ">", so the report's
    // escaping of all four is exercised.
    m_pInfo->nCode = dbg::EXC_CPP_EXCEPTION;
    std::strcpy(m_pInfo->szType, "std::runtime_error");
    std::strcpy(m_pInfo->szWhat, "reply \"<&>\" refused");
    CZEBMessageQueue center;
    EXPECT_EQ(dbg::report_exception(&center, *m_pInfo), 1);
    std::string strJoined;
    std::size_t nTexts = 0;
    // The loop drains the queue until Get returns null.
    while (std::unique_ptr<CMessage> pMessage = center.Get(false))
    {
        EXPECT_EQ(pMessage->GetCode(), ECM_LOG);
        std::string strText;
        pMessage->GetString(strText);
        EXPECT_FALSE(pMessage->HasOverrun());
        // The posted texts carry no line ends, so the test rejoins them with "\r\n" to rebuild the
        // report.
        EXPECT_EQ(strText.find_first_of("\r\n"), std::string::npos) << strText;
        EXPECT_LT(strText.size(), 1024u);
        strJoined += strText + "\r\n";
        ++nTexts;
    }
    EXPECT_GT(nTexts, 30u);
    const std::string strReport = dbg::format_report(*m_pInfo);
    // The two reports were made at different moments: compare them without their time and
    // the machine's free memory, which move in between.
    const auto withoutMoments = [](std::string strText)
    {
        for (const char* pszElement : {"time", "memory"})
        {
            const std::size_t nStart = strText.find(std::string("<") + pszElement + ">");
            const std::size_t nEnd = strText.find(std::string("</") + pszElement + ">");
            if (nStart != std::string::npos && nEnd != std::string::npos)
                strText.erase(nStart, nEnd - nStart);
        }
        return strText;
    };
    EXPECT_EQ(withoutMoments(strJoined), withoutMoments(strReport));
    // An exception's report names its type and what it said.
    EXPECT_NE(strReport.find("in module  at 0033:"), std::string::npos);
    EXPECT_NE(strReport.find("\r\n<exception type=\"std::runtime_error\">reply &quot;&lt;&amp;&gt;"
                             "&quot; refused</exception></message>\r\n"),
              std::string::npos)
        << strReport.substr(0, 400);

    // A null queue still gives the same return value.
    EXPECT_EQ(dbg::report_exception(nullptr, *m_pInfo), 1);
}

// A copy of this program started by SystemInfo.LongProgramPathIsCut prints the system section
// and ends before any test runs.
const bool g_bSystemInfoChild = []
{
    // This initializer runs during static initialization, before main and before any test. Only
    // the child started below sets the variable; it prints the system section between "@@"
    // markers, which the parent searches for.
    if (!std::getenv("KITE_CRASH_PRINT_SYSTEM_INFO"))
        return false;
    std::string strText;
    dbg::system_info(strText);
    std::printf("@@%s@@\n", strText.c_str());
    std::fflush(stdout);
    // _Exit ends the process at once, without flushing stdio, hence the fflush first.
    std::_Exit(0);
}();

TEST(SystemInfo, LongProgramPathIsCut)
{
    namespace fs = std::filesystem;
    char szTemplate[] = "/tmp/kite-crash-XXXXXX";
    ASSERT_NE(mkdtemp(szTemplate), nullptr);
    const fs::path root(szTemplate);
    // A folder name of 150 characters makes the program path longer than a 127-character
    // modulename line can hold.
    const fs::path folder = root / std::string(150, 'p');
    fs::create_directories(folder);
    const fs::path program = folder / "crash_tests";
    std::error_code error;
    // If the hard link fails, the file that /proc/self/exe points to is copied instead; either way
    // the child runs this same test program from the long path.
    fs::create_hard_link("/proc/self/exe", program, error);
    if (error)
        fs::copy_file(fs::read_symlink("/proc/self/exe"), program, error);
    ASSERT_FALSE(error) << error.message();

    const std::string strCommand = "KITE_CRASH_PRINT_SYSTEM_INFO=1 '" + program.string() + "'";
    std::string strOutput;
    // Output is read until end of file. If popen fails, the output stays empty and the marker
    // check below fails.
    if (FILE* pPipe = popen(strCommand.c_str(), "r"))
    {
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pPipe)) > 0;)
            strOutput.append(buffer, n);
        pclose(pPipe);
    }
    // The folder is removed before any assertion can return early.
    fs::remove_all(root);

    const std::size_t nStart = strOutput.find("@@");
    const std::size_t nEnd = strOutput.rfind("@@");
    // Fewer than two markers makes both searches give the same position, so this check also
    // catches a missing child output.
    ASSERT_NE(nStart, nEnd) << strOutput;
    const std::string strSystem = strOutput.substr(nStart + 2, nEnd - nStart - 2);
    bool bSawPath = false;
    // Each line must keep its "\r\n" and fit in 127 characters.
    for (const std::string& strLine : Lines(strSystem))
    {
        EXPECT_LE(strLine.size(), 127u) << strLine;
        EXPECT_EQ(strLine.substr(strLine.size() - 2), "\r\n");
        if (strLine.rfind("<modulename>", 0) != 0)
            continue;
        bSawPath = true;
        // The modulename line is cut to exactly 127 characters. With 12 for "<modulename>" and 15
        // for "</modulename>\r\n", that leaves a 100-character value, which must be the start of
        // the real path.
        EXPECT_EQ(strLine.size(), 127u);
        EXPECT_EQ(strLine.substr(strLine.size() - 15), "</modulename>\r\n");
        const std::string strValue = strLine.substr(12, strLine.size() - 12 - 15);
        EXPECT_EQ(program.string().rfind(strValue, 0), 0u) << strValue;
    }
    EXPECT_TRUE(bSawPath);
    // The processor and memory elements must also be present in the child's system section.
    EXPECT_NE(strSystem.find("<processor>\r\n<count>"), std::string::npos);
    EXPECT_NE(strSystem.find("</memory>\r\n"), std::string::npos);
}

} // namespace
