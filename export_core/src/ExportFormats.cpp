/*
 * Maps each supported pair of content type and format to the Process_P member function that
 * exports it, and derives from that same table which formats a content type offers. The table is
 * built once, during static initialisation, and is constant afterwards. Process::runExport looks
 * its routine up with at(), so a pair without a row ends there as std::out_of_range, reported as a
 * failed export.
 */
#include "export_core/ExportFormats.h"

#include "ExportProcess_p.h"

#include <initializer_list>

namespace zv::export_core {

namespace {

std::map<std::pair<ContentType, Format>, ExportFunction> buildTable()
{
    struct Row
    {
        ContentType type;
        std::initializer_list<Format> formats;
        ExportFunction routine;
    };
    // A null routine: the pair exists, and the export that serves it binds its routine here.
    const Row rows[] = {
        {ContentType::RI,
         {Format::Raw, Format::TiffFloat, Format::Tiff8, Format::Tiff16, Format::PNG, Format::AVI},
         &Process_P::exportRi},
        {ContentType::Fluo, {Format::Raw, Format::Tiff8, Format::PNG, Format::AVI}, &Process_P::exportFluo},
        {ContentType::Stained, {Format::TiffRGBA, Format::PNG, Format::AVI}, &Process_P::exportStainedFrame},
        {ContentType::Overlayed, {Format::TiffRGBA, Format::PNG, Format::AVI}, &Process_P::exportStainedFrame},
        {ContentType::FluoMix, {Format::TiffRGBA, Format::PNG, Format::AVI}, &Process_P::exportFluoMixFrame},
        {ContentType::Staining3DRendering, {Format::TiffRGBA, Format::PNG, Format::AVI}, &Process_P::export3DRendering},
        {ContentType::RI3DRendering, {Format::TiffRGBA, Format::PNG, Format::AVI}, &Process_P::export3DRendering},
    };
    std::map<std::pair<ContentType, Format>, ExportFunction> table;
    // Rows expand to one entry per format; emplace keeps the first routine if a pair is listed
    // twice.
    for (const Row& row : rows)
        for (Format format : row.formats)
            table.emplace(std::make_pair(row.type, format), row.routine);
    return table;
}

} // namespace

const std::map<std::pair<ContentType, Format>, ExportFunction> EXPORT_FUNCTIONS = buildTable();

std::set<Format> exportableFormats(const ContentType& type)
{
    // The order has no effect, as the set sorts its entries. A format whose value is absent here
    // is not offered, even with a row in the table.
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
