#pragma once

#include <properties/GroupProperty.h>
#include <zvtools/JsonSerializer.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <testsupport/Expect.h>

#include <optional>
#include <string>

namespace zv::test {

/// The record written as property JSON text and read back as a plain group.
inline std::shared_ptr<GroupProperty> throughJson(const Property& record)
{
    JsonSerializer writer;
    writer.serialize(record);
    JsonSerializer reader(writer.toByteArray());
    return std::dynamic_pointer_cast<GroupProperty>(reader.deserialize());
}

/// Sets (or, with no value, removes) an environment variable for its lifetime.
class ScopedEnv
{
public:
    ScopedEnv(const char* name, const std::optional<std::string>& value) : m_name(name)
    {
        if (const char* old = std::getenv(name))
            m_old = old;
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (m_old)
            setenv(m_name.c_str(), m_old->c_str(), 1);
        else
            unsetenv(m_name.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string m_name;
    std::optional<std::string> m_old;
};

} // namespace zv::test
