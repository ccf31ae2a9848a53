// The journal of an archive's working directory (outside input: the folder travels with the
// archive). Every line taken is written again to the same line, and its record is read as a file
// record the way opening an archive reads it, and written again.

#include "FuzzSupport.h"

#include <properties/GroupProperty.h>
#include "vol_files/impl/IndexJournal.h"
#include "vol_files/impl/JournalRecordSerializer.h"
#include <storage/vol_files/index/AcquiredFile.h>
#include <zvtools/Exception.h>

#include <json/value.h>

#include <cmath>
#include <stdexcept>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using zv::storage::IndexJournal;
    const auto entries = IndexJournal::parse(zv::fuzz::bytes(data, size));
    for (const auto& entry : entries) {
        zv::fuzz::check(std::isfinite(entry.time.count()) && entry.time.count() >= 0, "time of a line");
        const std::string line = IndexJournal::lineOf(entry.time, entry.file);
        const auto again = IndexJournal::parse(QByteArray::fromStdString(line));
        zv::fuzz::check(again.size() == 1 && again[0].time == entry.time && again[0].file == entry.file,
                        "line after a round trip");
        try {
            const auto property = zv::storage::JournalRecordSerializer::decode(entry.file);
            // What was read is written to a record that reads back as the same text.
            const QByteArray record = zv::storage::JournalRecordSerializer::encode(*property);
            zv::fuzz::check(!record.contains('\n'), "line break in a record");
            zv::fuzz::check(
                zv::storage::JournalRecordSerializer::encode(*zv::storage::JournalRecordSerializer::decode(record))
                    == record,
                "record after a round trip");
            const auto group = std::dynamic_pointer_cast<zv::GroupProperty>(property);
            if (group)
                zv::storage::AcquiredFile file(*group);
        } catch (const zv::Exception&) {
        } catch (const Json::Exception&) {
        } catch (const std::runtime_error&) {
            // malformed JSON, or a missing or mistyped key, named in the message
        } catch (const std::logic_error&) {
            // a child the record's readers refuse
        }
    }
    return 0;
}
