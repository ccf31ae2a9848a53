#include "export_core/ExportFormats.h"

#include <initializer_list>

namespace zv::export_core {

namespace {

std::map<std::pair<ContentType, Format>, ExportFunction> buildTable()
{
    struct Row
    {
        ContentType type;
        std::initializer_list<Format> formats;
    };
    const Row rows[] = {
        {ContentType::RI, {Format::Raw, Format::TiffFloat, Format::Tiff8, Format::Tiff16, Format::PNG, Format::AVI}},
        {ContentType::Fluo, {Format::Raw, Format::Tiff8, Format::PNG, Format::AVI}},
        {ContentType::Stained, {Format::TiffRGBA, Format::PNG, Format::AVI}},
        {ContentType::Overlayed, {Format::TiffRGBA, Format::PNG, Format::AVI}},
        {ContentType::FluoMix, {Format::TiffRGBA, Format::PNG, Format::AVI}},
        {ContentType::Staining3DRendering, {Format::TiffRGBA, Format::PNG, Format::AVI}},
        {ContentType::RI3DRendering, {Format::TiffRGBA, Format::PNG, Format::AVI}},
    };
    std::map<std::pair<ContentType, Format>, ExportFunction> table;
    // A null routine: the pair exists, and the engine that serves it binds its routine here.
    for (const Row& row : rows)
        for (Format format : row.formats)
            table.emplace(std::make_pair(row.type, format), nullptr);
    return table;
}

} // namespace

const std::map<std::pair<ContentType, Format>, ExportFunction> EXPORT_FUNCTIONS = buildTable();

std::set<Format> exportableFormats(const ContentType& type)
{
    static constexpr std::int32_t CANDIDATES[] = {1, 2, 0, 3, 4, 5, 6, 7, 8};
    std::set<Format> formats;
    for (std::int32_t candidate : CANDIDATES) {
        const auto format = static_cast<Format>(candidate);
        if (EXPORT_FUNCTIONS.count({type, format}) != 0)
            formats.insert(format);
    }
    return formats;
}

} // namespace zv::export_core
