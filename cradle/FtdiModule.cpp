#include "cradle/FtdiModule.h"

#include "cradle/FtdiLibrary.h"

#include <memory>
#include <new>
#include <type_traits>

// The module's only exported symbol (its version script hides the rest).
extern "C" __attribute__((visibility("default"))) CD2XXLibrary*
kite_cradle_ftdi_create(unsigned nInterface, const CD2XXLibrary::LogSink* pLog) noexcept
{
    if (nInterface != kFtdiModuleInterface || pLog == nullptr)
        return nullptr;
    try
    {
        return std::make_unique<CFtdiLibrary>(*pLog).release();
    }
    catch (const std::bad_alloc&)
    {
        return nullptr;
    }
}

// The loader calls it through this type.
static_assert(std::is_convertible_v<decltype(&kite_cradle_ftdi_create), FtdiModuleEntry>);
