/*
 * Holds one document together with a clone of the annotation record that describes it, and turns
 * the document into bytes and back. The bytes carry only the document: serialize() hands data() to
 * a serializer, and unserialize() takes the annotations from its caller. Both directions pass
 * through checkFormat() first, and the accessors throw LogicError when the part asked for is
 * absent.
 */
#include "framestore/FileData.h"

#include "framestore/LogAndThrow.h"
#include "framestore/serialization/Serializer.h"

#include <logging/Logger.h>
#include <zvtools/Exception.h>

namespace zv {

namespace {

// JSON is the one format accepted; any other value is logged and raised as LogicError before a
// serializer is created.
void checkFormat(SerializeFormat::format_t requested)
{
    if (requested != SerializeFormat::JSON)
        framedata::logAndThrow<LogicError>(ZV_HERE, "Requested format doesn't match this format");
}

} // namespace

template <typename D, FrameDataType typeId>
FileData<D, typeId>::FileData() : d(new FileData_data<D, typeId>)
{
}

// Takes over the document. The annotations are cloned through the virtual clone(), so a derived
// record keeps its class and later changes to the caller's record do not reach this object.
template <typename D, FrameDataType typeId>
FileData<D, typeId>::FileData(std::unique_ptr<D>&& document, const annotations::Annotations& annot)
    : d(new FileData_data<D, typeId>(std::move(document))), m_annotations(annot.clone())
{
}

template <typename D, FrameDataType typeId>
FileData<D, typeId>::FileData(const FileData& other)
    : SerializableData(other), d(other.d), m_annotations(other.m_annotations)
{
}

template <typename D, FrameDataType typeId>
FileData<D, typeId>& FileData<D, typeId>::operator=(const FileData& other)
{
    d = other.d;
    m_annotations = other.m_annotations;
    return *this;
}

template <typename D, FrameDataType typeId>
FileData<D, typeId>::~FileData() = default;

// Throws LogicError when there is no record, and std::bad_cast if the stored property is not an
// Annotations.
template <typename D, FrameDataType typeId>
annotations::Annotations& FileData<D, typeId>::annotations()
{
    if (!m_annotations)
        framedata::logAndThrow<LogicError>(ZV_HERE, "FileData holds no annotations");
    return dynamic_cast<annotations::Annotations&>(*m_annotations);
}

template <typename D, FrameDataType typeId>
const annotations::Annotations& FileData<D, typeId>::annotations() const
{
    if (!m_annotations)
        framedata::logAndThrow<LogicError>(ZV_HERE, "FileData holds no annotations");
    return dynamic_cast<const annotations::Annotations&>(*m_annotations);
}

template <typename D, FrameDataType typeId>
const D& FileData<D, typeId>::data() const
{
    if (!d->data)
        framedata::logAndThrow<LogicError>(ZV_HERE, "FileData holds no document");
    return *d->data;
}

template <typename D, FrameDataType typeId>
QByteArray FileData<D, typeId>::serialize(SerializeFormat::format_t requested) const
{
    checkFormat(requested);
    const std::unique_ptr<framedata::Serializer<D, 1>> serializer(
        framedata::Serializer<D, 1>::makeSerializer(SerializeFormat(requested)));
    // The serializer works on one-dimensional arrays, so the single document is passed as an array
    // of length 1. data() throws here if there is no document.
    return serializer->serialize(&data(), {1});
}

template <typename D, FrameDataType typeId>
FileData<D, typeId> FileData<D, typeId>::unserialize(const QByteArray& bytes, SerializeFormat::format_t requested,
                                                     const annotations::Annotations& annot)
{
    checkFormat(requested);
    const std::unique_ptr<framedata::Serializer<D, 1>> serializer(
        framedata::Serializer<D, 1>::makeSerializer(SerializeFormat(requested)));
    auto [document, dims] = serializer->unserialize(bytes);
    (void)dims;
    // The serializer hands back a plain pointer that this function must own, so it goes straight
    // into a unique_ptr; the dimensions are not needed for a single document.
    return FileData(std::unique_ptr<D>(document), annot);
}

// The member templates are defined in this source file, so each further pair of document and type
// code needs its own instantiation here, or its users fail to link.
template class FileData<Json::Value, FrameDataType::PostProcessing>;

} // namespace zv
