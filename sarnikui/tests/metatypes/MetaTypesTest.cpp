// The value types of the window library's signals and slots as Qt's meta-type system knows them
// after the application's start-up registration: every signature and declared name resolves to
// its C++ type, each carrying signal or slot finds its argument type under the name its signature
// writes, the operations Qt sees for each type, and the behaviours that follow (enumerations
// streamed as integers, no default value of types without a default constructor, container
// conversions registered once, frames crossing threads without a pixel copy).

#include "MetaTypesSupport.h"

#include <sarnikui/SarnikMainWindow.h>
#include <sarnikui/widgets/FluoControlForm.h>
#include <sarnikui/widgets/FluoImageViewer.h>
#include <sarnikui/widgets/FluoImageViewerEmbed.h>
#include <sarnikui/widgets/Q4DSetupDialog.h>
#include <sarnikui/widgets/QAcquisitionInfo.h>
#include <sarnikui/widgets/QChooseColorButton.h>
#include <sarnikui/widgets/QFancyMenuBar.h>
#include <sarnikui/widgets/QFluoAndSphereControlsWrapper.h>
#include <sarnikui/widgets/QFluoSetupDialog.h>
#include <sarnikui/widgets/QIStainPicker.h>
#include <sarnikui/widgets/QITimeLine.h>
#include <sarnikui/widgets/QImageVisualization.h>
#include <sarnikui/widgets/QInteractivePanelView.h>
#include <sarnikui/widgets/QMicroscopeOptions.h>
#include <sarnikui/widgets/QPieButton.h>
#include <sarnikui/widgets/QRIBackgroundDialog.h>
#include <sarnikui/widgets/QResizeToolButton.h>
#include <sarnikui/widgets/QStainInfoDialog.h>
#include <sarnikui/widgets/QTimePanel.h>
#include <sarnikui/widgets/QVTKImageWidget.h>
#include <sarnikui/widgets/QVTKSphereControl.h>
#include <sarnikui/widgets/QWhiteLight.h>
#include <sarnikui/widgets/postprocessing/Container.h>
#include <sarnikui/widgets/postprocessing/Definitions.h>
#include <sarnikui/widgets/postprocessing/QHistogramWidget.h>
#include <sarnikui/widgets/postprocessing/QProcessingDisplay.h>
#include <sarnikui/widgets/postprocessing/Tab.h>

#include <algochain/AlgoChainMetaTypes.h>
#include <algochain/StainProperties.h>
#include <api/NewStainsManager.h>
#include <definitions/MicroscopeDescription.h>
#include <definitions/acquisition/AcquisitionSettings.h>
#include <definitions/acquisition/SetupMetadata.h>
#include <definitions/fluo/FluoParameters.h>
#include <devices/CapabilitiesDescription.h>
#include <framestore/FrameStoreMetaTypes.h>
#include <rendering/RenderingParams.h>
#include <storage/StorageMetaTypes.h>
#include <storage/testing/AcquisitionWriter.h>
#include <testsupport/LogCapture.h>
#include <zvtools/ColorMap.h>
#include <zvtools/MessageHandler.h>
#include <zvtools/ZVError.h>

#include <QAbstractButton>
#include <QBuffer>
#include <QDataStream>
#include <QImage>
#include <QMetaMethod>
#include <QMouseEvent>
#include <QSequentialIterable>
#include <QThread>

#include <vtkMatrix4x4.h>

#include <boost/filesystem/path.hpp>
#include <boost/optional.hpp>

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

namespace zv::sarnikui {
namespace {

using postpro::DetailedContentType;
using postpro::Definitions::PostProcessingType;
using test::registerAtStartUp;

// The frame templates written out, so that the aliases are checked against them and not against
// themselves.
using WhiteLightFrame = framedata::FrameData<unsigned char, 2, FrameDataType{302}, annotations::Annotations>;
using FluoFrame = framedata::FrameData<unsigned char, 2, FrameDataType{303}, FluoAnnotations>;
using RIVolFrame = framedata::FrameData3D<float, FrameDataType{200}, annotations::RIVol>;
using StainedRIVolFrame = framedata::FrameData3D<unsigned int, FrameDataType{300}, annotations::VolumeAnnotations>;
using StainedRIPlaneFrame = framedata::FrameData<unsigned int, 2, FrameDataType{301}, annotations::PlaneAnnotations>;
using FluoFramesMap = QMap<FluoChannel, FluoFrame>;

// The registration writes into Qt's process-wide type registry, so one run serves all tests of the
// suite and nothing is undone afterwards. A test may therefore rely on the start-up names, but
// must not assume that a type is still unregistered, because an earlier test may already have used
// it.
class MetaTypesTest : public ::testing::Test
{
protected:
    // GoogleTest calls this once, before the first test of the suite, and not again for each test.
    static void SetUpTestSuite() { registerAtStartUp(); }
};

// Gives the meta-type the compiler builds for T itself, without a lookup by name, so it can serve
// as the expected side of a comparison with what Qt finds by name. T is written out by the caller,
// so a wrong alias elsewhere cannot leak into the expectation.
template <typename T>
QMetaType type()
{
    return QMetaType::fromType<T>();
}

// One expectation: looking up the name must give the type.
struct NamedType
{
    // This owns its text because the prefixed names are put together at run time; a bare pointer
    // into the temporary array would dangle once the row is stored.
    QByteArray name;
    QMetaType type;
};

// Qt's name table maps text to types and knows nothing of namespaces or using-declarations. Each
// spelling that a signature may write therefore needs an entry of its own, and this test walks
// through the spellings one by one. A spelling that resolves to a different type fails just like
// one that resolves to nothing.
TEST_F(MetaTypesTest, EverySignatureAndDeclaredNameResolvesToItsType)
{
    std::vector<NamedType> rows;
    // These aliases are paired with the frame templates written out above, so an alias that came
    // to mean another template instance would show up as a different id.
    const std::vector<std::pair<const char*, QMetaType>> frames{
        {"WhiteLight", QMetaType::fromType<WhiteLightFrame>()},
        {"FluoImage", QMetaType::fromType<FluoFrame>()},
        {"RIVol", QMetaType::fromType<RIVolFrame>()},
        {"StainedRIVol", QMetaType::fromType<StainedRIVolFrame>()},
        {"StainedRIPlane", QMetaType::fromType<StainedRIPlaneFrame>()},
        {"FluoImagesMap", QMetaType::fromType<FluoFramesMap>()},
    };
    // Inside this loop the name type is the meta-type of the pair and hides the helper template
    // type<T>().
    for (const auto& [alias, type] : frames) {
        // Crosses six aliases with three prefixes, which makes 18 rows. RIVol, for example, is
        // also looked up as framedata::RIVol and zv::framedata::RIVol.
        for (const char* prefix : {"", "framedata::", "zv::framedata::"})
            rows.push_back({QByteArray(prefix).append(alias), type});
    }
    // The remaining names do not follow the prefix pattern and are listed as written. The loop
    // above yields zv::framedata::FluoImagesMap, for instance, but not zv::FluoImagesMap, which
    // has its own row here.
    const std::vector<NamedType> named{
        {"zv::FluoImagesMap", QMetaType::fromType<FluoFramesMap>()},
        {"AcquisitionSettings", QMetaType::fromType<AcquisitionSettings>()},
        {"zv::AcquisitionSettings", QMetaType::fromType<AcquisitionSettings>()},
        {"MicroscopeDescription", QMetaType::fromType<MicroscopeDescription>()},
        {"zv::MicroscopeDescription", QMetaType::fromType<MicroscopeDescription>()},
        {"devices::CapabilitiesDescription", QMetaType::fromType<devices::CapabilitiesDescription>()},
        {"zv::devices::CapabilitiesDescription", QMetaType::fromType<devices::CapabilitiesDescription>()},
        {"FluoParameters", QMetaType::fromType<FluoParameters>()},
        {"zv::FluoParameters", QMetaType::fromType<FluoParameters>()},
        {"FluoChannel", QMetaType::fromType<FluoChannel>()},
        {"zv::FluoChannel", QMetaType::fromType<FluoChannel>()},
        {"FrameDescription", QMetaType::fromType<storage::FrameDescription>()},
        {"storage::FrameDescription", QMetaType::fromType<storage::FrameDescription>()},
        {"zv::storage::FrameDescription", QMetaType::fromType<storage::FrameDescription>()},
        {"storage::FramesContentMap", QMetaType::fromType<storage::FramesContentMap>()},
        {"const zv::ColorMap*", QMetaType::fromType<const ColorMap*>()},
        {"boost::filesystem::path", QMetaType::fromType<boost::filesystem::path>()},
        {"Stainwise", QMetaType::fromType<Stainwise>()},
        {"boost::optional<Stainwise>", QMetaType::fromType<boost::optional<Stainwise>>()},
        {"ValRange<cuComplex>", QMetaType::fromType<algochain::parameters::ValRange<cuComplex>>()},
        {"ZVError", QMetaType::fromType<ZVError>()},
        {"zv::SetupMetadata", QMetaType::fromType<SetupMetadata>()},
    };
    rows.insert(rows.end(), named.begin(), named.end());
    for (const NamedType& row : rows) {
        SCOPED_TRACE(row.name.constData());
        // The name is brought to Qt's normalized spelling first, since that is the form signatures
        // are stored in. The lookup also has to precede the id() call below: id() registers a type
        // under its own name on first use, which could make the name resolvable by the test's own
        // doing.
        const QMetaType found = QMetaType::fromName(QMetaObject::normalizedType(row.name.constData()));
        // An invalid meta-type ends the test here, with the trace naming the row, because
        // comparing its id would say nothing more.
        ASSERT_TRUE(found.isValid());
        // An alias registered for a type shares that type's id, so equal ids mean that both names
        // lead to the same C++ type.
        EXPECT_EQ(found.id(), row.type.id());
    }
}

// Qt 6 can build a meta-type for a type that has no Q_DECLARE_METATYPE, so the name lookups alone
// do not prove that the declaration is there. Defined is the compile-time flag the declaration
// sets; for an undeclared type it is 0, which makes this a failed expectation and not a build
// error.
TEST_F(MetaTypesTest, EveryDeclaredTypeCarriesItsDeclaration)
{
    // The flags depend on the headers included above. A wrapper needs more than its element's
    // declaration: Qt knows nothing of boost::optional by itself, so that row is checked apart
    // from the one for Stainwise.
    const std::vector<std::pair<const char*, bool>> declared{
        {"WhiteLight", QMetaTypeId2<WhiteLightFrame>::Defined},
        {"FluoImage", QMetaTypeId2<FluoFrame>::Defined},
        {"RIVol", QMetaTypeId2<RIVolFrame>::Defined},
        {"StainedRIVol", QMetaTypeId2<StainedRIVolFrame>::Defined},
        {"StainedRIPlane", QMetaTypeId2<StainedRIPlaneFrame>::Defined},
        {"FluoImagesMap", QMetaTypeId2<FluoFramesMap>::Defined},
        {"AcquisitionSettings", QMetaTypeId2<AcquisitionSettings>::Defined},
        {"MicroscopeDescription", QMetaTypeId2<MicroscopeDescription>::Defined},
        {"CapabilitiesDescription", QMetaTypeId2<devices::CapabilitiesDescription>::Defined},
        {"FluoParameters", QMetaTypeId2<FluoParameters>::Defined},
        {"FluoChannel", QMetaTypeId2<FluoChannel>::Defined},
        {"FrameDescription", QMetaTypeId2<storage::FrameDescription>::Defined},
        {"const zv::ColorMap*", QMetaTypeId2<const ColorMap*>::Defined},
        {"Stainwise", QMetaTypeId2<Stainwise>::Defined},
        {"boost::optional<Stainwise>", QMetaTypeId2<boost::optional<Stainwise>>::Defined},
        {"ZVError", QMetaTypeId2<ZVError>::Defined},
        {"SetupMetadata", QMetaTypeId2<SetupMetadata>::Defined},
        {"QPBStatus", QMetaTypeId2<QPBStatus>::Defined},
        {"COLORTABLETYPE", QMetaTypeId2<COLORTABLETYPE>::Defined},
        {"PostProcessingType", QMetaTypeId2<PostProcessingType>::Defined},
    };
    for (const auto& [what, defined] : declared) {
        SCOPED_TRACE(what);
        // A failed expectation lets the loop go on, so one run lists all types without a
        // declaration.
        EXPECT_TRUE(defined);
    }
}

// Covers the enumerations declared by the window library itself, whose names become known to Qt
// when qMetaTypeId is first called for them.
TEST_F(MetaTypesTest, TheLibrarysOwnTypesAreKnownByTheirDeclaredNamesFromTheirFirstUse)
{
    // Building the rows is already part of the test: each qMetaTypeId call registers its type
    // under the declared name. The vector is complete before the loop starts, so the registrations
    // come before the lookups by name. Moving the calls behind fromName could make the lookup
    // return an invalid type.
    const std::vector<std::tuple<const char*, int, QMetaType>> rows{
        {"zv::sarnikui::QPBStatus", qMetaTypeId<QPBStatus>(), type<QPBStatus>()},
        {"zv::sarnikui::COLORTABLETYPE", qMetaTypeId<COLORTABLETYPE>(), type<COLORTABLETYPE>()},
        {"zv::sarnikui::postpro::Definitions::PostProcessingType", qMetaTypeId<PostProcessingType>(),
         type<PostProcessingType>()},
    };
    for (const auto& [name, firstUse, metaType] : rows) {
        SCOPED_TRACE(name);
        // Both ways to the type, the declaration's id and the compiler-built meta-type, have to
        // end at one registry entry.
        EXPECT_EQ(firstUse, metaType.id());
        EXPECT_EQ(QMetaType::fromName(name), metaType);
    }
}

/// One argument (or, with argument -1, the return value) of a signal or slot, the method found by
/// the signature as the library's connections write it.
struct Carrier
{
    // Points to a class's static meta-object, which lives as long as the program; no widget has to
    // be created to inspect its methods.
    const QMetaObject* owner;
    // Type names stand here as the class's header spells them, with or without a namespace,
    // because moc keeps that text and the lookup compares text.
    const char* signature;
    // Counts from zero: in paramsChanged(StainColor,int,FluoChannel) the channel is argument 2 and
    // the colour argument 0.
    int argument;
    QMetaType type;
};

// Checks the connection side of the type system: first that the method exists under exactly this
// signature, then that the argument's meta-type is the expected C++ type. A renamed method, a
// changed parameter or a different qualification of a type name in a header makes the first step
// fail; an argument type Qt cannot resolve makes the second fail.
TEST_F(MetaTypesTest, EachCarrierFindsItsArgumentTypeUnderItsSignatureName)
{
    using postpro::Container;
    using postpro::QHistogramWidget;
    using postpro::Tab;
    using Voxels = QList<std::array<int, 3>>;
    // A signature is a separate entry in the meta-object, so loadVB is listed with one and with
    // two arguments. A method with several interesting arguments appears once for each of them, as
    // FluoControlForm's paramsChanged does with arguments 0 and 2. When a signal or slot changes
    // its parameters, its row has to change with it.
    const std::vector<Carrier> carriers{
        // Frames and frame maps.
        {&QWhiteLight::staticMetaObject, "onNewImage(framedata::WhiteLight)", 0, type<WhiteLightFrame>()},
        {&QFluoSetupDialog::staticMetaObject, "onNewWhiteLightImage(framedata::WhiteLight)", 0,
         type<WhiteLightFrame>()},
        {&QFluoSetupDialog::staticMetaObject, "onNewFluoImage(framedata::FluoImage)", 0, type<FluoFrame>()},
        {&QVTKImageWidget::staticMetaObject, "onNewVolume(framedata::RIVol)", 0, type<RIVolFrame>()},
        {&QVTKImageWidget::staticMetaObject, "onNewVolume(framedata::StainedRIVol)", 0, type<StainedRIVolFrame>()},
        {&SarnikMainWindow::staticMetaObject, "onNewRIVol(framedata::RIVol)", 0, type<RIVolFrame>()},
        {&SarnikMainWindow::staticMetaObject, "onNewStainedRIVol(framedata::StainedRIVol)", 0,
         type<StainedRIVolFrame>()},
        {&QImageVisualization::staticMetaObject, "newStainedRIPlane(framedata::StainedRIPlane)", 0,
         type<StainedRIPlaneFrame>()},
        {&SarnikMainWindow::staticMetaObject, "onNewStainedRIPlane(framedata::StainedRIPlane)", 0,
         type<StainedRIPlaneFrame>()},
        {&QFluoAndSphereControlsWrapper::staticMetaObject, "onNewFluoImagesDisplayed(FluoImagesMap)", 0,
         type<FluoFramesMap>()},
        {&SarnikMainWindow::staticMetaObject, "onFluoImagesChanged(FluoImagesMap)", 0, type<FluoFramesMap>()},
        // Records and descriptions.
        {&Q4DSetupDialog::staticMetaObject, "dialogOk(AcquisitionSettings)", 0, type<AcquisitionSettings>()},
        {&QRIBackgroundDialog::staticMetaObject, "dialogOk(AcquisitionSettings)", 0, type<AcquisitionSettings>()},
        {&QAcquisitionInfo::staticMetaObject, "setAcquisitionSettings(AcquisitionSettings)", 0,
         type<AcquisitionSettings>()},
        {&QMicroscopeOptions::staticMetaObject, "onDescription(MicroscopeDescription)", 0,
         type<MicroscopeDescription>()},
        {&QMicroscopeOptions::staticMetaObject, "onCapabilities(devices::CapabilitiesDescription)", 0,
         type<devices::CapabilitiesDescription>()},
        {&QFluoSetupDialog::staticMetaObject, "fluoParamsChanged(FluoParameters)", 0, type<FluoParameters>()},
        {&QFluoSetupDialog::staticMetaObject, "acquireSingleShot(FluoParameters)", 0, type<FluoParameters>()},
        {&QFluoSetupDialog::staticMetaObject, "startFluoSettings(FluoParameters)", 0, type<FluoParameters>()},
        {&QFluoSetupDialog::staticMetaObject, "dialogOk(FluoParametersList)", 0, type<FluoParametersList>()},
        {&FluoControlForm::staticMetaObject, "paramsChanged(StainColor,int,FluoChannel)", 2, type<FluoChannel>()},
        {&QFluoAndSphereControlsWrapper::staticMetaObject, "paramsChanged(StainColor,int,FluoChannel)", 2,
         type<FluoChannel>()},
        {&Container::staticMetaObject, "fluoParamsChanged(StainColor,int,FluoChannel)", 2, type<FluoChannel>()},
        {&QITimeLine::staticMetaObject, "onFluoParamsChanged(StainColor,int,FluoChannel)", 2, type<FluoChannel>()},
        {&QFluoAndSphereControlsWrapper::staticMetaObject, "onArchiveLoaded(std::vector<FluoChannel>)", 0,
         type<std::vector<FluoChannel>>()},
        {&QITimeLine::staticMetaObject, "onArchiveLoaded(std::vector<FluoChannel>)", 0,
         type<std::vector<FluoChannel>>()},
        {&SarnikMainWindow::staticMetaObject, "onSelectedFrameChanged(storage::FrameDescription)", 0,
         type<storage::FrameDescription>()},
        {&QITimeLine::staticMetaObject, "onFramesChanged(storage::FramesContentMap)", 0,
         type<storage::FramesContentMap>()},
        {&QTimePanel::staticMetaObject, "onFramesChanged(storage::FramesContentMap)", 0,
         type<storage::FramesContentMap>()},
        {&Container::staticMetaObject, "setContentSet(std::set<DetailedContentType>)", 0,
         type<std::set<DetailedContentType>>()},
        {&QVTKImageWidget::staticMetaObject, "setColorMap(const zv::ColorMap*)", 0, type<const ColorMap*>()},
        {&SarnikMainWindow::staticMetaObject, "setColorMap(const zv::ColorMap*)", 0, type<const ColorMap*>()},
        {&Container::staticMetaObject, "setColorMap(const zv::ColorMap*)", 0, type<const ColorMap*>()},
        {&Tab::staticMetaObject, "setColorMap(const zv::ColorMap*)", 0, type<const ColorMap*>()},
        {&SarnikMainWindow::staticMetaObject, "onArchiveLoaded(boost::filesystem::path)", 0,
         type<boost::filesystem::path>()},
        {&SarnikMainWindow::staticMetaObject, "loadVB(boost::filesystem::path,qlonglong)", 0,
         type<boost::filesystem::path>()},
        {&SarnikMainWindow::staticMetaObject, "loadVB(boost::filesystem::path)", 0, type<boost::filesystem::path>()},
        {&SarnikMainWindow::staticMetaObject, "onSelectedStainChanged(boost::optional<Stainwise>)", 0,
         type<boost::optional<Stainwise>>()},
        {&SarnikMainWindow::staticMetaObject, "onRIGradPoint(std::pair<float,float>)", 0,
         type<std::pair<float, float>>()},
        {&SarnikMainWindow::staticMetaObject, "onGlowRIGradPoints(std::vector<std::pair<float,float>>)", 0,
         type<std::vector<std::pair<float, float>>>()},
        {&SarnikMainWindow::staticMetaObject, "onStainRIGradPoints(std::vector<std::pair<float,float>>)", 0,
         type<std::vector<std::pair<float, float>>>()},
        {&SarnikMainWindow::staticMetaObject, "stainingModeChanged(zv::NewStainsManager::Mode)", 0,
         type<NewStainsManager::Mode>()},
        {&QVTKImageWidget::staticMetaObject, "renderingParams()", -1, type<Rendering::RenderingParams>()},
        // Digital stains.
        {&QIStainPicker::staticMetaObject, "colorSet(int,StainColor)", 1, type<StainColor>()},
        {&FluoControlForm::staticMetaObject, "paramsChanged(StainColor,int,FluoChannel)", 0, type<StainColor>()},
        {&QITimeLine::staticMetaObject, "onFluoParamsChanged(StainColor,int,FluoChannel)", 0, type<StainColor>()},
        {&QInteractivePanelView::staticMetaObject, "sendStainRegion(int,StainRegion)", 1, type<StainRegion>()},
        {&QIStainPicker::staticMetaObject, "onStainsChanged(QList<Stainwise>)", 0, type<QList<Stainwise>>()},
        {&QStainInfoDialog::staticMetaObject, "setStainProperties(std::tuple<Stainwise,StainProperties>)", 0,
         type<std::tuple<Stainwise, StainProperties>>()},
        // The library's own types.
        {&QPieButton::staticMetaObject, "pressed(QPBStatus)", 0, type<QPBStatus>()},
        {&QIStainPicker::staticMetaObject, "buttonPressed(QPBStatus)", 0, type<QPBStatus>()},
        {&QChooseColorButton::staticMetaObject, "buttonPressed(QPBStatus)", 0, type<QPBStatus>()},
        {&FluoImageViewer::staticMetaObject, "setColorTable(COLORTABLETYPE)", 0, type<COLORTABLETYPE>()},
        {&Container::staticMetaObject, "setProcessingSet(std::set<Definitions::PostProcessingType>)", 0,
         type<std::set<PostProcessingType>>()},
        {&Tab::staticMetaObject, "addProcessings(std::set<Definitions::PostProcessingType>)", 0,
         type<std::set<PostProcessingType>>()},
        // Standard values, containers and pointers.
        {&QImageVisualization::staticMetaObject, "selectedVoxelChanged(std::array<int,3>)", 0,
         type<std::array<int, 3>>()},
        {&QImageVisualization::staticMetaObject, "stainDrawingEnd(QList<std::array<int,3>>)", 0, type<Voxels>()},
        {&QImageVisualization::staticMetaObject, "stainVoxels(QList<std::array<int,3>>)", 0, type<Voxels>()},
        {&QImageVisualization::staticMetaObject, "glowVoxels(QList<std::array<int,3>>)", 0, type<Voxels>()},
        {&QHistogramWidget::staticMetaObject, "newBounds(std::pair<double,double>)", 0,
         type<std::pair<double, double>>()},
        {&QHistogramWidget::staticMetaObject, "applyHistogram(std::pair<double,double>)", 0,
         type<std::pair<double, double>>()},
        {&QHistogramWidget::staticMetaObject, "onNewData(std::pair<QList<double>,QList<double>>)", 0,
         type<std::pair<QList<double>, QList<double>>>()},
        {&QProcessingDisplay::staticMetaObject, "onPreProcessedImage(QImage*)", 0, type<QImage*>()},
        {&QProcessingDisplay::staticMetaObject, "onPostProcessedImage(QImage*)", 0, type<QImage*>()},
        {&QResizeToolButton::staticMetaObject, "mousePressed(QMouseEvent*)", 0, type<QMouseEvent*>()},
        {&QResizeToolButton::staticMetaObject, "mouseMoved(QMouseEvent*)", 0, type<QMouseEvent*>()},
        {&QFancyMenuBar::staticMetaObject, "resizePress(QMouseEvent*)", 0, type<QMouseEvent*>()},
        {&QFancyMenuBar::staticMetaObject, "resizeMove(QMouseEvent*)", 0, type<QMouseEvent*>()},
        {&QVTKImageWidget::staticMetaObject, "sendMatrix(vtkMatrix4x4*)", 0, type<vtkMatrix4x4*>()},
        {&QVTKSphereControl::staticMetaObject, "rotateSphere(vtkMatrix4x4*)", 0, type<vtkMatrix4x4*>()},
        {&QFluoAndSphereControlsWrapper::staticMetaObject, "rotateSphere(vtkMatrix4x4*)", 0, type<vtkMatrix4x4*>()},
        {&QVTKSphereControl::staticMetaObject, "sendPlaneParams(double*)", 0, type<double*>()},
        {&QFluoAndSphereControlsWrapper::staticMetaObject, "sendPlaneParams(double*)", 0, type<double*>()},
        {&QVTKImageWidget::staticMetaObject, "newPlaneParams(double*)", 0, type<double*>()},
        {&FluoImageViewer::staticMetaObject, "newImage(const uchar*,int,int)", 0, type<const uchar*>()},
        {&QMicroscopeOptions::staticMetaObject, "onActionButton(QAbstractButton*)", 0, type<QAbstractButton*>()},
    };
    for (const Carrier& carrier : carriers) {
        // Names the class and signature in each failure message, since all rows share the same
        // expectations below.
        SCOPED_TRACE(std::string(carrier.owner->className()) + "::" + carrier.signature);
        // Normalizing removes spaces and turns a const T& parameter into T, so a row written with
        // the plain type also matches a slot that takes it by constant reference. The search
        // includes base classes, and the index it returns counts their methods too, which is what
        // method() expects.
        const int index = carrier.owner->indexOfMethod(QMetaObject::normalizedSignature(carrier.signature));
        EXPECT_GE(index, 0);
        // A signature that is not found gives -1. The row is then skipped and not asserted, so the
        // carriers after it are still checked in the same run.
        if (index < 0)
            continue;
        const QMetaMethod method = carrier.owner->method(index);
        // The only row with -1 is renderingParams(), whose return value is of interest; the others
        // go through parameterMetaType with their zero-based position.
        const QMetaType found =
            carrier.argument < 0 ? method.returnMetaType() : method.parameterMetaType(carrier.argument);
        EXPECT_TRUE(found.isValid());
        // Both type names are printed, because two meta-types that differ are otherwise hard to
        // tell apart in the output.
        EXPECT_EQ(found, carrier.type) << found.name() << " instead of " << carrier.type.name();
    }
}

/// The operations Qt's meta-type system finds for a type: ==, <, debug output, data-stream input
/// and output.
struct Operations
{
    // Label for the failure trace only; it is not looked up in Qt.
    const char* what;
    QMetaType type;
    // Whether Qt can compare two values with ==, which QVariant and property change checks build
    // on.
    bool equal;
    bool ordered;
    bool debug;
    // True only if both directions exist; a type that can be written but not read back counts as
    // false.
    bool stream;
};

// Qt finds these operations from the C++ operators of a type, and for containers, pairs and tuples
// from those of their elements. The false entries are expectations as well: giving a type a new
// operator makes its row fail until the table follows. Example: a pair of floats has all four,
// while a vector of such pairs keeps debug output but loses streaming, as QDataStream has no
// operators for std::vector. The tuple of Stainwise and StainProperties has no comparison although
// Stainwise alone does, so one element without the operator is enough.
TEST_F(MetaTypesTest, QtSeesTheOperationsOfEachType)
{
    // Pointers are compared and ordered by address, as Qt 6 does for every pointer type.
    const std::vector<Operations> rows{
        {"WhiteLight", type<WhiteLightFrame>(), true, false, false, false},
        {"FluoImage", type<FluoFrame>(), true, false, false, false},
        {"RIVol", type<RIVolFrame>(), true, false, false, false},
        {"StainedRIVol", type<StainedRIVolFrame>(), true, false, false, false},
        {"StainedRIPlane", type<StainedRIPlaneFrame>(), true, false, false, false},
        {"FluoImagesMap", type<FluoFramesMap>(), true, false, false, false},
        {"AcquisitionSettings", type<AcquisitionSettings>(), true, false, false, false},
        {"MicroscopeDescription", type<MicroscopeDescription>(), true, false, false, false},
        {"CapabilitiesDescription", type<devices::CapabilitiesDescription>(), true, false, false, false},
        {"FluoParameters", type<FluoParameters>(), true, false, false, false},
        {"FluoParametersList", type<FluoParametersList>(), true, false, false, false},
        {"FluoChannel", type<FluoChannel>(), true, true, false, true},
        {"std::vector<FluoChannel>", type<std::vector<FluoChannel>>(), true, true, false, false},
        {"FrameDescription", type<storage::FrameDescription>(), true, true, false, false},
        {"FramesContentMap", type<storage::FramesContentMap>(), true, false, false, false},
        {"std::set<DetailedContentType>", type<std::set<DetailedContentType>>(), true, true, false, false},
        {"const zv::ColorMap*", type<const ColorMap*>(), true, true, false, false},
        {"boost::filesystem::path", type<boost::filesystem::path>(), true, true, false, false},
        {"NewStainsManager::Mode", type<NewStainsManager::Mode>(), true, true, true, true},
        {"RenderingParams", type<Rendering::RenderingParams>(), false, false, false, false},
        {"StainColor", type<StainColor>(), true, true, false, false},
        {"StainRegion", type<StainRegion>(), true, true, false, false},
        {"QList<Stainwise>", type<QList<Stainwise>>(), true, true, false, false},
        {"boost::optional<Stainwise>", type<boost::optional<Stainwise>>(), true, true, false, false},
        {"std::tuple<Stainwise,StainProperties>", type<std::tuple<Stainwise, StainProperties>>(), false, false, false,
         false},
        {"Stainwise", type<Stainwise>(), true, true, false, false},
        {"QPBStatus", type<QPBStatus>(), true, true, false, true},
        {"COLORTABLETYPE", type<COLORTABLETYPE>(), true, true, false, true},
        {"std::set<PostProcessingType>", type<std::set<PostProcessingType>>(), true, true, false, false},
        {"std::array<int,3>", type<std::array<int, 3>>(), true, true, false, false},
        {"QList<std::array<int,3>>", type<QList<std::array<int, 3>>>(), true, true, false, false},
        {"std::pair<float,float>", type<std::pair<float, float>>(), true, true, true, true},
        {"std::vector<std::pair<float,float>>", type<std::vector<std::pair<float, float>>>(), true, true, true, false},
        {"std::pair<double,double>", type<std::pair<double, double>>(), true, true, true, true},
        {"std::pair<QList<double>,QList<double>>", type<std::pair<QList<double>, QList<double>>>(), true, true, true,
         true},
        {"QImage*", type<QImage*>(), true, true, false, false},
        {"QMouseEvent*", type<QMouseEvent*>(), true, true, false, false},
        {"vtkMatrix4x4*", type<vtkMatrix4x4*>(), true, true, false, false},
        {"double*", type<double*>(), true, true, false, false},
        {"const uchar*", type<const uchar*>(), true, true, false, false},
        {"QAbstractButton*", type<QAbstractButton*>(), true, true, false, false},
        {"SetupMetadata", type<SetupMetadata>(), true, false, false, false},
    };
    for (const Operations& row : rows) {
        SCOPED_TRACE(row.what);
        // Four independent expectations, so a row that is wrong in several columns reports each of
        // them.
        EXPECT_EQ(row.type.isEqualityComparable(), row.equal);
        EXPECT_EQ(row.type.isOrdered(), row.ordered);
        EXPECT_EQ(row.type.hasRegisteredDebugStreamOperator(), row.debug);
        EXPECT_EQ(row.type.hasRegisteredDataStreamOperators(), row.stream);
    }
}

// Writes an enumeration through its meta-type and compares the bytes with those of a plain 32-bit
// integer. Stored data thus depends on the numeric values and the size of the enumerations:
// renumbering the enumerators or choosing a smaller underlying type changes the bytes.
TEST_F(MetaTypesTest, LibraryEnumerationsStreamAsTheirIntegersAndHaveNoDebugOutput)
{
    const QPBStatus status = Selected;
    const COLORTABLETYPE table = BLUE;
    // The rows hold the addresses of the two constants above, untyped, so each pointer must match
    // the meta-type beside it and the constants must outlive the loop. The last column is the
    // integer expected in the stream.
    const std::vector<std::tuple<const char*, QMetaType, const void*, qint32>> rows{
        {"QPBStatus", type<QPBStatus>(), &status, 2},
        {"COLORTABLETYPE", type<COLORTABLETYPE>(), &table, 3},
    };
    for (const auto& [what, metaType, value, integer] : rows) {
        SCOPED_TRACE(what);
        QByteArray bytes;
        {
            // The inner scope ends the stream before the array is read. The meta-type writes
            // through the untyped pointer, and save returns false if the type has no stream
            // operators.
            QDataStream out(&bytes, QIODevice::WriteOnly);
            ASSERT_TRUE(metaType.save(out, value));
        }
        QByteArray expected;
        {
            QDataStream out(&expected, QIODevice::WriteOnly);
            // Both streams use the same default version and byte order. With big-endian as
            // QDataStream's default, Selected gives the four bytes 00 00 00 02.
            out << integer;
        }
        EXPECT_EQ(bytes, expected);
        QString text;
        {
            QDebug debug(&text);
            // A modifiable copy is needed because debugStream is not a const member, while the
            // loop's binding is const.
            QMetaType asked = metaType;
            // Without a debug operator the call returns false and writes nothing, which the check
            // for empty text confirms.
            EXPECT_FALSE(asked.debugStream(debug, value));
        }
        EXPECT_TRUE(text.isEmpty());
    }
}

// Qt can hold such types in variants and queued calls only by copying an existing value. Code that
// asks the meta-type for a fresh object gets a null pointer and must be ready for it.
TEST_F(MetaTypesTest, TypesWithoutDefaultConstructorAreOnlyCopied)
{
    // Declared as ZVError itself, so the object behind the address in the row has exactly the type
    // that its meta-type describes.
    const ZVError error = MissingDiskSpace(100, 1);
    const devices::CapabilitiesDescription capabilities("ZVK4", true, true, false, {}, "", false);
    const std::vector<std::tuple<const char*, QMetaType, const void*>> rows{
        {"ZVError", type<ZVError>(), &error},
        {"CapabilitiesDescription", type<devices::CapabilitiesDescription>(), &capabilities},
    };
    for (const auto& [what, metaType, value] : rows) {
        SCOPED_TRACE(what);
        // Without a source value, create would need the default constructor, so it allocates
        // nothing and returns null.
        EXPECT_EQ(metaType.create(), nullptr);
        // With a source value, create copy-constructs a new object on the heap, which now belongs
        // to this test.
        void* copy = metaType.create(value);
        ASSERT_NE(copy, nullptr);
        // Equality is asked for first, since equals returns false for a type without ==. That
        // would look like a bad copy when there is merely nothing to compare with.
        if (metaType.isEqualityComparable()) {
            EXPECT_TRUE(metaType.equals(copy, value));
        }
        // Runs the destructor and frees the memory; it must be called on the meta-type that
        // created the copy. The check above is an EXPECT, so a difference does not keep the copy
        // from being destroyed.
        metaType.destroy(copy);
    }
    const QVariant copied = QVariant::fromValue(error);
    // The cast below reads the variant's storage directly and is valid only if the variant holds
    // precisely this type, hence the assertion in front of it.
    ASSERT_EQ(copied.metaType(), type<ZVError>());
    EXPECT_EQ(static_cast<const ZVError*>(copied.constData())->problem, error.problem);
}

// Registering a list type also registers its conversion to Qt's generic sequence, and Qt warns
// when the same conversion is registered twice. No signal is emitted here: making the two
// connections is the whole trigger, and the log and the registry are examined afterwards.
TEST_F(MetaTypesTest, TwoConnectionsOfOneContainerTypeRegisterItsConversionsOnce)
{
    zv::test::LogCapture log;
    // Qt's own warnings pass through this handler while the connections are made. The previous
    // handler is kept so that it can be put back before the checks.
    const QtMessageHandler previous = qInstallMessageHandler(qMessageOutputHandler);
    test::StainListSender sender;
    QIStainPicker first(1, false);
    QIStainPicker second(2, false);
    // A queued call stores copies of its arguments until the receiver's thread takes them, so Qt
    // has to know the list as a meta-type at connection time. A direct connection would not need
    // that.
    ASSERT_TRUE(QObject::connect(&sender, &test::StainListSender::stains, &first, &QIStainPicker::onStainsChanged,
                                 Qt::QueuedConnection));
    // The second connection has the same signal and argument type but another receiver, so it
    // meets the registration left by the first.
    ASSERT_TRUE(QObject::connect(&sender, &test::StainListSender::stains, &second, &QIStainPicker::onStainsChanged,
                                 Qt::QueuedConnection));
    qInstallMessageHandler(previous);
    const QMetaType list = type<QList<Stainwise>>();
    // The converter gives read access to a list as a generic sequence; the mutable view on the
    // next line lets code change the list in place through the same interface.
    EXPECT_TRUE(QMetaType::hasRegisteredConverterFunction(list, type<QIterable<QMetaSequence>>()));
    EXPECT_TRUE(QMetaType::hasRegisteredMutableViewFunction(list, type<QIterable<QMetaSequence>>()));
    EXPECT_FALSE(log.contains("already registered"));
    EXPECT_EQ(QMetaType::fromName("QList<Stainwise>"), list);
    // The conversion is usable: a list in a variant is iterated as a sequence.
    Stainwise stain;
    // An arbitrary mark by which the element is recognised after the round trip through the
    // variant.
    stain.id = 7;
    const QVariant variant = QVariant::fromValue(QList<Stainwise>{stain});
    // Asserted first, since value() on a variant that cannot convert silently returns a
    // default-constructed result.
    ASSERT_TRUE(variant.canConvert<QSequentialIterable>());
    const QSequentialIterable iterable = variant.value<QSequentialIterable>();
    ASSERT_EQ(iterable.size(), 1);
    // The iterable hands out each element wrapped in a variant, so the Stainwise has to be
    // unpacked again before its id can be read.
    EXPECT_EQ(iterable.at(0).value<Stainwise>().id, 7);
}

// Sends one frame from a worker thread to two receivers on this thread and shows that the first
// gets the very same pixel buffer, while the dialog ends up displaying the same content.
TEST_F(MetaTypesTest, AQueuedFluorescenceImageFromAWorkerSharesItsPixels)
{
    test::FluoImageSender sender;
    QThread worker;
    // Only an object without a parent can be moved, which holds for this local sender. From here
    // on, queued calls to the sender run on the worker.
    sender.moveToThread(&worker);
    // The default run() of QThread starts an event loop, without which the queued emission below
    // would not be carried out.
    worker.start();

    const FluoFrame emitted = zv::test::patternedFluoImage(
        Location(WellAddress(1, 2, ""), Position(), 1, "location", "Location"), FluoChannel::GFP, 1, 8);
    // Stays empty until the slot has run, which is what the wait below tests. It is written and
    // read on this thread only, so it needs no lock.
    std::optional<FluoFrame> received;
    Qt::HANDLE receivedOn = nullptr;
    QObject receiver;
    // The receiver object serves as context: it lives on this thread, so the lambda is queued to
    // this thread's event loop. The lambda captures locals by reference, which works because the
    // function outlives the connection.
    QObject::connect(
        &sender, &test::FluoImageSender::image, &receiver,
        [&](const framedata::FluoImage& image) {
            received = image;
            receivedOn = QThread::currentThreadId();
        },
        Qt::QueuedConnection);
    // The dialog of the live preview takes it too, by the same road.
    QFluoSetupDialog dialog({FluoChannel::GFP}, {FluoChannel::GFP});
    // Connected after the receiver on purpose of order: slots are served in the order of
    // connection, and both queued calls wait in this thread's event queue, so the dialog's turn
    // comes second.
    QObject::connect(&sender, &test::FluoImageSender::image, &dialog, &QFluoSetupDialog::onNewFluoImage,
                     Qt::QueuedConnection);

    // Emitting has to happen on the worker, so the lambda is queued to the sender's thread. The
    // frame is captured by value and the lambda holds its own handle to it; the sender is captured
    // by reference and stays alive until the worker has stopped.
    QMetaObject::invokeMethod(
        &sender, [&sender, emitted] { emit sender.image(emitted); }, Qt::QueuedConnection);
    // The dialog starts on a one-pixel black image; its own copy of the signal comes after the
    // receiver's and replaces that.
    const FluoImageViewerEmbed* shown = dialog.viewer()->embedded();
    // Waits for both receivers, as the frame's arrival at the first does not mean that the dialog
    // has handled its call yet. The null check comes before the size is read.
    ASSERT_TRUE(test::waitFor(
        [&] { return received.has_value() && shown->image() != nullptr && shown->image()->size() != QSize(1, 1); }));
    // quit ends the worker's event loop and wait blocks until the thread has finished. A QThread
    // must not be destroyed while it runs, and the sender, which lives on it, is destroyed by this
    // thread.
    worker.quit();
    worker.wait();

    // Shows that the slot ran on the receiving thread and not on the one that emitted.
    EXPECT_EQ(receivedOn, QThread::currentThreadId());
    // Compares addresses, not pixels: equal pointers mean one shared buffer. The value comparison
    // further down would also hold for a full copy of the pixels.
    EXPECT_EQ(received->data(), emitted.data());
    EXPECT_EQ(received->dims(), emitted.dims());
    EXPECT_TRUE(*received == emitted);
    // Asserted before the loop, because reading eight scan lines of a smaller image would go out
    // of bounds.
    ASSERT_EQ(shown->image()->size(), QSize(8, 8));
    // Compares row by row since QImage may pad its scan lines, whereas the frame is read as
    // tightly packed, one byte per pixel: row 3 starts at byte 24. Only the content is compared
    // here, so the dialog is free to hold its own copy.
    for (int row = 0; row < 8; ++row)
        EXPECT_EQ(std::memcmp(shown->image()->constScanLine(row), emitted.data() + 8 * row, 8), 0) << row;
}

} // namespace
} // namespace zv::sarnikui
