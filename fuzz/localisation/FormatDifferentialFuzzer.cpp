// Translated texts are printf formats from outside the program: a translation is used only when
// its format takes the same arguments as the English one. Whatever the project's check accepts,
// the C library's own reading of the format must agree with, argument by argument; otherwise a
// translation could make printf read an argument as something it is not.
#include "localisation/FormatSignature.h"

#include <cstdlib>
#include <printf.h>
#include <string>
#include <vector>

namespace
{
// What an argument is at the call: its class in the calling convention, and whether printf
// reads through it as a string. Integers of every width share one class: each takes one
// general-purpose slot, so reading one width for another gives a wrong number, never a read
// out of place. (glibc's own parser itself disagrees with its printf there: it lists "%qd" as
// an int while printf reads a long long.)
enum class EClass
{
    Int,
    Wide = Int,
    Double,
    LongDouble,
    String,
    Pointer,
    Other
};

EClass ClassOf(CFormatSignature::EArgument eArgument)
{
    switch (eArgument)
    {
    case CFormatSignature::EARG_INT:
        return EClass::Int;
    case CFormatSignature::EARG_LONG:
        return sizeof(long) == 8 ? EClass::Wide : EClass::Int;
    case CFormatSignature::EARG_LONGLONG:
    case CFormatSignature::EARG_SIZE:
        return EClass::Wide;
    case CFormatSignature::EARG_DOUBLE:
        return EClass::Double;
    case CFormatSignature::EARG_LONGDOUBLE:
        return EClass::LongDouble;
    case CFormatSignature::EARG_STRING:
        return EClass::String;
    case CFormatSignature::EARG_POINTER:
        return EClass::Pointer;
    }
    return EClass::Other;
}

EClass ClassOf(int nType)
{
    if (nType & PA_FLAG_PTR)
        return EClass::Other; // %n and its kin write through the argument
    switch (nType & ~PA_FLAG_MASK)
    {
    case PA_INT:
        if (nType & PA_FLAG_LONG_LONG)
            return EClass::Wide;
        if (nType & PA_FLAG_LONG)
            return sizeof(long) == 8 ? EClass::Wide : EClass::Int;
        return EClass::Int;
    case PA_CHAR:
        return EClass::Int;
    case PA_DOUBLE:
        return nType & PA_FLAG_LONG_DOUBLE ? EClass::LongDouble : EClass::Double;
    case PA_STRING:
        return EClass::String;
    case PA_POINTER:
        return EClass::Pointer;
    default:
        return EClass::Other; // wide characters and strings, float, user types
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    // printf stops at the first zero byte; so does the format as the program hands it over.
    const std::string strFormat(reinterpret_cast<const char*>(pData), nSize);
    const char* pszFormat = strFormat.c_str();
    const CFormatSignature signature(pszFormat);
    if (!signature.IsValid())
        return 0;

    const std::vector<CFormatSignature::EArgument>& arguments = signature.GetArguments();
    const std::size_t nCount = parse_printf_format(pszFormat, 0, nullptr);
    if (nCount != arguments.size())
        std::abort();
    std::vector<int> types(nCount + 1);
    parse_printf_format(pszFormat, nCount, types.data());
    for (std::size_t i = 0; i < nCount; ++i)
        if (ClassOf(arguments[i]) != ClassOf(types[i]))
            std::abort();
    return 0;
}
