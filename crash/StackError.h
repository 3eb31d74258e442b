#pragma once

#include <exception>
#include <string>
#include <utility>

namespace dbg
{

// The crash report's only exception: a library or one of its functions could not be found.
// It never leaves the crash report code.
class stack_error : public std::exception
{
public:
    explicit stack_error(std::string strMessage) : m_strMessage(std::move(strMessage)) {}

    const char* what() const noexcept override { return m_strMessage.c_str(); }

private:
    std::string m_strMessage;
};

} // namespace dbg
