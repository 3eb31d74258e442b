#pragma once

#include <string_view>
#include <vector>

// The argument types a printf format consumes, in argument order. Two formats with equal
// signatures can be given the same arguments safely, whatever their wording, and whether their
// conversions are numbered ("%2$s") or not.
//
// A format is invalid (and matches nothing) when it writes through a pointer (%n), takes a
// width or precision argument ('*'), mixes numbered and plain conversions, leaves a numbered
// argument out, or holds a conversion this parser does not know.
class CFormatSignature
{
public:
    enum EArgument : char
    {
        EARG_INT = 'i',        // int and everything promoted to it (c, hh, h; signed or not)
        EARG_LONG = 'l',       // long, unsigned long
        EARG_LONGLONG = 'L',   // long long, intmax_t
        EARG_SIZE = 'z',       // size_t, ptrdiff_t
        EARG_DOUBLE = 'd',     // double
        EARG_LONGDOUBLE = 'D', // long double
        EARG_STRING = 's',     // char*
        EARG_POINTER = 'p',    // void*
    };

    explicit CFormatSignature(std::string_view strFormat);

    bool IsValid() const { return m_bValid; }
    const std::vector<EArgument>& GetArguments() const { return m_arguments; }
    bool Matches(const CFormatSignature& other) const
    {
        return m_bValid && other.m_bValid && m_arguments == other.m_arguments;
    }

private:
    bool Parse(std::string_view strFormat);

    std::vector<EArgument> m_arguments;
    bool m_bValid = false;
};
