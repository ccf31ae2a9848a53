// Stain editing through the pickers with the real stains manager, over a small synthetic
// refractive-index volume (two index populations) on the GPU layer's host back-end: a stain made
// from drawn voxels, then recoloured, renamed, hidden and deleted through the picker's requests,
// the manager's republished list redrawing every picker, wired as the main window wires them.

#include "SarnikuiTestSupport.h"

#include <sarnikui/widgets/QIStainPicker.h>
#include <sarnikui/widgets/QInteractiveLineEdit.h>

#include <api/NewStainsManager.h>
#include <algochain/AlgoChainMetaTypes.h>
#include <algochain/testing/GpuFixture.h>
#include <framestore/FrameKinds.h>
#include <framestore/FrameStoreMetaTypes.h>
#include <processing/backend/DataProvider.h>
#include <processing/backend/FrameProcessor.h>
#include <processing/backend/NonThreadedScheduler.h>
#include <processing/backend/Scheduler.h>
#include <processing/backend/ThreadPoolScheduler.h>
#include <processing/ppmgmt/ProcessingMetaTypes.h>
#include <properties/Quantity.h>

#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

namespace zv::sarnikui {
namespace {

/// 8 planes of 32 x 32: a cell of index 1.38 in a medium of 1.335.
framedata::RIVol twoPopulations()
{
    const int slices = 8, side = 32;
    auto voxels = std::make_unique<float[]>(static_cast<std::size_t>(slices * side * side));
    for (int z = 0; z < slices; ++z)
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x) {
                const bool cell = (x - 16) * (x - 16) + (y - 16) * (y - 16) < 64 && z > 1 && z < 6;
                voxels[static_cast<std::size_t>((z * side + y) * side + x)] = cell ? 1.38f : 1.335f;
            }
    const annotations::Annotations base(std::chrono::duration<double>(1.0), annotations::Annotations().location(), 0,
                                        0);
    const annotations::RIVol record(annotations::RIVol::VoxelSize(Distance(1e-7), Distance(1e-7), Distance(2e-7)),
                                    slices, "water", RIType(1.333), RIType(1.335), RIType(1.38), false, false, 10, 50.0,
                                    base);
    return framedata::RIVol({slices, side, side}, std::move(voxels), record);
}

class StainEditingIntegrationTest : public zv::test::GpuFixture
{
protected:
    void SetUp() override
    {
        GpuFixture::SetUp();
        registerFrameStoreMetaTypes();
        registerAlgoChainMetaTypes();
        registerProcessingMetaTypes();
        processing::Scheduler::configure_scheduler<processing::ThreadPoolScheduler>();
        manager = std::make_unique<NewStainsManager>();
        for (int id = 0; id < 3; ++id) {
            pickers.push_back(std::make_unique<QIStainPicker>(id, false));
            wire(*pickers.back());
        }
        QObject::connect(manager.get(), &NewStainsManager::canCreateStainChanged,
                         [this](bool can) { canCreate = can; });
        QObject::connect(manager.get(), &NewStainsManager::stainsChanged,
                         [this](const QList<Stainwise>& stains) { published.push_back(stains); });
        manager->setDataSource(providers);
        providers.first->setData(twoPopulations());
        ASSERT_TRUE(zv::test::waitUntil([this] { return canCreate; }, std::chrono::seconds(30)));
    }

    void TearDown() override
    {
        pickers.clear();
        manager.reset();
        processing::Scheduler::configure_scheduler<processing::NonThreadedScheduler>();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        GpuFixture::TearDown();
    }

    /// As the main window: requests to the manager, the manager's list to every picker, and the
    /// staining mode that draws the new stain's voxels.
    void wire(QIStainPicker& picker)
    {
        QObject::connect(&picker, &QIStainPicker::colorSet, manager.get(), &NewStainsManager::changeStainColor);
        QObject::connect(&picker, &QIStainPicker::nameSet, manager.get(), &NewStainsManager::changeStainName);
        QObject::connect(&picker, &QIStainPicker::showRequest, manager.get(), &NewStainsManager::changeStainVisibility);
        QObject::connect(&picker, &QIStainPicker::deleteRequest, manager.get(), &NewStainsManager::deleteStain);
        QObject::connect(&picker, &QIStainPicker::deselectPickers, manager.get(),
                         &NewStainsManager::selectedStainIdChanged);
        QObject::connect(manager.get(), &NewStainsManager::stainsChanged, &picker, &QIStainPicker::onStainsChanged);
        QObject::connect(&picker, &QIStainPicker::newStainToProcess, [this](int id, QString name, QColor colour) {
            creating = Stainwise();
            creating.id = id;
            creating.name = name.toStdString();
            creating.color = StainColor(colour.name().toStdString());
        });
    }

    /// The end of the staining mode: the drawn voxels make the stain; every picker hears of it.
    void endStaining(const QList<std::array<int, 3>>& voxels)
    {
        if (voxels.size() > 1)
            manager->createStain(creating, voxels);
        for (auto& picker : pickers)
            picker->endStainCreation(creating.id, voxels.size() > 1);
    }

    const Stainwise* publishedStain(int id) const
    {
        if (published.empty())
            return nullptr;
        for (const Stainwise& stain : published.back())
            if (stain.id == id)
                return &stain;
        return nullptr;
    }

    processing::FrameProcessor::SourceProviders providers{std::make_shared<processing::DataProvider>(),
                                                          std::make_shared<processing::DataProvider>()};
    std::unique_ptr<NewStainsManager> manager;
    std::vector<std::unique_ptr<QIStainPicker>> pickers;
    std::vector<QList<Stainwise>> published;
    Stainwise creating;
    bool canCreate = false;
};

void pressOn(QWidget* widget)
{
    QTest::mousePress(widget, Qt::LeftButton, Qt::NoModifier, widget->rect().center());
    QTest::mouseRelease(widget, Qt::LeftButton, Qt::NoModifier, widget->rect().center());
}

TEST_F(StainEditingIntegrationTest, AStainIsMadeRecolouredRenamedHiddenAndDeletedThroughThePickers)
{
    QIStainPicker& picker = *pickers[0];
    picker.resize(100, 140);
    picker.show();

    // Created from the voxels drawn in the cell.
    pressOn(picker.pieButton());
    QMetaObject::invokeMethod(&picker, "colorSelected", Q_ARG(QColor, QColor(0, 120, 255)));
    ASSERT_TRUE(picker.creationPending());
    endStaining({{3, 16, 16}, {3, 16, 17}, {4, 15, 16}});
    ASSERT_NE(publishedStain(0), nullptr);
    EXPECT_EQ(publishedStain(0)->color, StainColor(0, 120, 255));
    EXPECT_FALSE(picker.isEmpty());
    EXPECT_EQ(picker.color(), StainColor(0, 120, 255));
    EXPECT_TRUE(pickers[1]->isEmpty()) << "the other slots stay empty";
    // The drawn voxels lie in the cell: the region spans its index.
    EXPECT_LE(publishedStain(0)->stainRegion.indexMin, 1.38 + 1e-6);
    EXPECT_GE(publishedStain(0)->stainRegion.indexMax, 1.38 - 1e-6);
    EXPECT_GT(publishedStain(0)->stainRegion.indexMin, 1.335 + 1e-3) << "not the medium";

    // Recoloured.
    QMetaObject::invokeMethod(&picker, "colorSelected", Q_ARG(QColor, QColor(255, 100, 0)));
    ASSERT_NE(publishedStain(0), nullptr);
    EXPECT_EQ(publishedStain(0)->color, StainColor(255, 100, 0));
    EXPECT_EQ(picker.color(), StainColor(255, 100, 0));

    // Renamed by typing.
    picker.setSelected(0);
    picker.nameEdit()->setFocus();
    picker.nameEdit()->selectAll();
    QTest::keyClicks(picker.nameEdit(), "Nucleus");
    ASSERT_NE(publishedStain(0), nullptr);
    EXPECT_EQ(publishedStain(0)->name, "Nucleus");
    EXPECT_EQ(picker.nameEdit()->text(), "Nucleus");

    // Hidden with the eye.
    pressOn(picker.showHideButton());
    ASSERT_NE(publishedStain(0), nullptr);
    EXPECT_FALSE(publishedStain(0)->isVisible);
    EXPECT_EQ(picker.status(), Hidden);

    // Deleted: the republished list empties every picker.
    pressOn(picker.deleteButton());
    EXPECT_EQ(publishedStain(0), nullptr);
    ASSERT_FALSE(published.empty());
    EXPECT_TRUE(published.back().isEmpty());
    for (const auto& each : pickers)
        EXPECT_TRUE(each->isEmpty());
}

TEST_F(StainEditingIntegrationTest, ACreationWithoutVoxelsLeavesNoStain)
{
    QIStainPicker& picker = *pickers[1];
    pressOn(picker.pieButton());
    QMetaObject::invokeMethod(&picker, "colorSelected", Q_ARG(QColor, QColor(0, 200, 0)));
    ASSERT_TRUE(picker.creationPending());
    endStaining({{3, 16, 16}});
    EXPECT_TRUE(picker.isEmpty());
    EXPECT_FALSE(picker.creationPending());
    EXPECT_EQ(publishedStain(1), nullptr);
}

} // namespace
} // namespace zv::sarnikui
