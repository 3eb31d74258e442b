/*
 * Keeps a shared library loaded for the object's lifetime and turns load or lookup failures into
 * dbg::stack_error messages naming the library or symbol.
 */
#include "crash/DynamicLibrary.h"

#include "crash/StackError.h"

#include <dlfcn.h>

namespace dbg
{

dynamic_library::dynamic_library(std::string strName) : m_strName(std::move(strName))
{
    // RTLD_NOW resolves every symbol at load, so missing dependencies fail here rather than at a
    // later call.
    m_pModule = dlopen(m_strName.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m_pModule)
        throw stack_error("Failed to load dll " + m_strName);
}

dynamic_library::~dynamic_library()
{
    // A failed constructor throws before this object exists, so m_pModule is never null here.
    dlclose(m_pModule);
}

void* dynamic_library::function(const char* pszName) const
{
    void* pFunction = dlsym(m_pModule, pszName);
    if (!pFunction)
        throw stack_error(std::string("failed to load function ") + pszName + " from library " +
                          m_strName);
    return pFunction;
}

} // namespace dbg
