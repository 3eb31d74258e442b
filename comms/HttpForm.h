#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

// The fields of one HTTP form request and their url-encoded text.
//
// Encoding: each field as name, "=", value, fields joined by "&". The name goes out unchanged;
// every value byte outside the letters of both cases, the digits and "_", ".", "-", "*" becomes
// "%" and two upper-case hexadecimal digits (a space is %20, "+" is %2B).
class CHttpForm
{
public:
    static constexpr std::size_t kMaxFields = 10000;

    CHttpForm() = default;
    virtual ~CHttpForm() = default;

    // Each returns false, storing nothing, when a text is missing (null) or the form is full.
    virtual bool AddField(const std::string& strName, const std::string& strValue);
    // The value written with "%d".
    virtual bool AddField(const char* pszName, int nValue);
    virtual bool AddField(const char* pszName, const char* pszValue);

    std::size_t GetCount() const { return m_fields.size(); }
    void Clear() { m_fields.clear(); }

    // Bytes the encoded text needs, including a terminating zero.
    std::size_t GetEncodedLength() const;
    // The encoded text; a form without fields gives the empty text.
    std::string Encode() const;

private:
    std::vector<std::pair<std::string, std::string>> m_fields;
};
