/*
 * Release version of the pre-rename hook: it ignores the path and does nothing.
 */
#include "xml/FileReplaceSeam.h"

void BeforeFileReplace(const std::string&)
{
}
