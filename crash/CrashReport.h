#pragma once

#include "crash/ExceptionInfo.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class CZEBMessageQueue;

// The crash report: a text in XML element form, four sections one after the other and no root
// element, that names the exception and the faulting address (for a C++ exception also its
// type and what() in an "exception" element), describes the machine, dumps the
// failing thread's stack and lists its call frames and registers. Every line but the message
// line ends in "\r\n". Addresses and registers are written at the width of the build's
// pointers (16 hexadecimal digits on a 64-bit build).
//
// These functions run on the failing thread after its guard has taken over (never inside the
// signal handler): they allocate, format and look up symbols freely.
namespace dbg
{

// One call frame: a code address and the name of the function that holds it.
struct SFrame
{
    std::uintptr_t nAddress = 0;
    std::string strName;
};

// The text name of an exception code ("an Access Violation"); "an Unknown exception type" for
// a code that has none.
const char* exception_name(std::uint32_t nCode);

// Appends the body of the system section: time, program path, user, processors, memory.
void system_info(std::string& strText);

// Appends the dump of a stack snapshot: lines of up to four 32-bit words with their address,
// their values and their bytes as characters; "Exception encountered during stack dump.\r\n"
// where the snapshot met unreadable memory.
void dump_stack(std::string& strText, const SStackSnapshot& stack);

// Resolves the frames of a trace, skipping its first (the faulting frame, which the message
// line and the registers show already). Unresolved names are "[unknown function]". One walk
// runs at a time in the process.
void walk_stack(const SFrameTrace& trace, std::vector<SFrame>& frames);

// The whole report text.
std::string format_report(const SExceptionInfo& info);

// Writes the report to standard error and, when pQueue is given, posts it there line by line,
// each line one log text (code 1) without its CR LF. Returns 1 (the guard takes over) in every
// case.
int report_exception(CZEBMessageQueue* pQueue, const SExceptionInfo& info);

} // namespace dbg
