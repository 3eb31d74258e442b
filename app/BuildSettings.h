#pragma once

// Addresses fixed when the program is built (CMake cache variables KITE_DEFAULT_WEBSERVER and
// KITE_HOME_PAGE). A test build (KITE_TEST_HOOKS) takes the default web service address from
// the environment variable KITE_TEST_DEFAULT_WEBSERVER when it is set; other builds have no
// such way in.

// Base address of the web service when the settings file names none; no trailing slash.
const char* GetDefaultWebServer();
// The vendor's home page, opened by the home page link.
const char* GetHomePageAddress();
