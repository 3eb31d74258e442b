#pragma once

#include <string>

// The folder of the virtual cradle bus: one Unix socket per simulated device. It must be a
// real directory (no symbolic link) owned by this user with mode 0700; anything else could let
// another user pose as a cradle or read the traffic, so it is refused.
class CVirtualBusFolder
{
public:
    // $XDG_RUNTIME_DIR/kite-cradles when that variable holds an absolute path, otherwise
    // /tmp/kite-cradles-<uid>.
    static std::string DefaultPath();

    // True when the folder exists and is safe to use; otherwise strProblem says why (empty
    // when the folder simply does not exist).
    static bool Check(const std::string& strPath, std::string& strProblem);

    // Creates the folder with mode 0700 if it is missing, then checks it.
    static bool Create(const std::string& strPath, std::string& strProblem);

    // True when the entry is a socket owned by this user (checked before connecting to it).
    static bool IsOwnSocket(const std::string& strPath);
};
