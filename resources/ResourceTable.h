#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

// The program's built-in resources: files compiled into the program by the build (see
// resources/CMakeLists.txt), found by type and numeric id, as the pictures "PNG" 130 to 178.
// The bytes live in read-only data for the whole run; the table is immutable, so any thread
// may look things up.
class CResourceTable
{
public:
    // The bytes of resource (strType, nId); empty when the program has no such resource.
    static std::span<const std::uint8_t> Find(std::string_view strType, int nId);
    // The ids of every resource of type strType, in ascending order.
    static std::vector<int> GetIds(std::string_view strType);
};
