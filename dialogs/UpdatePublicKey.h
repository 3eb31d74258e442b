#pragma once

#include <string>

// The PEM Ed25519 public key that downloaded installers must be signed with, read from the
// file named by the CMake cache variable KITE_UPDATE_PUBLIC_KEY when the program is built.
// Empty when none was given: then no downloaded installer is ever started.
// A test build (KITE_TEST_HOOKS) takes the key from the PEM file named by the environment
// variable KITE_TEST_UPDATE_PUBLIC_KEY when it is set (empty when that file cannot be read);
// other builds have no such way in.
std::string GetUpdatePublicKey();
