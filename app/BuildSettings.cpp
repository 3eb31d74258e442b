#include "app/BuildSettings.h"

#if defined(KITE_TEST_HOOKS)
#include <cstdlib>
#endif

const char* GetDefaultWebServer()
{
#if defined(KITE_TEST_HOOKS)
    // Test builds only: the whole-program tests point the built-in address at a simulated
    // service, whose port is known only when it runs.
    if (const char* pszAddress = std::getenv("KITE_TEST_DEFAULT_WEBSERVER");
        pszAddress != nullptr && *pszAddress != '\0')
        return pszAddress;
#endif
    return KITE_DEFAULT_WEBSERVER;
}

const char* GetHomePageAddress()
{
    return KITE_HOME_PAGE;
}
