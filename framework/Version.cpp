/*
 * Decides whether one dotted version is newer: both are parsed into numbers, padded with zeros to
 * equal length and compared lexicographically.
 */
#include "framework/Version.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace
{
// The numbers of a dotted version; false for anything else (empty parts, signs, letters, parts
// too long to be a number).
bool ParseVersion(std::string_view strVersion, std::vector<std::uint32_t>& parts)
{
    parts.clear();
    std::size_t nStart = 0;
    for (;;)
    {
        const std::size_t nDot = strVersion.find('.', nStart);
        // When no dot follows, npos minus nStart stays huge, so substr takes the rest of the text.
        const std::string_view part = strVersion.substr(nStart, nDot - nStart);
        // Nine digits at most keep the value below 10^9, so it cannot overflow a uint32_t.
        if (part.empty() || part.size() > 9)
            return false;
        std::uint32_t nValue = 0;
        for (const char c : part)
        {
            if (c < '0' || c > '9')
                return false;
            nValue = nValue * 10 + static_cast<std::uint32_t>(c - '0');
        }
        parts.push_back(nValue);
        if (nDot == std::string_view::npos)
            return true;
        nStart = nDot + 1;
    }
}
} // namespace

bool IsNewerVersion(std::string_view strAnnounced, std::string_view strRunning)
{
    std::vector<std::uint32_t> announced;
    std::vector<std::uint32_t> running;
    if (!ParseVersion(strAnnounced, announced) || !ParseVersion(strRunning, running))
        return false;
    const std::size_t nParts = std::max(announced.size(), running.size());
    announced.resize(nParts, 0);
    running.resize(nParts, 0);
    // "1.10" against "1.9" gives 10 > 9, so it is newer; "1.0" against "1" pads to equal, so it is
    // not.
    return announced > running;
}
