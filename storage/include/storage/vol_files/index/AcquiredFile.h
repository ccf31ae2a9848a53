#pragma once

// One stored file of a frame or of the acquisition. Records of the archive index are property
// groups without data members: the children, created in a fixed order, are the JSON form.

#include <framestore/annotations/Annotations.h>

#include <properties/GroupProperty.h>
#include <properties/SimpleProperty.h>

#include <memory>
#include <string>

namespace zv::storage {

/// Children in order: "frame_datatype", "serialize_format", "path", "protocol", "processed",
/// "annotations". Copies are deep.
class AcquiredFile : public GroupProperty
{
public:
    /// How "path" is resolved; stored as "file", "http" or "relative".
    enum protocol_t
    {
        FILE = 0,
        HTTP = 1,
        RELATIVE = 2,
    };

    AcquiredFile(const std::string& frameDataType, const std::string& serializeFormat, const std::string& path,
                 protocol_t protocol, const annotations::Annotations& annotations, bool processed);
    /// Reads "processed", "annotations", "protocol", "path", "serialize_format", "frame_datatype",
    /// all required; the first missing or mistyped one fails with zv::ValidationError, an unknown
    /// protocol text with zv::InvalidArgument.
    explicit AcquiredFile(const GroupProperty& group);
    /// Only for the meta-type registration: always throws zv::LogicError.
    AcquiredFile();
    AcquiredFile(const AcquiredFile& other);
    ~AcquiredFile() override;

    static const std::string& prop_key();

    SimpleProperty<std::string>& frameDataType();
    const SimpleProperty<std::string>& frameDataType() const;
    SimpleProperty<std::string>& serializeFormat();
    const SimpleProperty<std::string>& serializeFormat() const;
    SimpleProperty<std::string>& path();
    const SimpleProperty<std::string>& path() const;
    SimpleProperty<bool>& processed();
    const SimpleProperty<bool>& processed() const;
    annotations::Annotations& annotations();
    const annotations::Annotations& annotations() const;

    /// The stored text parsed on each call.
    protocol_t protocol() const;
    void setProtocol(protocol_t protocol);

    std::shared_ptr<Property> clone() const override;
};

} // namespace zv::storage
