/*
 * Keeps one acquired file's entry as a property group of six children, each found by its key. The
 * constructors that take content both build the children through makeChildren; the one given a
 * group first takes the values out of it with childrenFromGroup. The accessors look the child up
 * on each call and cast it to its type. The protocol is stored as text and converted to and from
 * the enum on the way in and out.
 */
#include "storage/vol_files/index/AcquiredFile.h"

#include "storage/LogAndThrow.h"

#include <properties/ChildAccess.h>
#include <zvtools/Exception.h>

namespace zv::storage {

namespace {

using StringProperty = SimpleProperty<std::string>;
using BoolProperty = SimpleProperty<bool>;

// These keys are used for reading groups back as well as for making new ones: if one changes,
// records written with the old key no longer read.
const std::string FILE_KEY = "file";
const std::string FRAME_DATATYPE_KEY = "frame_datatype";
const std::string SERIALIZE_FORMAT_KEY = "serialize_format";
const std::string PATH_KEY = "path";
const std::string PROTOCOL_KEY = "protocol";
const std::string PROCESSED_KEY = "processed";

std::string protocolText(AcquiredFile::protocol_t protocol)
{
    switch (protocol) {
    case AcquiredFile::FILE:
        return "file";
    case AcquiredFile::HTTP:
        return "http";
    case AcquiredFile::RELATIVE:
        return "relative";
    }
    logAndThrow<LogicError>(ZV_HERE, "Unknown protocol");
}

// The inverse of protocolText, so a new protocol needs a line in both. The match is exact: "File"
// or an empty text throws InvalidArgument.
AcquiredFile::protocol_t protocolFromText(const std::string& text)
{
    if (text == "relative")
        return AcquiredFile::RELATIVE;
    if (text == "file")
        return AcquiredFile::FILE;
    if (text == "http")
        return AcquiredFile::HTTP;
    logAndThrow<InvalidArgument>(ZV_HERE, "String \"" + text + "\" is not a valid protocol");
}

// The annotations are cloned, so the new entry does not share the caller's object.
GroupProperty::Children makeChildren(const std::string& frameDataType, const std::string& serializeFormat,
                                     const std::string& path, AcquiredFile::protocol_t protocol,
                                     const annotations::Annotations& annotations, bool processed)
{
    return {std::make_shared<StringProperty>(frameDataType, FRAME_DATATYPE_KEY, ""),
            std::make_shared<StringProperty>(serializeFormat, SERIALIZE_FORMAT_KEY, ""),
            std::make_shared<StringProperty>(path, PATH_KEY, ""),
            std::make_shared<StringProperty>(protocolText(protocol), PROTOCOL_KEY, ""),
            std::make_shared<BoolProperty>(processed, PROCESSED_KEY, ""),
            annotations.clone()};
}

// Each value goes into a local first because C++ leaves the order of evaluating call arguments
// open: with the reads written inside the call, a record lacking both "processed" and "path" might
// name either one.
GroupProperty::Children childrenFromGroup(const GroupProperty& group)
{
    // The read order decides which key a damaged record names first.
    const bool processed = childAs<BoolProperty>(group, PROCESSED_KEY).value();
    const auto annotations =
        readChild<annotations::Annotations>(group, annotations::Annotations::annotations_prop_key());
    const auto protocol = protocolFromText(childAs<StringProperty>(group, PROTOCOL_KEY).value());
    const std::string path = childAs<StringProperty>(group, PATH_KEY).value();
    const std::string format = childAs<StringProperty>(group, SERIALIZE_FORMAT_KEY).value();
    const std::string type = childAs<StringProperty>(group, FRAME_DATATYPE_KEY).value();
    return makeChildren(type, format, path, protocol, annotations, processed);
}

} // namespace

AcquiredFile::AcquiredFile(const std::string& frameDataType, const std::string& serializeFormat,
                           const std::string& path, protocol_t protocol, const annotations::Annotations& annotations,
                           bool processed)
    : GroupProperty(makeChildren(frameDataType, serializeFormat, path, protocol, annotations, processed), FILE_KEY, "")
{
}

// The values are taken over one by one, not the group itself: children under other keys are
// dropped, and the entry is named "file" whatever the group was called.
AcquiredFile::AcquiredFile(const GroupProperty& group) : GroupProperty(childrenFromGroup(group), FILE_KEY, "") {}

AcquiredFile::AcquiredFile() : GroupProperty({}, FILE_KEY, "")
{
    logAndThrow<LogicError>(ZV_HERE, "Can't construct an invalid AcquiredFile. This is here for compilation purposes.");
}

AcquiredFile::AcquiredFile(const AcquiredFile& other) = default;

AcquiredFile::~AcquiredFile() = default;

const std::string& AcquiredFile::prop_key()
{
    return FILE_KEY;
}

// The reference is to the child itself, so setting it changes this entry in place. recordText
// recognises an entry by its pointer and would reuse the text kept from before, so change an entry
// before it is listed in a record, or list a new one. A child of another type under the key makes
// the cast throw std::bad_cast.
SimpleProperty<std::string>& AcquiredFile::frameDataType()
{
    return dynamic_cast<StringProperty&>(*at(FRAME_DATATYPE_KEY));
}

const SimpleProperty<std::string>& AcquiredFile::frameDataType() const
{
    return dynamic_cast<const StringProperty&>(*at(FRAME_DATATYPE_KEY));
}

SimpleProperty<std::string>& AcquiredFile::serializeFormat()
{
    return dynamic_cast<StringProperty&>(*at(SERIALIZE_FORMAT_KEY));
}

const SimpleProperty<std::string>& AcquiredFile::serializeFormat() const
{
    return dynamic_cast<const StringProperty&>(*at(SERIALIZE_FORMAT_KEY));
}

SimpleProperty<std::string>& AcquiredFile::path()
{
    return dynamic_cast<StringProperty&>(*at(PATH_KEY));
}

const SimpleProperty<std::string>& AcquiredFile::path() const
{
    return dynamic_cast<const StringProperty&>(*at(PATH_KEY));
}

SimpleProperty<bool>& AcquiredFile::processed()
{
    return dynamic_cast<BoolProperty&>(*at(PROCESSED_KEY));
}

const SimpleProperty<bool>& AcquiredFile::processed() const
{
    return dynamic_cast<const BoolProperty&>(*at(PROCESSED_KEY));
}

annotations::Annotations& AcquiredFile::annotations()
{
    return dynamic_cast<annotations::Annotations&>(*at(annotations::Annotations::annotations_prop_key()));
}

const annotations::Annotations& AcquiredFile::annotations() const
{
    return dynamic_cast<const annotations::Annotations&>(*at(annotations::Annotations::annotations_prop_key()));
}

AcquiredFile::protocol_t AcquiredFile::protocol() const
{
    return protocolFromText(dynamic_cast<const StringProperty&>(*at(PROTOCOL_KEY)).value());
}

// The text is made before setValue runs, so a value outside the enum throws and leaves the old
// protocol standing.
void AcquiredFile::setProtocol(protocol_t protocol)
{
    dynamic_cast<StringProperty&>(*at(PROTOCOL_KEY)).setValue(protocolText(protocol));
}

// The copy is a new object, so recordText finds no kept text for it and serializes it afresh.
std::shared_ptr<Property> AcquiredFile::clone() const
{
    return std::make_shared<AcquiredFile>(*this);
}

} // namespace zv::storage
