#pragma once

// The compact form of a property tree that one journal line carries. The journal is the
// archive's own working file, read back only by the archive: its records need not be JSON, only
// read back as exactly the same tree, and be cheap to write, since one is written for every
// frame file. Property names, display names and types are still all there, as the property
// readers need them.
//
//   node    = "{" member* "}"
//   member  = key value
//   key     = "#" code | string          codes t n d v < > for type, name, displayname, value,
//                                        min, max
//   value   = "i" int ";" | "r" real ";" | "s" string | "T" | "F" | "[" node* "]"
//   string  = '"' text '"'               with \\ \" \n \r escaped, so a record never breaks
//                                        its line
//
// Reals are written in the shortest text that reads back as the same double ("nan", "inf").

#include <properties/Serialization.h>

#include <QByteArray>

#include <memory>
#include <string>

namespace zv::storage {

/// One record in memory, written or parsed. One thread at a time.
class JournalRecordSerializer : public Serializer
{
public:
    /// An empty record to serialize a property into.
    JournalRecordSerializer();
    /// Parses a record: zv::InvalidArgument "Malformed journal record: <what> at byte <n>" when
    /// it is not one (nesting is limited to 64 levels).
    explicit JournalRecordSerializer(const QByteArray& text);
    JournalRecordSerializer(const JournalRecordSerializer&) = delete;
    JournalRecordSerializer& operator=(const JournalRecordSerializer&) = delete;
    ~JournalRecordSerializer() override;

    /// The record's text: one line, without a line break. A parsed record gives its text back
    /// (and is not written into: zv::LogicError).
    QByteArray toByteArray() const;

    static QByteArray encode(const Property& property);
    /// The text encode gives, appended to out (whose room is reused).
    static void encodeInto(const Property& property, std::string& out);
    /// The property stored in the text (see Serializer::deserialize); members read as the JSON
    /// form reads them: missing ones as 0, NaN, "" and false, numbers and truth values as each other.
    static std::shared_ptr<Property> decode(const QByteArray& text);

    struct Node;

protected:
    SerializationWriter& writer() override;
    const SerializationReader& reader() const override;

private:
    struct Parts;
    std::unique_ptr<Parts> m_parts;
};

} // namespace zv::storage
