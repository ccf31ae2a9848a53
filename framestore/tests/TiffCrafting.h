#pragma once

// TIFF files built byte by byte, to say what no writer would: sizes that wrap, strips that hold
// less than their page, pages that share strips. Little-endian classic TIFF; the payload starts
// at PAYLOAD_OFFSET, the directories follow it.

#include <QByteArray>

#include <tiffio.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace zv::test {

inline constexpr std::uint32_t PAYLOAD_OFFSET = 8;

struct CraftedPage
{
    std::uint32_t width = 1;
    std::uint32_t height = 1;
    std::uint16_t bitsPerSample = 8;
    std::uint16_t sampleFormat = SAMPLEFORMAT_UINT;
    std::uint16_t compression = COMPRESSION_NONE;
    std::uint32_t stripOffset = PAYLOAD_OFFSET; // one strip of all rows
    std::uint32_t stripByteCount = 1;
    bool minMaxTag = false; // the value range {0, 1} of quantised frames
};

inline QByteArray craftTiff(const std::vector<CraftedPage>& pages, const QByteArray& payload)
{
    QByteArray bytes;
    const auto put16 = [&](std::uint16_t value) { bytes.append(reinterpret_cast<const char*>(&value), 2); };
    const auto put32 = [&](std::uint32_t value) { bytes.append(reinterpret_cast<const char*>(&value), 4); };
    bytes.append("II*\0", 4);
    put32(0); // first directory, patched below
    bytes.append(payload);
    while (bytes.size() % 4 != 0)
        bytes.append('\0');
    std::uint32_t link = 4;
    for (const CraftedPage& page : pages) {
        const auto range = static_cast<std::uint32_t>(bytes.size());
        const float minMax[2] = {0.0f, 1.0f};
        bytes.append(reinterpret_cast<const char*>(minMax), sizeof(minMax));
        const auto directory = static_cast<std::uint32_t>(bytes.size());
        std::memcpy(bytes.data() + link, &directory, 4);
        const auto entry = [&](std::uint16_t tag, std::uint16_t type, std::uint32_t value) {
            put16(tag);
            put16(type);
            put32(1);
            if (type == TIFF_SHORT) {
                put16(static_cast<std::uint16_t>(value));
                put16(0);
            } else {
                put32(value);
            }
        };
        put16(page.minMaxTag ? 12 : 11);
        entry(TIFFTAG_IMAGEWIDTH, TIFF_LONG, page.width);
        entry(TIFFTAG_IMAGELENGTH, TIFF_LONG, page.height);
        entry(TIFFTAG_BITSPERSAMPLE, TIFF_SHORT, page.bitsPerSample);
        entry(TIFFTAG_COMPRESSION, TIFF_SHORT, page.compression);
        entry(TIFFTAG_PHOTOMETRIC, TIFF_SHORT, PHOTOMETRIC_MINISBLACK);
        entry(TIFFTAG_STRIPOFFSETS, TIFF_LONG, page.stripOffset);
        entry(TIFFTAG_SAMPLESPERPIXEL, TIFF_SHORT, 1);
        entry(TIFFTAG_ROWSPERSTRIP, TIFF_LONG, page.height);
        entry(TIFFTAG_STRIPBYTECOUNTS, TIFF_LONG, page.stripByteCount);
        entry(TIFFTAG_PLANARCONFIG, TIFF_SHORT, PLANARCONFIG_CONTIG);
        entry(TIFFTAG_SAMPLEFORMAT, TIFF_SHORT, page.sampleFormat);
        if (page.minMaxTag) {
            put16(65000);
            put16(TIFF_FLOAT);
            put32(2);
            put32(range);
        }
        link = static_cast<std::uint32_t>(bytes.size());
        put32(0);
    }
    return bytes;
}

} // namespace zv::test
