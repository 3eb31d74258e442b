#pragma once

#include <string>

namespace dbg
{

// A shared library loaded by name (dlopen) for as long as the object lives.
// Failures throw dbg::stack_error: "Failed to load dll <name>" when the library cannot be
// loaded, "failed to load function <function> from library <name>" when a symbol is missing.
class dynamic_library
{
public:
    explicit dynamic_library(std::string strName);
    ~dynamic_library();

    dynamic_library(const dynamic_library&) = delete;
    dynamic_library& operator=(const dynamic_library&) = delete;

    // The address of a function of the library.
    void* function(const char* pszName) const;

    // Typed form: library.function<int (*)(int)>("name").
    template <typename TFunction>
    TFunction function(const char* pszName) const
    {
        return reinterpret_cast<TFunction>(function(pszName));
    }

    const std::string& name() const { return m_strName; }

private:
    std::string m_strName;
    void* m_pModule = nullptr;
};

} // namespace dbg
