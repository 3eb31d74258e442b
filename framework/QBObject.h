#pragma once

#include <map>
#include <string>

class CQBBuffer;

// A named set of values, the form in which objects exchange their settings.
using QBParameterSet = std::map<std::string, std::string>;

// Base of the framework's objects that can be exchanged, either as a parameter set or through
// a binary buffer (messaging/QBBuffer.h). Derived classes implement the exchanges they support;
// the defaults exchange nothing and report that nothing was done.
class CQBObject
{
public:
    explicit CQBObject(std::string strName = {}) : m_strName(std::move(strName)) {}
    virtual ~CQBObject() = default;

    // bStore true: write this object's values into params; false: read them from params.
    virtual bool Exchange(QBParameterSet& params, bool bStore)
    {
        (void)params;
        (void)bStore;
        return false;
    }
    // bStore true: append this object's values to buffer; false: read them at its cursor.
    virtual bool Exchange(CQBBuffer& buffer, bool bStore)
    {
        (void)buffer;
        (void)bStore;
        return false;
    }

    const std::string& GetName() const { return m_strName; }

protected:
    std::string m_strName;
};
