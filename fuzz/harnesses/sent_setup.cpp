// A set-up the page sends to start a run: the first byte chooses the instrument's frame (bit 0:
// the set-up's own plate, else a plate of no identity; bit 1: the set-up's own overlap, else 0.1;
// fixed translation vectors), the rest is one web-channel text frame read as a property through
// the web panel's Qt JSON serializer and built as a set-up, which the check holds against the
// frame. The check answers a sentence or nothing, leaves the record as it was, and passes no set-up
// without locations, each in an area, the frame's plate and overlap, and square grids.

#include "FuzzSupport.h"

#include <webpanel/QJsonSerializer.h>

#include <acquisition/SentSetup.h>
#include <definitions/acquisition/AcquisitionSettings.h>
#include <definitions/acquisition/GridScan.h>
#include <definitions/acquisition/ParametrizedArea.h>
#include <definitions/acquisition/SetupMetadata.h>
#include <definitions/stage/LocationList.h>
#include <definitions/stage/WellPlate.h>
#include <properties/GroupProperty.h>
#include <properties/ValidationError.h>
#include <zvtools/Exception.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <optional>
#include <stdexcept>

namespace {

std::optional<zv::SetupMetadata> setupOf(const QByteArray& frame)
{
    const QJsonDocument document = QJsonDocument::fromJson(frame);
    if (!document.isObject())
        return std::nullopt;
    try {
        const auto group =
            std::dynamic_pointer_cast<zv::GroupProperty>(zv::webpanel::propertyFromQJson(document.object()));
        if (!group)
            return std::nullopt;
        return zv::SetupMetadata(*group);
    } catch (const zv::Exception&) {
        return std::nullopt;
    } catch (const std::runtime_error&) {
        return std::nullopt; // validation errors
    } catch (const std::logic_error&) {
        return std::nullopt; // values the property model refuses
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    std::optional<zv::SetupMetadata> setup = setupOf(zv::fuzz::bytes(data + 1, size - 1));
    if (!setup)
        return 0;
    const zv::WellPlate plate = (data[0] & 1) ? setup->acquisitionSettings().wellplate() : zv::WellPlate();
    const double overlap = (data[0] & 2) ? setup->gridscanOverlap().value() : 0.1;
    const zv::acquisition::InstrumentFrame frame{
        plate, overlap,
        zv::acquisition::LocalTranslationVectors{
            zv::Size2DProperty(zv::Distance(78e-6), zv::Distance(8e-6), "local_translation_vector_x", ""),
            zv::Size2DProperty(zv::Distance(-7e-6), zv::Distance(-70e-6), "local_translation_vector_y", "")}};
    const QJsonObject before = zv::webpanel::propertyToQJson(*setup);
    std::string problem;
    try {
        problem = zv::acquisition::sentSetupProblem(*setup, frame);
    } catch (const zv::Exception&) {
        return 0; // a grid over the largest one
    }
    zv::fuzz::check(zv::webpanel::propertyToQJson(*setup) == before, "the record as sent");
    if (problem.empty()) {
        const zv::AcquisitionSettings& settings = setup->acquisitionSettings();
        zv::fuzz::check(!settings.locations().empty(), "a set-up passed without locations");
        for (const zv::Location& location : settings.locations())
            zv::fuzz::check(settings.areas().areaForLocation(location) != settings.areas().end(),
                            "a set-up passed with a location in no area");
        zv::fuzz::check(settings.wellplate() == frame.plate, "a set-up passed with another plate");
        zv::fuzz::check(setup->gridscanOverlap().value() == overlap, "a set-up passed with another overlap");
        for (const zv::acquisition::ParametrizedArea& area : settings.areas()) {
            const unsigned side = zv::acquisition::squareSide(area.gridscan().size());
            zv::fuzz::check(static_cast<std::size_t>(side) * side == area.gridscan().size(),
                            "a set-up passed with a grid that is no square");
        }
    }
    return 0;
}
