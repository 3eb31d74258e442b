#include "app/BuildSettings.h"

const char* GetDefaultWebServer()
{
    return KITE_DEFAULT_WEBSERVER;
}

const char* GetHomePageAddress()
{
    return KITE_HOME_PAGE;
}
