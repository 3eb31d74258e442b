#pragma once

// The named character references of XML values: the 252 of HTML 4.01 and "apos".

#include <cstdint>
#include <string_view>

// The character number of a reference name, or 0 when there is none. The name is matched
// exactly first ("eacute" is 233, "Eacute" 201); a name without an exact entry is matched without
// regard to ASCII case, and of two names that differ only by case the one with a capital letter
// wins ("OSLASH" is 216).
uint32_t FindXmlEntity(std::string_view strName);
