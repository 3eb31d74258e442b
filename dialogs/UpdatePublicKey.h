#pragma once

// The PEM Ed25519 public key that downloaded installers must be signed with, read from the
// file named by the CMake cache variable KITE_UPDATE_PUBLIC_KEY when the program is built.
// Empty when none was given: then no downloaded installer is ever started.
const char* GetUpdatePublicKey();
