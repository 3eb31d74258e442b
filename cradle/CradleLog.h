#pragma once

#include <string_view>

class CZEBMessageQueue;

// The cradle link writes no files: it logs by posting ECM_LOG messages to the centre.
class CCradleLog
{
public:
    static void Post(CZEBMessageQueue& centre, std::string_view strText);
};
