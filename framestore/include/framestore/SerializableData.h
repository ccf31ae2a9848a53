#pragma once

// What frames and documents have in common: an annotation record, a frame-type code and a byte
// form in any of the single-frame formats.

#include <framestore/FrameDataType.h>
#include <framestore/serialization/SerializeFormat.h>

#include <QByteArray>

namespace zv {

namespace annotations {
class Annotations;
}

class SerializableData
{
public:
    virtual ::zv::annotations::Annotations& annotations() = 0;
    virtual const ::zv::annotations::Annotations& annotations() const = 0;
    virtual FrameDataType type() const = 0;
    virtual QByteArray serialize(SerializeFormat::format_t format) const = 0;

protected:
    // Frames are values: never destroyed through this base, which therefore needs no virtual
    // destructor (every concrete frame has one of its own).
    SerializableData() = default;
    SerializableData(const SerializableData&) = default;
    SerializableData& operator=(const SerializableData&) = default;
    ~SerializableData() = default;
};

} // namespace zv
