#pragma once

#include <properties/GroupProperty.h>
#include <zvtools/JsonSerializer.h>

#include <gtest/gtest.h>

#include <memory>
#include <testsupport/Expect.h>
#include <testsupport/ScopedEnv.h>

namespace zv::test {

/// The record written as property JSON text and read back as a plain group.
inline std::shared_ptr<GroupProperty> throughJson(const Property& record)
{
    JsonSerializer writer;
    writer.serialize(record);
    JsonSerializer reader(writer.toByteArray());
    return std::dynamic_pointer_cast<GroupProperty>(reader.deserialize());
}

} // namespace zv::test
