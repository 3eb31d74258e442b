// Test builds only: KITE_TEST_FAULT=write:<file name> kills the process the moment a file of
// that name is about to replace the old one.
#include "xml/FileReplaceSeam.h"

#include <csignal>
#include <cstdlib>
#include <string_view>
#include <unistd.h>

void BeforeFileReplace(const std::string& strPath)
{
    const char* pszFault = std::getenv("KITE_TEST_FAULT");
    constexpr std::string_view kPrefix = "write:";
    if (pszFault == nullptr || std::string_view(pszFault).substr(0, kPrefix.size()) != kPrefix)
    {
        return;
    }
    const std::string_view strName = std::string_view(pszFault).substr(kPrefix.size());
    const std::size_t nSlash = strPath.find_last_of('/');
    if (std::string_view(strPath).substr(nSlash == std::string::npos ? 0 : nSlash + 1) == strName)
    {
        ::kill(::getpid(), SIGKILL);
    }
}
