#include "resources/ResourceTable.h"

#include "resources/ResourceEntry.h"

std::span<const std::uint8_t> CResourceTable::Find(std::string_view strType, int nId)
{
    for (const SResourceEntry& entry : GetResourceEntries())
    {
        if (entry.nId == nId && strType == entry.pszType)
            return {entry.pBegin, static_cast<std::size_t>(entry.pEnd - entry.pBegin)};
    }
    return {};
}
