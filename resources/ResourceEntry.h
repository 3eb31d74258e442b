#pragma once

#include <cstdint>
#include <span>

// One row of the generated resource table (written by EmbedResources.cmake into the build
// tree). Only CResourceTable reads it.
struct SResourceEntry
{
    const char* pszType;
    int nId;
    const std::uint8_t* pBegin;
    const std::uint8_t* pEnd;
};

// Every resource the build compiled in, in the order they were declared.
std::span<const SResourceEntry> GetResourceEntries();
