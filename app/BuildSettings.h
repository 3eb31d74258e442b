#pragma once

// Addresses fixed when the program is built (CMake cache variables KITE_DEFAULT_WEBSERVER and
// KITE_HOME_PAGE).

// Base address of the web service when the settings file names none; no trailing slash.
const char* GetDefaultWebServer();
// The vendor's home page, opened by the home page link.
const char* GetHomePageAddress();
