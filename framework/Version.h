#pragma once

#include <string_view>

// True when strAnnounced is greater than strRunning, both dotted numbers ("1.10.2"), compared
// part by part as numbers, a missing part counting 0. Anything else (an empty text, signs,
// letters, spaces, empty parts, parts too long to be a number) is never newer. The update offer
// and the installer check both decide by it.
bool IsNewerVersion(std::string_view strAnnounced, std::string_view strRunning);
