#include "DefinitionsTestHelpers.h"

#include <definitions/BandPass1024.h>
#include <definitions/CircularBandPass.h>
#include <definitions/MicroscopeDescription.h>
#include <definitions/algorithm/AlgorithmSettings.h>
#include <definitions/algorithm/HardwareAutofocusSettings.h>

#include <properties/ValidationError.h>
#include <testsupport/LogCapture.h>
#include <zvtools/Exception.h>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <typeinfo>
#include <vector>

namespace zv {
namespace {

using test::messageOf;
using Names = std::vector<std::string>;

Names childNames(const GroupProperty& group)
{
    Names names;
    for (const auto& child : group.value())
        names.push_back(child->name());
    return names;
}

/// A plain group holding clones of the record's children, minus those named in without.
GroupProperty storedWithout(const GroupProperty& record, const Names& without, const std::string& name = "")
{
    GroupProperty::Children kept;
    for (const auto& child : record.value()) {
        if (std::find(without.begin(), without.end(), child->name()) == without.end())
            kept.push_back(child->clone());
    }
    return GroupProperty(kept, name.empty() ? record.name() : name, record.displayName());
}

/// The record's children with the one named replaced.
GroupProperty storedWith(const GroupProperty& record, const std::shared_ptr<Property>& replacement)
{
    GroupProperty::Children children;
    for (const auto& child : record.value())
        children.push_back(child->name() == replacement->name() ? replacement : child->clone());
    return GroupProperty(children, record.name(), record.displayName());
}

ReconstructionData sampleReconstructionData()
{
    return ReconstructionData(ReconstructionData::HoloDimensions(800, 600),
                              ReconstructionData::FourierFilter(12.5, -3.25, 40.0), 0.75, RIType(1.38), "PBS", 62.5,
                              Distance(5.32e-7), ReconstructionData::CameraPixelSize(Distance(4.8e-6), Distance(5e-6)),
                              BandPass1024(300, 310, 150, "BandPass"));
}

ReconstructionSettings sampleReconstructionSettings()
{
    return ReconstructionSettings(0.1, 50, ReconstructionSettings::TargetDimensions(256, 128, 48), Distance(3e-7), 2,
                                  0.3, 2.5, 0.07, 90.0, 900.0, Dim2DProperty(768, 640, "rytov_dimensions", ""));
}

RegularizationSettings sampleRegularization()
{
    return RegularizationSettings(true, RIType(1.35), 1e-5, 4, 300, 200.5, -20, 12, 0.25, 0.5, true);
}

struct RecordCase
{
    std::string label;
    std::function<std::shared_ptr<GroupProperty>()> make;
    std::function<std::shared_ptr<GroupProperty>(const GroupProperty&)> read;
    Names children;
};

template <typename T>
RecordCase recordCase(const std::string& label, std::function<T()> make, Names children)
{
    return {label, [make] { return std::make_shared<T>(make()); },
            [](const GroupProperty& group) { return std::make_shared<T>(group); }, std::move(children)};
}

std::vector<RecordCase> recordCases()
{
    const Names reconstructionDataChildren = {
        "hologram_dimensions", "fourier_filter",       "fourier_filter_apodization",
        "mounting_medium_ri",  "mounting_medium_name", "magnification",
        "wavelength",          "camera_pixel_size",    "bandpass"};
    const Names reconstructionSettingsChildren = {"apodization",
                                                  "max_wrapped_pixels",
                                                  "target_dims",
                                                  "voxel_depth",
                                                  "min_unwrapped_holograms_in_set",
                                                  "low_fringe_quality_threshold",
                                                  "outlier_m_a_d_multiplicator",
                                                  "fq_minimum_deviation",
                                                  "res_minimum_deviation",
                                                  "disc_minimum_deviation",
                                                  "rytov_dimensions"};
    const Names regularizationChildren = {"enabled",
                                          "ri_background",
                                          "ri_diff_convergence_threshold",
                                          "unconverged_pixels_count_convergence_threshold",
                                          "maximum_iterations",
                                          "fourier_window_radius",
                                          "fourier_window_bottom",
                                          "fourier_window_top",
                                          "fourier_window_radial_apod",
                                          "fourier_window_axial_apod",
                                          "non_positivity"};
    return {
        recordCase<BandPass1024>("BandPass1024", [] { return BandPass1024(256, 256, 170, "BandPass"); },
                                 {"i", "j", "radius", "version"}),
        recordCase<CircularBandPass>("CircularBandPass",
                                     [] {
                                         return CircularBandPass(SpectralDistance(1.5e5), SpectralDistance(-2e5),
                                                                 SpectralDistance(4e5), "window", "Window");
                                     },
                                     {"x", "y", "radius"}),
        recordCase<MicroscopeDescription>("MicroscopeDescription",
                                          [] { return MicroscopeDescription("ZV-K5", "SN-0042", "3.1.4", -1); },
                                          {"model", "serial", "firmware_version", "electronics_revision"}),
        recordCase<ReconstructionData>("ReconstructionData", sampleReconstructionData, reconstructionDataChildren),
        recordCase<ReconstructionData>("DefaultReconstructionData", makeDefaultReconstructionData,
                                       reconstructionDataChildren),
        recordCase<ReconstructionData::HoloDimensions>(
            "HoloDimensions", [] { return ReconstructionData::HoloDimensions(1024, 768); }, {"x", "y"}),
        recordCase<ReconstructionData::CameraPixelSize>(
            "CameraPixelSize", [] { return ReconstructionData::CameraPixelSize(Distance(5.5e-6), Distance(6e-6)); },
            {"width", "height"}),
        recordCase<ReconstructionData::FourierFilter>(
            "FourierFilter", [] { return ReconstructionData::FourierFilter(1, 2, 3); },
            {"fourier_filter_x", "fourier_filter_y", "fourier_filter_radius"}),
        recordCase<ReconstructionSettings>("ReconstructionSettings", sampleReconstructionSettings,
                                           reconstructionSettingsChildren),
        recordCase<ReconstructionSettings>("DefaultReconstructionSettings", makeDefaultReconstructionSettings,
                                           reconstructionSettingsChildren),
        recordCase<ReconstructionSettings::TargetDimensions>(
            "TargetDimensions", [] { return ReconstructionSettings::TargetDimensions(512, 512, 96); }, {"x", "y", "z"}),
        recordCase<RegularizationSettings>("RegularizationSettings", sampleRegularization, regularizationChildren),
        recordCase<RegularizationSettings>(
            "DefaultRegularizationSettings", [] { return RegularizationSettings(); }, regularizationChildren),
        recordCase<HardwareAutofocusSettings>(
            "HardwareAutofocusSettings",
            [] {
                return HardwareAutofocusSettings(8, 4, DistanceMicrometres(1.5), 0.42, {0.6, -0.8});
            },
            {"nb_shots", "max_iterations", "min_stage_displacement", "sensitivity", "sensitivity_axis"}),
        recordCase<HardwareAutofocusSettings>(
            "DefaultHardwareAutofocusSettings", [] { return HardwareAutofocusSettings(); },
            {"nb_shots", "max_iterations", "min_stage_displacement", "sensitivity", "sensitivity_axis"}),
        recordCase<MipSettings>("MipSettings", [] { return MipSettings(20, 10); }, {"lower_bound", "upper_bound"}),
    };
}

TEST(AlgorithmRecordsTest, EveryRecordReadsBackFromJsonEqualWithItsChildrenInOrder)
{
    for (const auto& c : recordCases()) {
        SCOPED_TRACE(c.label);
        const auto record = c.make();
        EXPECT_EQ(childNames(*record), c.children);

        const auto stored = test::throughJson(*record);
        ASSERT_TRUE(stored);
        EXPECT_EQ(childNames(*stored), c.children) << "stored order";
        const auto back = c.read(*stored);
        EXPECT_TRUE(*back == static_cast<const Property&>(*record));
        EXPECT_EQ(back->name(), record->name());
        EXPECT_EQ(back->displayName(), record->displayName());
    }
}

TEST(AlgorithmRecordsTest, CopiesAndClonesShareNothingWithTheirSource)
{
    for (const auto& c : recordCases()) {
        SCOPED_TRACE(c.label);
        const auto source = c.make();
        const auto clone = std::dynamic_pointer_cast<GroupProperty>(source->clone());
        ASSERT_TRUE(clone);
        EXPECT_EQ(typeid(*clone), typeid(*source)) << "clone keeps the record's class";
        EXPECT_TRUE(*clone == static_cast<const Property&>(*source));
        // Change the first leaf of the clone and see the source unchanged.
        GroupProperty* group = clone.get();
        while (auto* nested = dynamic_cast<GroupProperty*>(group->value().front().get()))
            group = nested;
        const auto& leaf = group->value().front();
        if (auto* real = dynamic_cast<NumericProperty<double>*>(leaf.get()))
            real->setValue(real->value() + 1);
        else if (auto* integer = dynamic_cast<NumericProperty<int>*>(leaf.get()))
            integer->setValue(integer->value() + 1);
        else if (auto* text = dynamic_cast<SimpleProperty<std::string>*>(leaf.get()))
            text->setValue(text->value() + "x");
        else if (auto* flag = dynamic_cast<SimpleProperty<bool>*>(leaf.get()))
            flag->setValue(!flag->value());
        else if (auto* spectral = dynamic_cast<NumericProperty<SpectralDistance>*>(leaf.get()))
            spectral->setValue(SpectralDistance(spectral->value().count() + 1));
        else if (auto* distance = dynamic_cast<NumericProperty<Distance>*>(leaf.get()))
            distance->setValue(Distance(distance->value().count() + 1));
        else
            FAIL() << "no change for " << leaf->name();
        EXPECT_TRUE(*clone != static_cast<const Property&>(*source));
        EXPECT_TRUE(*c.make() == static_cast<const Property&>(*source));
    }
}

TEST(AlgorithmRecordsTest, RefusedDefaultConstructionLogsOnceAndThrowsTheMessage)
{
    struct Refusal
    {
        std::function<void()> construct;
        std::string message;
        std::string source;
    };
    const std::vector<Refusal> refusals = {
        {[] { MicroscopeDescription d; },
         "Don't construct a default MicroscopeDescription: this constructor is there for Qt's MetaType system",
         "MicroscopeDescription:"},
        {[] { ReconstructionData d; },
         "Don't construct a default ReconstructionData: this constructor is there for Qt's MetaType system",
         "ReconstructionData:"},
        {[] { ReconstructionSettings s; },
         "Don't construct a default ReconstructionSettings: this constructor is there for Qt's MetaType system",
         "ReconstructionSettings:"},
    };
    for (const auto& refusal : refusals) {
        SCOPED_TRACE(refusal.message);
        test::LogCapture log;
        EXPECT_EQ(messageOf<LogicError>(refusal.construct), refusal.message);
        const auto lines = log.matching(refusal.message);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].level, spdlog::level::err);
        EXPECT_NE(lines[0].text.find("Definitions"), std::string::npos);
        EXPECT_NE(lines[0].text.find(refusal.source), std::string::npos);
    }
}

TEST(MicroscopeDescriptionTest, ReadsUnderItsOwnKeyWhateverTheStoredName)
{
    const MicroscopeDescription description("ZV-K2", "S1", "1.0", 7);
    const MicroscopeDescription back(storedWithout(description, {}, "instrument"));
    EXPECT_EQ(back.name(), "microscope_description");
    EXPECT_EQ(back.displayName(), "Microscope Description");
    EXPECT_EQ(back.serial().value(), "S1");
}

TEST(MicroscopeDescriptionTest, MissingOrMistypedChildIsAStandardError)
{
    const MicroscopeDescription description("ZV-K2", "S1", "1.0", 7);
    EXPECT_THROW(MicroscopeDescription{storedWithout(description, {"serial"})}, std::out_of_range);
    EXPECT_THROW(MicroscopeDescription{storedWith(
                     description, std::make_shared<SimpleProperty<std::string>>("7", "electronics_revision", ""))},
                 std::bad_cast);
}

TEST(MicroscopeDescriptionTest, AssignedCopyIsIndependent)
{
    MicroscopeDescription a("ZV-K3", "A", "1", 1);
    const MicroscopeDescription b("ZV-K4", "B", "2", 2);
    a = b;
    EXPECT_TRUE(a == static_cast<const Property&>(b));
    a.serial().setValue("changed");
    EXPECT_EQ(b.serial().value(), "B");
}

TEST(ReconstructionDataTest, ChildrenAreReadInTheirFixedOrder)
{
    const ReconstructionData data = makeDefaultReconstructionData();
    struct Missing
    {
        Names without;
        std::string message;
    };
    const std::vector<Missing> cases = {
        {{"wavelength", "magnification"}, "wavelength not found in property reconstruction_data"},
        {{"bandpass", "hologram_dimensions", "wavelength"}, "bandpass not found in property reconstruction_data"},
        {{"hologram_dimensions"}, "hologram_dimensions not found in property reconstruction_data"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(messageOf<ValidationError>([&] { ReconstructionData r(storedWithout(data, c.without)); }), c.message);
    }
}

TEST(ReconstructionDataTest, StoredNamesGiveWayToTheKey)
{
    const ReconstructionData data = sampleReconstructionData();
    GroupProperty stored = storedWithout(data, {}, "other");
    stored.setDisplayName("Shown");
    const ReconstructionData back(stored);
    EXPECT_EQ(back.name(), "reconstruction_data");
    EXPECT_EQ(back.displayName(), "Reconstruction Data");
    EXPECT_EQ(back.bandpass().coordJ().value(), 310.0);
}

TEST(ReconstructionDataTest, NestedGroupsOfAnotherNameAreRefused)
{
    const GroupProperty dims(
        {std::make_shared<NumericProperty<int>>(1, "x", ""), std::make_shared<NumericProperty<int>>(2, "y", "")},
        "holo_dims", "");
    EXPECT_EQ(messageOf<ValidationError>([&] { ReconstructionData::HoloDimensions d(dims); }),
              "Invalid name holo_dims (expected hologram_dimensions)");
    const GroupProperty size({std::make_shared<NumericProperty<Distance>>(Distance(1), "width", ""),
                              std::make_shared<NumericProperty<Distance>>(Distance(2), "height", "")},
                             "pixel", "");
    EXPECT_EQ(messageOf<ValidationError>([&] { ReconstructionData::CameraPixelSize s(size); }),
              "Invalid name pixel (expected camera_pixel_size)");
    const GroupProperty filter(GroupProperty::Children(), "filter", "");
    EXPECT_EQ(messageOf<ValidationError>([&] { ReconstructionData::FourierFilter f(filter); }),
              "Invalid name filter (expected fourier_filter)");

    // Nested inside the record, under the right key but with the wrong name of its own.
    const ReconstructionData data = makeDefaultReconstructionData();
    GroupProperty::Children children;
    for (const auto& child : data.value())
        children.push_back(child->name() == "hologram_dimensions" ? dims.clone() : child->clone());
    const GroupProperty stored(children, "reconstruction_data", "");
    EXPECT_EQ(messageOf<ValidationError>([&] { ReconstructionData r(stored); }),
              "hologram_dimensions not found in property reconstruction_data");
}

TEST(ReconstructionDataTest, FourierFilterWithoutAChildIsAcceptedUntilItIsAsked)
{
    const GroupProperty partial({std::make_shared<NumericProperty<double>>(1.0, "fourier_filter_x", "")},
                                "fourier_filter", "");
    const ReconstructionData::FourierFilter filter(partial);
    EXPECT_EQ(filter.x().value(), 1.0);
    EXPECT_THROW(filter.radius(), std::out_of_range);
}

TEST(ReconstructionDataTest, DefaultsAreThoseOfTheBuiltInSettings)
{
    const ReconstructionData data = makeDefaultReconstructionData();
    EXPECT_EQ(data.hologramDimensions().x().value(), 1024);
    EXPECT_EQ(data.hologramDimensions().y().value(), 1024);
    EXPECT_EQ(data.fourierFilter().radius().value(), 0.0);
    EXPECT_EQ(data.fourierFilterApod().value(), 1.0);
    EXPECT_EQ(static_cast<double>(data.mountingMediumRI().value()), 1.33);
    EXPECT_EQ(data.mountingMediumName().value(), "water");
    EXPECT_EQ(data.magnification().value(), 58.0);
    EXPECT_EQ(data.wavelength().value().count(), 5.2e-7);
    EXPECT_EQ(data.cameraPixelSize().width().value().count(), 5.5e-6);
    EXPECT_EQ(data.cameraPixelSize().height().value().count(), 5.5e-6);
    EXPECT_TRUE(data.bandpass() == static_cast<const Property&>(BandPass1024(256, 256, 170, "BandPass")));
    EXPECT_EQ(data.bandpass().displayName(), "BandPass");
}

TEST(ReconstructionSettingsTest, RecordsStoredWithoutRytovGridReadAsTheOriginalGrid)
{
    const ReconstructionSettings defaults = makeDefaultReconstructionSettings();
    EXPECT_EQ(defaults.rytovDimensions().x().value(), 512);
    EXPECT_EQ(defaults.rytovDimensions().y().value(), 512);

    const ReconstructionSettings older(storedWithout(defaults, {"rytov_dimensions"}));
    EXPECT_EQ(older.rytovDimensions().x().value(), 1024);
    EXPECT_EQ(older.rytovDimensions().y().value(), 1024);
    EXPECT_EQ(older.rytovDimensions().name(), "rytov_dimensions");
    EXPECT_TRUE(older.rytovDimensions()
                == static_cast<const Property&>(ReconstructionSettings::originalRytovDimensions));
    EXPECT_EQ(childNames(older).back(), "rytov_dimensions");
}

TEST(ReconstructionSettingsTest, MissingAndMistypedChildrenAreReportedInReadingOrder)
{
    const ReconstructionSettings defaults = makeDefaultReconstructionSettings();
    const std::string wrongType = "rytov_dimensions in property reconstruction_settings doesn't match expected type: ";
    const std::string message = messageOf<ValidationError>([&] {
        ReconstructionSettings r(
            storedWith(defaults, std::make_shared<NumericProperty<int>>(5, "rytov_dimensions", "")));
    });
    EXPECT_EQ(message.substr(0, wrongType.size()), wrongType);

    EXPECT_EQ(messageOf<ValidationError>([&] {
                  ReconstructionSettings r(storedWithout(defaults, {"disc_minimum_deviation", "apodization"}));
              }),
              "disc_minimum_deviation not found in property reconstruction_settings");

    // The outlier key is stored with an underscore between the letters of MAD, and read only so.
    GroupProperty::Children children;
    for (const auto& child : defaults.value()) {
        if (child->name() == "outlier_m_a_d_multiplicator")
            children.push_back(std::make_shared<NumericProperty<double>>(2.0, "outlier_mad_multiplicator", ""));
        else
            children.push_back(child->clone());
    }
    EXPECT_EQ(messageOf<ValidationError>(
                  [&] { ReconstructionSettings r(GroupProperty(children, "reconstruction_settings", "")); }),
              "outlier_m_a_d_multiplicator not found in property reconstruction_settings");
}

TEST(ReconstructionSettingsTest, DefaultsStoreTheVoxelDepthInMetres)
{
    const ReconstructionSettings defaults = makeDefaultReconstructionSettings();
    EXPECT_EQ(defaults.apodization().value(), 0.0625);
    EXPECT_EQ(defaults.maxWrappedPixels().value(), 100);
    EXPECT_EQ(defaults.targetDims().x().value(), 512);
    EXPECT_EQ(defaults.targetDims().y().value(), 512);
    EXPECT_EQ(defaults.targetDims().z().value(), 96);
    EXPECT_EQ(defaults.voxelDepth().value().count(), 4e-7);
    EXPECT_EQ(defaults.minUnwrappedHologramsInSet().value(), 1);
    EXPECT_EQ(defaults.lowFringeQualityThreshold().value(), 0.2);
    EXPECT_EQ(defaults.outlierMADMultiplicator().value(), 2.0);
    EXPECT_EQ(defaults.fqMinimumDeviation().value(), 0.05);
    EXPECT_EQ(defaults.resMinimumDeviation().value(), 100.0);
    EXPECT_EQ(defaults.discMinimumDeviation().value(), 1000.0);
    const auto stored = test::throughJson(defaults);
    ASSERT_TRUE(stored);
    EXPECT_EQ(dynamic_cast<const NumericProperty<Distance>&>(*stored->at("voxel_depth")).value().count(), 4e-7);
}

TEST(ReconstructionSettingsTest, TargetDimensionsOfAnotherNameAreRefused)
{
    const GroupProperty dims({std::make_shared<NumericProperty<int>>(1, "x", ""),
                              std::make_shared<NumericProperty<int>>(2, "y", ""),
                              std::make_shared<NumericProperty<int>>(3, "z", "")},
                             "target", "");
    EXPECT_EQ(messageOf<ValidationError>([&] { ReconstructionSettings::TargetDimensions t(dims); }),
              "Invalid target dimension name target (expected target_dims)");
}

TEST(RegularizationSettingsTest, SwitchedOffRecordKeepsEveryDefault)
{
    const RegularizationSettings defaults;
    EXPECT_TRUE(defaults == static_cast<const Property&>(makeDefaultRegularizationSettings()));

    const RegularizationSettings tuned = sampleRegularization();
    const RegularizationSettings off(storedWith(tuned, std::make_shared<SimpleProperty<bool>>(false, "enabled", "")));
    EXPECT_TRUE(off == static_cast<const Property&>(defaults));
    EXPECT_EQ(off.maximumIterations().value(), 2000);

    const GroupProperty onlyOff({std::make_shared<SimpleProperty<bool>>(false, "enabled", "")},
                                "regularization_settings", "");
    EXPECT_NO_THROW(RegularizationSettings{onlyOff});
}

TEST(RegularizationSettingsTest, SwitchedOnRecordNeedsEveryChild)
{
    const GroupProperty onlyOn({std::make_shared<SimpleProperty<bool>>(true, "enabled", "")}, "regularization_settings",
                               "");
    EXPECT_EQ(messageOf<ValidationError>([&] { RegularizationSettings r(onlyOn); }),
              "ri_background not found in property regularization_settings");

    const GroupProperty noFlag(GroupProperty::Children(), "regularization_settings", "");
    EXPECT_THROW(RegularizationSettings{noFlag}, std::out_of_range);
    const GroupProperty textFlag({std::make_shared<SimpleProperty<std::string>>("true", "enabled", "")},
                                 "regularization_settings", "");
    EXPECT_THROW(RegularizationSettings{textFlag}, std::bad_cast);
}

TEST(HardwareAutofocusSettingsTest, DefaultStoresMetresAndATwoElementAxis)
{
    const HardwareAutofocusSettings defaults;
    EXPECT_EQ(defaults.nbShots().value(), 6);
    EXPECT_EQ(defaults.maxIterations().value(), 3);
    EXPECT_EQ(defaults.minStageDisplacement().value().count(), 0.2 / 1000000);
    EXPECT_EQ(defaults.sensitivity().value(), 0.0);
    const auto stored = test::throughJson(defaults);
    ASSERT_TRUE(stored);
    const auto& axis = dynamic_cast<const GroupProperty&>(*stored->at("sensitivity_axis"));
    EXPECT_EQ(childNames(axis), (Names{"axis_0", "axis_1"}));
    for (const auto& element : axis.value())
        EXPECT_EQ(dynamic_cast<const NumericProperty<double>&>(*element).value(), 0.0);
    EXPECT_EQ(
        HardwareAutofocusSettings(1, 1, DistanceMicrometres(1.5), 0, {0, 0}).minStageDisplacement().value().count(),
        1.5e-6);
}

TEST(HardwareAutofocusSettingsTest, SensitivityAxisNeedsTwoElementsAndIgnoresMore)
{
    const HardwareAutofocusSettings record(6, 3, DistanceMicrometres(0.2), 1.0, {0.25, 0.75});
    auto axisOf = [](std::vector<double> values) {
        std::vector<NumericProperty<double>> elements;
        for (size_t i = 0; i < values.size(); ++i)
            elements.emplace_back(values[i], "component" + std::to_string(i), "");
        return std::make_shared<HardwareAutofocusSettings::AxisList>(elements, "sensitivity_axis", "");
    };

    const HardwareAutofocusSettings three(storedWith(record, axisOf({0.25, 0.75, 9.0})));
    EXPECT_TRUE(three == static_cast<const Property&>(record)) << "elements renamed axis_0, axis_1; third dropped";
    EXPECT_EQ(three.sensitivityAxis().size(), 2u);

    EXPECT_THROW(HardwareAutofocusSettings{storedWith(record, axisOf({0.25}))}, std::out_of_range);

    const auto mistyped = std::make_shared<GroupProperty>(
        GroupProperty::Children{std::make_shared<NumericProperty<int>>(1, "axis_0", ""),
                                std::make_shared<NumericProperty<double>>(1.0, "axis_1", "")},
        "sensitivity_axis", "");
    EXPECT_EQ(messageOf<ValidationError>([&] { HardwareAutofocusSettings h(storedWith(record, mistyped)); }),
              "Couldn't convert sensitivity_axis");
}

TEST(HardwareAutofocusSettingsTest, AssignmentTakesTheDisplayNameToo)
{
    HardwareAutofocusSettings a;
    HardwareAutofocusSettings b(9, 9, DistanceMicrometres(2.0), 0.5, {1.0, 0.0});
    b.setDisplayName("Laser Autofocus");
    a = b;
    EXPECT_EQ(a.displayName(), "Laser Autofocus");
    EXPECT_EQ(a.name(), "hardware_autofocus_settings");
    EXPECT_TRUE(a == static_cast<const Property&>(b));
    a.sensitivityAxis()[0].setValue(7.0);
    EXPECT_EQ(b.sensitivityAxis()[0].value(), 1.0);

    HardwareAutofocusSettings moved(std::move(b));
    EXPECT_EQ(moved.nbShots().value(), 9);
}

TEST(MipSettingsTest, DefaultRangeAndUnorderedBoundsAccepted)
{
    const MipSettings defaults;
    EXPECT_EQ(defaults.lowerBound().value(), -5);
    EXPECT_EQ(defaults.upperBound().value(), 15);
    const MipSettings reversed(20, 10);
    EXPECT_EQ(reversed.lowerBound().value(), 20);
    const GroupProperty empty(GroupProperty::Children(), "mip_settings", "");
    EXPECT_EQ(messageOf<ValidationError>([&] { MipSettings m(empty); }),
              "upper_bound not found in property mip_settings");
}

} // namespace
} // namespace zv
