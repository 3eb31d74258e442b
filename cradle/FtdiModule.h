#pragma once

#include "cradle/D2XXLibrary.h"

// The USB back end (CFtdiLibrary with libftdi1 and libusb) is a module of its own, beside the
// program, so that those libraries are loaded at the first search for cradles and not at start.
// Its one entry point makes the back end; CModuleLibrary loads it.

// The module's file name, in the program's folder.
inline constexpr const char* kFtdiModuleName = "kite-cradle-ftdi.so";
// The entry point's symbol and the interface it serves: a module built for another interface
// makes nothing.
inline constexpr const char* kFtdiModuleEntry = "kite_cradle_ftdi_create";
inline constexpr unsigned kFtdiModuleInterface = 1;

// Makes the back end, reporting through *pLog; the caller owns the result (null on failure).
using FtdiModuleEntry = CD2XXLibrary* (*)(unsigned nInterface, const CD2XXLibrary::LogSink* pLog);
