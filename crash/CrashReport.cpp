/*
 * Turns a captured SExceptionInfo into a text crash report and delivers it. format_report builds
 * four XML-like sections in order: the message (product, exception name and code, faulting
 * address, and for C++ exceptions the type and what()), the system (time, program path, user,
 * processors, memory from sysinfo and /proc), the stack (a hex dump of the copied stack, then
 * frames named with dladdr and demangled) and the registers. Each line ends in CRLF and is cut to
 * a fixed buffer size. report_exception writes the text to standard error, then posts it to the
 * queue one line per ECM_LOG message.
 */
#include "crash/CrashReport.h"

#include "framework/Format.h"
#include "framework/Package.h"
#include "messaging/MessageCodes.h"
#include "messaging/ZEBMessageQueue.h"

#include <cinttypes>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <cxxabi.h>
#include <dlfcn.h>
#include <fstream>
#include <memory>
#include <mutex>
#include <pwd.h>
#include <string_view>
#include <sys/resource.h>
#include <sys/sysinfo.h>
#include <unistd.h>

namespace dbg
{
namespace
{
// Line buffers of the report's sections.
constexpr std::size_t kMessageLine = 1024;
// Each limit covers one line of its section including its terminating NUL; AppendFormatted and
// AppendCut never emit more than the limit minus one byte per call.
constexpr std::size_t kSystemLine = 128;
constexpr std::size_t kFrameLine = 1024;
constexpr std::size_t kRegisterLine = 1024;
constexpr std::size_t kTimeBuffer = 32;

// Hexadecimal digits of an address or register of this build.
constexpr int kAddressDigits = static_cast<int>(sizeof(void*) * 2);

constexpr std::uint64_t kMegabyte = 1024 * 1024;

constexpr const char* kUnknown = "Unknown";
constexpr const char* kUnknownFunction = "[unknown function]";

struct SExceptionName
{
    std::uint32_t nCode;
    const char* pszName;
};

// exception_name searches this table linearly; a code that is not listed gets a generic text.
constexpr SExceptionName kExceptionNames[] = {
    {EXC_CONTROL_C, "a Control-C"},
    {EXC_CONTROL_BREAK, "a Control-Break"},
    {EXC_DATATYPE_MISALIGNMENT, "a Datatype Misalignment"},
    {EXC_BREAKPOINT, "a Breakpoint"},
    {EXC_ACCESS_VIOLATION, "an Access Violation"},
    {EXC_IN_PAGE_ERROR, "an In Page Error"},
    {EXC_NO_MEMORY, "a No Memory"},
    {EXC_ILLEGAL_INSTRUCTION, "an Illegal Instruction"},
    {EXC_NONCONTINUABLE, "a Noncontinuable Exception"},
    {EXC_INVALID_DISPOSITION, "an Invalid Disposition"},
    {EXC_ARRAY_BOUNDS_EXCEEDED, "a Array Bounds Exceeded"},
    {EXC_FLT_DENORMAL_OPERAND, "a Float Denormal Operand"},
    {EXC_FLT_DIVIDE_BY_ZERO, "a Float Divide by Zero"},
    {EXC_FLT_INEXACT_RESULT, "a Float Inexact Result"},
    {EXC_FLT_INVALID_OPERATION, "a Float Invalid Operation"},
    {EXC_FLT_OVERFLOW, "a Float Overflow"},
    {EXC_FLT_STACK_CHECK, "a Float Stack Check"},
    {EXC_FLT_UNDERFLOW, "a Float Underflow"},
    {EXC_INT_DIVIDE_BY_ZERO, "an Integer Divide by Zero"},
    {EXC_INT_OVERFLOW, "an Integer Overflow"},
    {EXC_PRIVILEGED_INSTRUCTION, "a Privileged Instruction"},
    {EXC_STACK_OVERFLOW, "a Stack Overflow"},
    {EXC_DLL_INIT_FAILED, "a DLL Initialization Failed"},
    {EXC_CPP_EXCEPTION, "a Microsoft C++ Exception"},
};

// printf into a buffer of nBufferSize bytes (the line is cut there), appended to strText.
__attribute__((format(printf, 3, 4))) void
AppendFormatted(std::string& strText, std::size_t nBufferSize, const char* pszFormat, ...)
{
    // A fresh buffer per call. vsnprintf returns the length the whole text would need, so it is
    // capped at nBufferSize - 1: a 200-byte line in a 128-byte buffer appends 127 bytes. A
    // negative (failed) or zero result appends nothing.
    std::unique_ptr<char[]> pBuffer(new char[nBufferSize]);
    va_list args;
    va_start(args, pszFormat);
    const int nLength = std::vsnprintf(pBuffer.get(), nBufferSize, pszFormat, args);
    va_end(args);
    if (nLength > 0)
        strText.append(pBuffer.get(), std::min<std::size_t>(nLength, nBufferSize - 1));
}

// The longest prefix of strValue of at most nRoom bytes that ends neither inside a UTF-8
// character nor, for escaped text, inside an entity.
std::string_view CutToFit(std::string_view strValue, std::size_t nRoom, bool bEscaped)
{
    if (strValue.size() <= nRoom)
        return strValue;
    // strValue[nCut] is the first byte that is dropped; if it is a UTF-8 continuation byte
    // (10xxxxxx), stepping back to the lead byte drops the whole character. Example: "aé" (61 C3
    // A9) with nRoom 2 finds A9, steps back to 1 and keeps "a".
    std::size_t nCut = nRoom;
    while (nCut > 0 && (static_cast<unsigned char>(strValue[nCut]) & 0xC0) == 0x80)
        --nCut;
    if (bEscaped)
    {
        // The last '&' before the cut whose ';' lies at or past the cut would leave half an
        // entity, so the cut moves in front of it. Example: "a&amp;b" with nRoom 4 finds '&' at 1
        // and ';' at 5, and keeps "a". When nCut is 0, the check nAmpersand < nCut fails and
        // nothing changes.
        const std::size_t nAmpersand = strValue.rfind('&', nCut == 0 ? 0 : nCut - 1);
        if (nAmpersand != std::string_view::npos && nAmpersand < nCut &&
            strValue.find(';', nAmpersand) >= nCut)
            nCut = nAmpersand;
    }
    return strValue.substr(0, nCut);
}

// prefix value suffix, the value cut so that the line fits a buffer of nBufferSize bytes
// together with its terminating NUL.
void AppendCut(std::string& strText, std::size_t nBufferSize, std::string_view strPrefix,
               std::string_view strValue, std::string_view strSuffix, bool bEscaped = false)
{
    const std::size_t nFixed = strPrefix.size() + strSuffix.size();
    // The prefix and suffix are always appended whole; only the value shrinks, to nothing if they
    // alone fill the buffer. Example: a 128-byte buffer with "<time>" (6) and "</time>\r\n" (9)
    // leaves 112 bytes for the value.
    const std::size_t nRoom = nBufferSize - 1 > nFixed ? nBufferSize - 1 - nFixed : 0;
    strText.append(strPrefix);
    strText.append(CutToFit(strValue, nRoom, bEscaped));
    strText.append(strSuffix);
}

std::string ProgramPath()
{
    // readlink does not add a NUL and truncates silently, so a result equal to the buffer size may
    // be cut: the buffer is doubled and the call repeated. Only a shorter result is complete. A
    // failure or an empty result gives "Unknown".
    std::string strPath(PATH_MAX, '\0');
    for (;;)
    {
        const ssize_t nLength = readlink("/proc/self/exe", strPath.data(), strPath.size());
        if (nLength <= 0)
            return kUnknown;
        if (static_cast<std::size_t>(nLength) < strPath.size())
        {
            strPath.resize(static_cast<std::size_t>(nLength));
            return strPath;
        }
        strPath.resize(strPath.size() * 2);
    }
}

std::string UserName()
{
    // sysconf returns -1 when it has no suggested size, hence the 4096 fallback. A failed lookup
    // (a buffer that is too small included), a missing entry or an empty name all give "Unknown".
    long nSize = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::string strBuffer(nSize > 0 ? static_cast<std::size_t>(nSize) : 4096, '\0');
    passwd entry{};
    passwd* pEntry = nullptr;
    if (getpwuid_r(getuid(), &entry, strBuffer.data(), strBuffer.size(), &pEntry) != 0 || !pEntry ||
        !pEntry->pw_name || !*pEntry->pw_name)
        return kUnknown;
    return pEntry->pw_name;
}

// The processor type number, as the report's readers know them.
int ProcessorType()
{
#if defined(__x86_64__)
    return 8664;
#elif defined(__i386__)
    return 586;
#else
    // Architectures other than the two listed report 0.
    return 0;
#endif
}

// Megabytes rounded up.
int Megabytes(std::uint64_t nBytes)
{
    // Rounds up: 1 byte gives 1, 1048577 bytes give 2. Results above INT_MAX are clamped so the %d
    // fields stay valid.
    const std::uint64_t nMegabytes = (nBytes + kMegabyte - 1) / kMegabyte;
    return nMegabytes > INT_MAX ? INT_MAX : static_cast<int>(nMegabytes);
}

struct SMemory
{
    std::uint64_t nPhysical = 0;
    std::uint64_t nPhysicalFree = 0;
    std::uint64_t nSwap = 0;
    std::uint64_t nSwapFree = 0;
    std::uint64_t nVirtual = 0;
    std::uint64_t nVirtualFree = 0;
};

// A "Name:   123 kB" value of a /proc file, in bytes; false when the file lacks it.
bool ReadProcValue(const char* pszFile, std::string_view strName, std::uint64_t& nBytes)
{
    std::ifstream file(pszFile);
    std::string strLine;
    while (std::getline(file, strLine))
    {
        // The name must fill the start of the line and be followed directly by ':', so "MemTotal"
        // does not match a longer key that shares its prefix. The first match wins.
        if (strLine.size() <= strName.size() || strLine.compare(0, strName.size(), strName) != 0 ||
            strLine[strName.size()] != ':')
            continue;
        unsigned long long nValue = 0;
        if (std::sscanf(strLine.c_str() + strName.size() + 1, "%llu", &nValue) != 1)
            return false;
        // The /proc values are in kB: "VmSize:   123 kB" gives 125952 bytes. A line that matches
        // but has no number returns false and leaves nBytes unchanged.
        nBytes = nValue * 1024;
        return true;
    }
    return false;
}

// The size of this process's user address space: its address-space limit, or what the
// processor's page tables give a user process.
std::uint64_t AddressSpace()
{
    rlimit limit{};
    // A finite RLIMIT_AS is taken as is. Otherwise a fixed size is used: 2^47 bytes on x86-64,
    // 2^48 on AArch64, 3 GiB elsewhere.
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        return limit.rlim_cur;
#if defined(__x86_64__)
    return std::uint64_t{1} << 47;
#elif defined(__aarch64__)
    return std::uint64_t{1} << 48;
#else
    return std::uint64_t{3} << 30;
#endif
}

SMemory ReadMemory()
{
    SMemory memory;
    struct sysinfo info
    {
    };
    if (sysinfo(&info) == 0)
    {
        // sysinfo counts in units of mem_unit, and a zero unit is treated as 1. The sysinfo
        // figures act only as fallbacks: ReadProcValue overwrites them when /proc/meminfo has the
        // keys and leaves them untouched when it does not.
        const std::uint64_t nUnit = info.mem_unit ? info.mem_unit : 1;
        memory.nPhysical = info.totalram * nUnit;
        memory.nPhysicalFree = (info.freeram + info.bufferram) * nUnit;
        memory.nSwap = info.totalswap * nUnit;
        memory.nSwapFree = info.freeswap * nUnit;
    }
    // Available memory counts the caches the kernel can drop; prefer it where known.
    ReadProcValue("/proc/meminfo", "MemTotal", memory.nPhysical);
    ReadProcValue("/proc/meminfo", "MemAvailable", memory.nPhysicalFree);
    memory.nVirtual = AddressSpace();
    std::uint64_t nUsed = 0;
    ReadProcValue("/proc/self/status", "VmSize", nUsed);
    // If VmSize is unreadable, nUsed stays 0 and the whole address space counts as free. Use
    // beyond the limit clamps free to 0 instead of wrapping.
    memory.nVirtualFree = nUsed < memory.nVirtual ? memory.nVirtual - nUsed : 0;
    return memory;
}

void AppendMessageSection(std::string& strText, const SExceptionInfo& info)
{
    const char* pszProduct = g_pPackage ? g_pPackage->GetProductName() : kUnknown;
    strText += "<message>\r\n";
    // The module field is printed empty, the segment is masked to 16 bits and the instruction
    // pointer is zero-padded to the build's address width.
    AppendFormatted(
        strText, kMessageLine, "%s caused %s (0x%08x) in module %s at %04x:%0*" PRIx64 ".",
        pszProduct, exception_name(info.nCode), static_cast<unsigned>(info.nCode), "",
        static_cast<unsigned>(info.context.nSegCs & 0xFFFF), kAddressDigits, info.context.nIp);
    // The exception element appears only when a type name was captured, which the guard does for
    // escaping C++ exceptions. The escaped type goes whole into the prefix; only the escaped
    // what() text is cut, never inside an entity.
    if (info.szType[0])
        AppendCut(strText, kMessageLine,
                  "\r\n<exception type=\"" + XmlEscape(info.szType) + "\">",
                  XmlEscape(info.szWhat), "</exception>", true);
    strText += "</message>\r\n";
}

void AppendStackSection(std::string& strText, const SExceptionInfo& info)
{
    strText += "<stack>\r\n";
    strText += "<dump>\r\n<![CDATA[\r\n";
    dump_stack(strText, info.stack);
    strText += "]]>\r\n</dump>\r\n<frames>\r\n";
    std::vector<SFrame> frames;
    walk_stack(info.frames, frames);
    for (const SFrame& frame : frames)
    {
        char szPrefix[64];
        std::snprintf(szPrefix, sizeof szPrefix, "<frame addr=\"0x%0*" PRIXPTR "\" func=\"",
                      kAddressDigits, frame.nAddress);
        // The escaped function name is the cut part, so a long demangled template name cannot push
        // the line past kFrameLine.
        AppendCut(strText, kFrameLine, szPrefix, XmlEscape(frame.strName.c_str()), "\"/>\r\n",
                  true);
    }
    strText += "</frames>\r\n</stack>\r\n";
}

void AppendRegisterSection(std::string& strText, const SContext& context)
{
    // The register names are fixed; each value comes from the matching SContext field and is
    // printed at the build's address width.
    const struct
    {
        const char* pszName;
        std::uint64_t nValue;
    } registers[] = {
        {"EDI", context.nDi},       {"ESI", context.nSi}, {"EAX", context.nAx},
        {"EBX", context.nBx},       {"ECX", context.nCx}, {"EDX", context.nDx},
        {"EIP", context.nIp},       {"EBP", context.nBp}, {"SegCs", context.nSegCs},
        {"EFlags", context.nFlags}, {"ESP", context.nSp}, {"SegSs", context.nSegSs},
    };
    strText += "<registers>\r\n";
    for (const auto& reg : registers)
        AppendFormatted(strText, kRegisterLine, "<%s value=\"0x%0*" PRIx64 "\"/>\r\n", reg.pszName,
                        kAddressDigits, reg.nValue);
    strText += "</registers>\r\n";
}

std::string FunctionName(std::uintptr_t nAddress)
{
    Dl_info symbol{};
    // A return address may lie just past its function's last call: look up the call itself.
    if (dladdr(reinterpret_cast<void*>(nAddress - 1), &symbol) == 0 || !symbol.dli_sname)
        return kUnknownFunction;
    int nStatus = 0;
    std::unique_ptr<char, decltype(&std::free)> pDemangled(
        abi::__cxa_demangle(symbol.dli_sname, nullptr, nullptr, &nStatus), &std::free);
    return nStatus == 0 && pDemangled ? std::string(pDemangled.get())
                                      : std::string(symbol.dli_sname);
}

std::mutex& WalkLock()
{
    // walk_stack holds this for its whole walk, so concurrent reports resolve their frames one
    // after another.
    static std::mutex s_walkLock; //!< one walk at a time in the process
    return s_walkLock;
}
} // namespace

const char* exception_name(std::uint32_t nCode)
{
    for (const SExceptionName& entry : kExceptionNames)
        if (entry.nCode == nCode)
            return entry.pszName;
    return "an Unknown exception type";
}

void system_info(std::string& strText)
{
    char szTime[kTimeBuffer];
    FormatMicroseconds(szTime, sizeof szTime, LocalMicroseconds(), -1);
    AppendCut(strText, kSystemLine, "<time>", szTime, "</time>\r\n");
    AppendCut(strText, kSystemLine, "<modulename>", ProgramPath(), "</modulename>\r\n");
    AppendCut(strText, kSystemLine, "<username>", UserName(), "</username>\r\n");

    strText += "<processor>\r\n";
    AppendFormatted(strText, kSystemLine, "<count>%d</count>\r\n",
                    static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN)));
    AppendFormatted(strText, kSystemLine, "<type>%d</type>\r\n", ProcessorType());
    strText += "</processor>\r\n";

    const SMemory memory = ReadMemory();
    // The load is used memory as a percentage of physical memory. Free memory above total counts
    // as none used. Example: 8000 MB total with 2000 MB free gives 75; a zero total gives 0.
    const int nLoad = memory.nPhysical
                          ? static_cast<int>((memory.nPhysical -
                                              std::min(memory.nPhysicalFree, memory.nPhysical)) *
                                             100 / memory.nPhysical)
                          : 0;
    strText += "<memory>\r\n";
    AppendFormatted(strText, kSystemLine, "<inuse>%d%%</inuse>\r\n", nLoad);
    AppendFormatted(strText, kSystemLine, "<physical>%d</physical>\r\n",
                    Megabytes(memory.nPhysical));
    AppendFormatted(strText, kSystemLine, "<physicalfree>%d</physicalfree>\r\n",
                    Megabytes(memory.nPhysicalFree));
    AppendFormatted(strText, kSystemLine, "<pagingfile>%d</pagingfile>\r\n",
                    Megabytes(memory.nSwap));
    AppendFormatted(strText, kSystemLine, "<pagingfilefree>%d</pagingfilefree>\r\n",
                    Megabytes(memory.nSwapFree));
    AppendFormatted(strText, kSystemLine, "<totalvirtual>%d</totalvirtual>\r\n",
                    Megabytes(memory.nVirtual));
    AppendFormatted(strText, kSystemLine, "<totalvirtualfree>%d</totalvirtualfree>\r\n",
                    Megabytes(memory.nVirtualFree));
    strText += "</memory>\r\n";
}

void dump_stack(std::string& strText, const SStackSnapshot& stack)
{
    constexpr std::size_t kWordsPerLine = 4;
    // Only whole 32-bit words of the copied bytes are shown, capped at kMaxBytes, so 1 to 3
    // trailing bytes are dropped. Each line holds up to four words in hex, then their printable
    // ASCII bytes, taken from the low bits of each word upward.
    const std::size_t nWords = std::min(stack.nBytes, SStackSnapshot::kMaxBytes) / 4;
    for (std::size_t nFirst = 0; nFirst < nWords; nFirst += kWordsPerLine)
    {
        const std::size_t nLineWords = std::min(kWordsPerLine, nWords - nFirst);
        char szAddress[32];
        std::snprintf(szAddress, sizeof szAddress, "0x%0*" PRIxPTR ": ", kAddressDigits,
                      stack.nAddress + nFirst * 4);
        strText += szAddress;
        std::string strChars;
        for (std::size_t i = 0; i < nLineWords; ++i)
        {
            std::uint32_t nWord = 0;
            std::memcpy(&nWord, stack.bytes + (nFirst + i) * 4, sizeof nWord);
            char szWord[16];
            std::snprintf(szWord, sizeof szWord, "%08x ", static_cast<unsigned>(nWord));
            strText += szWord;
            for (int nByte = 0; nByte < 4; ++nByte)
            {
                const auto c = static_cast<unsigned char>(nWord >> (8 * nByte));
                strChars += c >= 0x20 && c <= 0x7E ? static_cast<char>(c) : '.';
            }
        }
        // Each missing word is 9 characters ("%08x "), so a short last line is padded to keep the
        // character column aligned. Example: 10 words give lines of 4, 4 and 2 words, the last
        // padded with 18 spaces.
        strText.append(9 * (kWordsPerLine - nLineWords), ' ');
        strText += strChars;
        strText += "\r\n";
    }
    // bFaulted marks a stack copy that was cut short by a fault; otherwise an empty line ends the
    // dump.
    strText += stack.bFaulted ? "Exception encountered during stack dump.\r\n" : "\r\n";
}

void walk_stack(const SFrameTrace& trace, std::vector<SFrame>& frames)
{
    std::lock_guard lock(WalkLock());
    const std::size_t nCount = std::min(trace.nCount, SFrameTrace::kMaxFrames);
    // The count is capped at the array's size, and entry 0 of the trace is left out of the frame
    // list.
    for (std::size_t i = 1; i < nCount; ++i)
        frames.push_back({trace.nAddresses[i], FunctionName(trace.nAddresses[i])});
}

std::string format_report(const SExceptionInfo& info)
{
    std::string strText;
    strText.reserve(SStackSnapshot::kMaxBytes * 4);
    AppendMessageSection(strText, info);
    strText += "<system>\r\n";
    system_info(strText);
    strText += "</system>\r\n";
    AppendStackSection(strText, info);
    AppendRegisterSection(strText, info.context);
    return strText;
}

int report_exception(CZEBMessageQueue* pQueue, const SExceptionInfo& info)
{
    // The report is formatted once and the same text goes to both outputs.
    const std::string strReport = format_report(info);
    // Standard error keeps the report also when the centre cannot log it (its own loop is the
    // one that failed).
    std::fwrite(strReport.data(), 1, strReport.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    if (pQueue)
    {
        // One log text per line, in order: every line fits the log's line, and none holds a
        // line break the log would have to escape.
        std::size_t nStart = 0;
        while (nStart < strReport.size())
        {
            // The report is split on CRLF, and a last piece without one runs to the end. nStart
            // skips the two separator bytes. An empty line (such as the one after the stack dump)
            // is posted as an empty text, while a report ending in CRLF posts nothing extra.
            // Example: "a\r\nb" posts "a" then "b".
            std::size_t nEnd = strReport.find("\r\n", nStart);
            if (nEnd == std::string::npos)
                nEnd = strReport.size();
            auto pMessage = std::make_unique<CMessage>(ECM_LOG);
            pMessage->PutString(std::string_view(strReport).substr(nStart, nEnd - nStart));
            pQueue->Post(std::move(pMessage));
            nStart = nEnd + 2;
        }
    }
    // The result is 1 in every case.
    return 1;
}

} // namespace dbg
