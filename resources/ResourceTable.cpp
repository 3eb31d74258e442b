/*
 * Answers lookups over the generated resource table by scanning all of it on each call. Nothing is
 * cached, so Find returns the first match in declaration order.
 */
#include "resources/ResourceTable.h"

#include "resources/ResourceEntry.h"

#include <algorithm>

std::span<const std::uint8_t> CResourceTable::Find(std::string_view strType, int nId)
{
    for (const SResourceEntry& entry : GetResourceEntries())
    {
        if (entry.nId == nId && strType == entry.pszType)
            return {entry.pBegin, static_cast<std::size_t>(entry.pEnd - entry.pBegin)};
    }
    return {};
}

std::vector<int> CResourceTable::GetIds(std::string_view strType)
{
    std::vector<int> ids;
    for (const SResourceEntry& entry : GetResourceEntries())
    {
        if (strType == entry.pszType)
            ids.push_back(entry.nId);
    }
    // Sorted here because the table keeps declaration order, not id order.
    std::sort(ids.begin(), ids.end());
    return ids;
}
