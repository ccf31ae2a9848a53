/*
 * Translates entries to and from central-directory bytes. Both directions rest on one convention:
 * a 32-bit slot holding 0xFFFFFFFF sends the reader to the zip64 extra field. The encoder builds
 * that field first, since its length decides the version and extra length in the fixed part. The
 * decoder checks bounds, fills the entry from the fixed part, then lets readZip64Extra replace the
 * deferred values in place.
 */
#include "accessors/zip64/Zip64Records.h"

#include <algorithm>

namespace zv::storage::zip64 {

void appendCentralRecord(std::string& out, const Entry& entry)
{
    unsigned char extra[4 + 24];
    unsigned char* field = extra + 4;
    // The test is >= because 0xFFFFFFFF is itself the marker, so a value of exactly that must move
    // to the field too. With a size of 5368709120, a compressed size of 100 and offset 0, only the
    // size is stored: fieldLength is 8 and the record grows by 12 bytes.
    if (entry.size >= MAX32)
        field = store64(field, entry.size);
    if (entry.compressedSize >= MAX32)
        field = store64(field, entry.compressedSize);
    if (entry.localOffset >= MAX32)
        field = store64(field, entry.localOffset);
    const auto fieldLength = static_cast<std::uint16_t>(field - (extra + 4));
    const bool zip64 = fieldLength > 0;
    store16(store16(extra, ZIP64_EXTRA_ID), fieldLength);

    unsigned char record[CENTRAL_HEADER_SIZE];
    unsigned char* p = record;
    p = store32(p, CENTRAL_SIGNATURE);
    p = store16(p, entry.versionMadeBy);
    // Reading a zip64 field takes version 45 at least; a higher version in the entry is kept.
    p = store16(p, zip64 ? std::max(entry.versionNeeded, VERSION_ZIP64) : entry.versionNeeded);
    p = store16(p, entry.flags);
    p = store16(p, entry.method);
    p = store16(p, entry.dosTime);
    p = store16(p, entry.dosDate);
    p = store32(p, entry.crc);
    p = store32(p, clamp32(entry.compressedSize));
    p = store32(p, clamp32(entry.size));
    p = store16(p, static_cast<std::uint16_t>(entry.name.size()));
    p = store16(p, static_cast<std::uint16_t>(zip64 ? fieldLength + 4 : 0));
    p = store16(p, 0); // comment
    p = store16(p, 0); // disk
    p = store16(p, 0); // internal attributes
    p = store32(p, entry.externalAttributes);
    store32(p, clamp32(entry.localOffset));
    out.append(reinterpret_cast<const char*>(record), sizeof record);
    out += entry.name;
    if (zip64)
        out.append(reinterpret_cast<const char*>(extra), 4u + fieldLength);
}

bool readZip64Extra(const unsigned char* extra, std::size_t length, std::uint64_t& size, std::uint64_t& compressedSize,
                    std::uint64_t* offset, bool& found)
{
    found = false;
    std::size_t pos = 0;
    while (pos + 4 <= length) {
        const std::uint16_t id = get16(extra + pos);
        const std::uint16_t fieldLength = get16(extra + pos + 2);
        // A field that claims more bytes than remain ends the walk, and the test after the loop
        // decides the result.
        if (pos + 4 + fieldLength > length)
            break;
        if (id == ZIP64_EXTRA_ID) {
            found = true;
            const unsigned char* field = extra + pos + 4;
            std::size_t used = 0;
            // The values are packed without tags, so one that is not deferred takes no room and
            // must not advance used: if only the offset is deferred, it is read from byte 0. A
            // null offset is passed over.
            for (std::uint64_t* value : {&size, &compressedSize, offset}) {
                if (value == nullptr || *value != MAX32)
                    continue;
                if (used + 8 > fieldLength)
                    return false;
                *value = get64(field + used);
                used += 8;
            }
            return true;
        }
        pos += 4 + fieldLength;
    }
    return size != MAX32 && compressedSize != MAX32 && (offset == nullptr || *offset != MAX32);
}

int decodeCentralRecord(const unsigned char* data, std::size_t available, Entry& entry, std::size_t& length,
                        bool& zip64)
{
    if (CENTRAL_HEADER_SIZE > available)
        return INVALID_HEADER_OR_CORRUPTED;
    const unsigned char* record = data;
    if (get32(record) != CENTRAL_SIGNATURE)
        return INVALID_HEADER_OR_CORRUPTED;
    const std::size_t nameLength = get16(record + 28);
    const std::size_t extraLength = get16(record + 30);
    const std::size_t commentLength = get16(record + 32);
    // Three 16-bit lengths plus 46 come to at most 196651, so the sum cannot wrap.
    if (CENTRAL_HEADER_SIZE + nameLength + extraLength + commentLength > available)
        return INVALID_HEADER_OR_CORRUPTED;
    entry = Entry();
    entry.versionMadeBy = get16(record + 4);
    entry.versionNeeded = get16(record + 6);
    entry.flags = get16(record + 8);
    entry.method = get16(record + 10);
    entry.dosTime = get16(record + 12);
    entry.dosDate = get16(record + 14);
    entry.crc = get32(record + 16);
    entry.compressedSize = get32(record + 20);
    entry.size = get32(record + 24);
    entry.externalAttributes = get32(record + 38);
    entry.localOffset = get32(record + 42);
    if (get16(record + 34) != 0 && get16(record + 34) != 0xFFFF)
        return UNSUPPORTED_MULTIDISK;
    entry.name.assign(reinterpret_cast<const char*>(record + CENTRAL_HEADER_SIZE), nameLength);
    // Has to be worked out before readZip64Extra, which overwrites the markers with the real
    // values.
    const bool needsZip64 = entry.size == MAX32 || entry.compressedSize == MAX32 || entry.localOffset == MAX32;
    bool zip64Extra = false;
    if (!readZip64Extra(record + CENTRAL_HEADER_SIZE + nameLength, extraLength, entry.size, entry.compressedSize,
                        &entry.localOffset, zip64Extra))
        return INVALID_HEADER_OR_CORRUPTED;
    zip64 = needsZip64 && zip64Extra;
    length = CENTRAL_HEADER_SIZE + nameLength + extraLength + commentLength;
    return NO_ERROR;
}

} // namespace zv::storage::zip64
