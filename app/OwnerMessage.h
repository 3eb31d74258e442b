#pragma once

#include <cstdint>
#include <string>

class CRegistrationInfo;

// The web service's code of a language, by the language's English name ("German" gives "de");
// the empty text for a language the service does not know.
std::string GetWebLanguageCode(const std::string& strEnglishName);

// The owner message (type 8) that sends a changed owner record to the web service: the XML
// declaration and one empty "message" element whose attribute values are XML-escaped.
std::string BuildOwnerMessage(std::uint32_t nTransponderNumber, const CRegistrationInfo& owner,
                              const std::string& strLanguageCode);
