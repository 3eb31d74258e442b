#pragma once

#include "crash/ExceptionInfo.h"

#include <cstddef>
#include <cstdint>

// The crash report of a fault outside the program's own code, written from the signal handler
// itself. The faulting code may hold any lock (the allocator's, the dynamic loader's, a
// library's), so everything here is async-signal-safe: no allocation, no stdio, no lock, only
// fixed buffers and system calls. The report has the layout of the full one (four sections),
// with what can be had without locks: the module of each address (read from
// /proc/self/maps) instead of function names, and no user name or memory figures.
namespace dbg
{

// The log file that raw reports are also written to, each line with the log's date and time
// prefix and a CR LF; -1 for none. The daily log sets it when it opens and clears it (only if
// it is still its own) when it closes.
void SetCrashLogFile(int nFd);
void ClearCrashLogFile(int nFd);

// Local time less UTC in seconds, as the log shows its times; taken in normal context (the
// guard refreshes it when it is made), read by the handler.
void SetCrashZoneOffset(std::int64_t nSeconds);

// Writes the report of info to standard error and to the crash log file. pszProduct names
// the program in the message line.
void WriteRawReport(const SExceptionInfo& info, const char* pszProduct);

// The path of the mapping that holds nAddress, and the address's offset in it; false when no
// mapping holds it. Async-signal-safe.
bool FindMapping(std::uintptr_t nAddress, char* pszPath, std::size_t nPathSize,
                 std::uintptr_t& nOffset);

} // namespace dbg
