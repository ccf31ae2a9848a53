/*
 * Maps the file formats to their text names, back from text, and to file extensions. Several
 * formats share a text: the TIFF variants have one extension, and TIFF8_JPEG has the same name as
 * TIFF8.
 */
#include "framestore/serialization/SerializeFormat.h"

#include "framestore/LogAndThrow.h"

#include <logging/Logger.h>
#include <zvtools/Exception.h>

namespace {

const char* const NO_TEXT = "Enum for format has no string representation";

} // namespace

// The match is exact and case-sensitive, so "TIFF" throws.
SerializeFormat::format_t SerializeFormat::formatFromString(const std::string& text)
{
    if (text == "tiff")
        return TIFF;
    if (text == "raw")
        return RAW;
    if (text == "tiff8")
        return TIFF8;
    if (text == "tiff16")
        return TIFF16;
    if (text == "jpg")
        return JPG;
    if (text == "json")
        return JSON;
    zv::framedata::logAndThrow<zv::InvalidArgument>(ZV_HERE, "String \"" + text + "\" is not a valid format");
}

std::string SerializeFormat::formatToString(const SerializeFormat& format)
{
    switch (format.format()) {
    case TIFF:
        return "tiff";
    case RAW:
        return "raw";
    // Reading "tiff8" back gives TIFF8, so the text does not carry the JPEG variant.
    case TIFF8:
    case TIFF8_JPEG:
        return "tiff8";
    case TIFF16:
        return "tiff16";
    case JPG:
        return "jpg";
    case JSON:
        return "json";
    }
    // A format without a fixed text falls back on the name it carries; with an empty name the call
    // throws.
    if (!format.name.empty())
        return format.name;
    zv::framedata::logAndThrow<zv::LogicError>(ZV_HERE, NO_TEXT);
}

std::string SerializeFormat::extension(const SerializeFormat& format)
{
    switch (format.format()) {
    case TIFF:
    case TIFF8:
    case TIFF16:
    case TIFF8_JPEG:
        return "tiff";
    case RAW:
        return "raw";
    case JSON:
        return "json";
    case JPG:
        break;
    }
    if (!format.name.empty())
        return format.name;
    zv::framedata::logAndThrow<zv::LogicError>(ZV_HERE, NO_TEXT);
}
