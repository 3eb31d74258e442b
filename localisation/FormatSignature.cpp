/*
 * Turns a printf format into the list of argument types it reads, so that a translated label can
 * be checked against its English text. The constructor runs Parse once. Parse walks each '%'
 * conversion through an optional "n$" position, flags, width, precision and length letters, and
 * ArgumentOf maps the conversion letter and length to one argument type or to none. Plain
 * conversions are appended as they come; numbered ones are collected by position and appended in
 * position order at the end. Any refusal along the way leaves the format invalid with no
 * arguments.
 */
#include "localisation/FormatSignature.h"

#include <cstddef>
#include <optional>

namespace
{
// Upper bound both on the number of plain conversions and on the highest "n$" position, so the
// numbered slots never grow past 64.
constexpr std::size_t kMaxArguments = 64;

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Reads a decimal number at nPos; nullopt when there is none (or it is absurdly long).
std::optional<std::size_t> ReadNumber(std::string_view str, std::size_t& nPos)
{
    const std::size_t nStart = nPos;
    std::size_t nValue = 0;
    // Stops after six digits, which keeps nValue far from overflow. An over-long width or
    // precision then leaves a digit where the conversion letter is expected, and ArgumentOf
    // refuses it.
    while (nPos < str.size() && IsDigit(str[nPos]) && nPos - nStart < 6)
        nValue = nValue * 10 + static_cast<std::size_t>(str[nPos++] - '0');
    if (nPos == nStart)
        return std::nullopt;
    return nValue;
}

enum class ELength
{
    None,
    Char,
    Short,
    Long,
    LongLong,
    Size,
    LongDouble
};

// Maps a conversion and its length to the argument type printf reads for it; nullopt for
// combinations this code does not accept, such as "%Ld" or "%hs".
std::optional<CFormatSignature::EArgument> ArgumentOf(char cConversion, ELength eLength)
{
    switch (cConversion)
    {
    case 'd':
    case 'i':
    case 'u':
    case 'o':
    case 'x':
    case 'X':
        switch (eLength)
        {
        case ELength::None:
        case ELength::Char:
        case ELength::Short:
            return CFormatSignature::EARG_INT;
        case ELength::Long:
            return CFormatSignature::EARG_LONG;
        case ELength::LongLong:
            return CFormatSignature::EARG_LONGLONG;
        case ELength::Size:
            return CFormatSignature::EARG_SIZE;
        case ELength::LongDouble:
            return std::nullopt;
        }
        return std::nullopt;
    case 'c':
        return eLength == ELength::None ? std::optional(CFormatSignature::EARG_INT) : std::nullopt;
    case 'f':
    case 'F':
    case 'e':
    case 'E':
    case 'g':
    case 'G':
    case 'a':
    case 'A':
        // 'l' on a floating conversion still means double, as in "%lf"; only 'L' selects long
        // double.
        if (eLength == ELength::None || eLength == ELength::Long)
            return CFormatSignature::EARG_DOUBLE;
        if (eLength == ELength::LongDouble)
            return CFormatSignature::EARG_LONGDOUBLE;
        return std::nullopt;
    case 's':
        return eLength == ELength::None ? std::optional(CFormatSignature::EARG_STRING)
                                        : std::nullopt;
    case 'p':
        return eLength == ELength::None ? std::optional(CFormatSignature::EARG_POINTER)
                                        : std::nullopt;
    default:
        return std::nullopt; // %n and anything unknown
    }
}

// "hh" and "ll" are checked before their one-letter forms, so "%lld" gives LongLong rather than
// Long followed by a stray 'l'.
ELength ReadLength(std::string_view str, std::size_t& nPos)
{
    auto Next = [&](char c) { return nPos < str.size() && str[nPos] == c; };
    if (Next('h'))
    {
        ++nPos;
        if (Next('h'))
        {
            ++nPos;
            return ELength::Char;
        }
        return ELength::Short;
    }
    if (Next('l'))
    {
        ++nPos;
        if (Next('l'))
        {
            ++nPos;
            return ELength::LongLong;
        }
        return ELength::Long;
    }
    if (Next('j') || Next('q'))
    {
        ++nPos;
        return ELength::LongLong;
    }
    if (Next('z') || Next('t'))
    {
        ++nPos;
        return ELength::Size;
    }
    if (Next('L'))
    {
        ++nPos;
        return ELength::LongDouble;
    }
    return ELength::None;
}
} // namespace

CFormatSignature::CFormatSignature(std::string_view strFormat)
{
    m_bValid = Parse(strFormat);
    // Parse may have pushed plain arguments before it failed; clearing them keeps an invalid
    // signature empty.
    if (!m_bValid)
        m_arguments.clear();
}

bool CFormatSignature::Parse(std::string_view str)
{
    // Numbered arguments are collected by position; plain ones in order.
    std::vector<std::optional<EArgument>> numbered;
    bool bPlain = false;
    bool bNumbered = false;
    std::size_t nPos = 0;
    while ((nPos = str.find('%', nPos)) != std::string_view::npos)
    {
        ++nPos;
        // A "%%" is literal text and consumes no argument.
        if (nPos < str.size() && str[nPos] == '%')
        {
            ++nPos;
            continue;
        }
        std::optional<std::size_t> nArgument;
        const std::size_t nAfterPercent = nPos;
        // A number counts as a position only when '$' follows. For "%5d" the 5 is read here, no
        // '$' follows, and nPos is reset so that the same 5 is read again as the width.
        if (auto nNumber = ReadNumber(str, nPos); nNumber && nPos < str.size() && str[nPos] == '$')
        {
            if (*nNumber == 0 || *nNumber > kMaxArguments)
                return false;
            nArgument = *nNumber;
            ++nPos;
        }
        else
        {
            nPos = nAfterPercent;
        }
        while (nPos < str.size() &&
               std::string_view("-+ #0'I").find(str[nPos]) != std::string_view::npos)
            ++nPos;
        // '*' takes the width or precision from the arguments, which a signature cannot express,
        // so the format is refused.
        if (nPos < str.size() && str[nPos] == '*')
            return false;
        ReadNumber(str, nPos); // width
        if (nPos < str.size() && str[nPos] == '.')
        {
            ++nPos;
            if (nPos < str.size() && str[nPos] == '*')
                return false;
            ReadNumber(str, nPos); // precision
        }
        const ELength eLength = ReadLength(str, nPos);
        if (nPos >= str.size())
            return false; // a format that ends inside a conversion
        const auto eArgument = ArgumentOf(str[nPos++], eLength);
        if (!eArgument)
            return false;

        if (nArgument)
        {
            bNumbered = true;
            // For "%2$s %1$d": the first conversion grows numbered to 2 and fills slot 1 with
            // STRING, the second fills slot 0 with INT, and the final signature is INT, STRING.
            if (numbered.size() < *nArgument)
                numbered.resize(*nArgument);
            auto& slot = numbered[*nArgument - 1];
            if (slot && *slot != *eArgument)
                return false; // one argument read as two types
            slot = eArgument;
        }
        else
        {
            bPlain = true;
            if (m_arguments.size() >= kMaxArguments)
                return false;
            m_arguments.push_back(*eArgument);
        }
    }
    // Mixing both styles is refused, since plain conversions already sit in m_arguments and
    // numbered ones would be appended after them.
    if (bPlain && bNumbered)
        return false;
    if (bNumbered)
    {
        for (const auto& slot : numbered)
        {
            // For example, "%2$s" alone leaves slot 0 empty.
            if (!slot)
                return false; // a gap in the numbered arguments
            m_arguments.push_back(*slot);
        }
    }
    return true;
}
