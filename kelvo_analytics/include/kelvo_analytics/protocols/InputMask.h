#pragma once

// One mask image of a protocol step's input file.

#include <propstore/SimpleProperty.h>
#include <propstore/detail/GroupPropertyInterface.h>

#include <boost/filesystem/path.hpp>

#include <string>

namespace zv::kelvo_analytics::protocols {

/// One child, "path".
class InputMask : public property::GroupPropertyInterface<InputMask>
{
public:
    InputMask(const boost::filesystem::path& path, const std::string& name, const std::string& displayName);
    InputMask(const InputMask& other);
    InputMask& operator=(const InputMask& other);
    ~InputMask() override;

    const boost::filesystem::path& path() const;
    property::PathProperty& pathProperty();
    const property::PathProperty& pathProperty() const;
};

} // namespace zv::kelvo_analytics::protocols
