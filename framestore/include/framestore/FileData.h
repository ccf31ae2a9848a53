#pragma once

// A document that travels with the frames of an acquisition (the post-processing settings): a
// JSON value plus an annotation record, serialized as indented JSON text (format 6 only).
//
// Unlike a frame, copies share both the document and the record object (copy construction as
// well as assignment): a copy is not an independent document. Only the reference count of the
// shared document is atomic.

#include <framestore/FrameDataType.h>
#include <framestore/SerializableData.h>
#include <framestore/annotations/Annotations.h>
#include <framestore/serialization/SerializeFormat.h>

#include <json/value.h>

#include <QExplicitlySharedDataPointer>
#include <QSharedData>

#include <memory>

namespace zv {

template <typename D, FrameDataType typeId>
class FileData_data : public QSharedData
{
public:
    FileData_data() = default;
    explicit FileData_data(std::unique_ptr<D> document) : data(std::move(document)) {}
    FileData_data(const FileData_data&) = delete;
    FileData_data& operator=(const FileData_data&) = delete;
    virtual ~FileData_data() = default;

    std::unique_ptr<D> data;
};

template <typename D, FrameDataType typeId>
class FileData : public SerializableData
{
public:
    static constexpr FrameDataType TYPE = typeId;
    static constexpr SerializeFormat::format_t format = SerializeFormat::JSON;

    /// No document, no record.
    FileData();
    /// Adopts document and keeps a clone of annot.
    FileData(std::unique_ptr<D>&& document, const annotations::Annotations& annot);
    FileData(const FileData& other);
    FileData& operator=(const FileData& other);
    virtual ~FileData();

    /// zv::LogicError "FileData holds no annotations" on a default-constructed object.
    annotations::Annotations& annotations() override;
    const annotations::Annotations& annotations() const override;
    FrameDataType type() const override { return typeId; }
    /// The document as indented JSON text; zv::LogicError for any format but 6.
    QByteArray serialize(SerializeFormat::format_t requested) const override;
    /// zv::LogicError "FileData holds no document" on a default-constructed object.
    virtual const D& data() const;

    /// The document that bytes hold (format 6 only), with a clone of annot.
    static FileData unserialize(const QByteArray& bytes, SerializeFormat::format_t requested,
                                const annotations::Annotations& annot);

private:
    QExplicitlySharedDataPointer<FileData_data<D, typeId>> d;
    std::shared_ptr<Property> m_annotations;
};

extern template class FileData<Json::Value, FrameDataType::PostProcessing>;

} // namespace zv
