// The fluorescence and sphere panel: its tab states, the button texts from the stored switches
// and their toggling, the channel rows it builds, removes and enables, the signals it relays to
// the 3D view and to the real stains manager, and its two pages as pictures.

#include "SarnikuiTestSupport.h"
#include "VtkTestSupport.h"

#include <sarnikui/widgets/FluoControlForm.h>
#include <sarnikui/widgets/QFluoAndSphereControlsWrapper.h>
#include <sarnikui/widgets/QVTKSphereControl.h>

#include <algochain/testing/GpuFixture.h>
#include <api/NewStainsManager.h>
#include <processing/backend/Chain.h>
#include <testsupport/IsolatedSettings.h>
#include <testsupport/Screenshot.h>

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <vtkActor.h>
#include <vtkActorCollection.h>

#include <gtest/gtest.h>

#include <boost/any.hpp>

#include <functional>
#include <memory>
#include <tuple>
#include <vector>

namespace zv::sarnikui {
namespace {

const std::vector<FluoChannel> ALL = {FluoChannel::DAPI, FluoChannel::GFP, FluoChannel::OFP, FluoChannel::RFP};

/// Whether condition holds once the rows scheduled for deletion went: a local wait does not run
/// deferred deletions by itself.
bool afterDeferredDeletes(const std::function<bool()>& condition)
{
    return test::waitFor([&condition] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return condition();
    });
}

FluoImagesMap imagesOf(const std::vector<FluoChannel>& channels)
{
    FluoImagesMap images;
    for (FluoChannel channel : channels)
        images.insert(channel, framedata::FluoImage());
    return images;
}

/// Each test has a panel of its own (one sphere, so one render window at a time) and settings of its own.
class QFluoAndSphereControlsWrapperTest : public testing::Test
{
protected:
    void make(const std::vector<FluoChannel>& channels = ALL)
    {
        panel = std::make_unique<QFluoAndSphereControlsWrapper>(channels);
        panel->resize(400, 300);
    }

    QTabWidget* tabs() const { return panel->findChild<QTabWidget*>("tabWidget"); }
    QPushButton* axes() const { return panel->findChild<QPushButton*>("axesVisibility"); }
    QPushButton* caption() const { return panel->findChild<QPushButton*>("captionVisibility"); }
    QVBoxLayout* rowsLayout() const { return panel->findChild<QVBoxLayout*>("fluoControls"); }

    /// The channel names of the rows in the layout, top to bottom.
    std::vector<QString> rowNames() const
    {
        std::vector<QString> names;
        for (int i = 0; i < rowsLayout()->count(); ++i)
            if (auto* row = qobject_cast<FluoControlForm*>(rowsLayout()->itemAt(i)->widget()))
                names.push_back(row->findChild<QLabel*>("channelNameLabel")->text());
        return names;
    }
    FluoControlForm* row(FluoChannel channel) const
    {
        const QString name = QString::fromStdString(fluoChannelDisplayName(channel));
        for (int i = 0; i < rowsLayout()->count(); ++i)
            if (auto* form = qobject_cast<FluoControlForm*>(rowsLayout()->itemAt(i)->widget()))
                if (form->findChild<QLabel*>("channelNameLabel")->text() == name)
                    return form;
        return nullptr;
    }
    static bool rowEnabled(FluoControlForm* form) { return form->findChild<QToolButton*>("tbVisible")->isEnabled(); }

    zv::test::IsolatedSettings settings;
    std::unique_ptr<QFluoAndSphereControlsWrapper> panel;
};

TEST_F(QFluoAndSphereControlsWrapperTest, StartsWithTheSpherePageAloneAndDisabledRows)
{
    make();
    EXPECT_EQ(panel->objectName(), "QFluoAndSphereControlsWrapper");
    ASSERT_EQ(tabs()->count(), 1);
    EXPECT_EQ(tabs()->tabText(0), "3D Controls");
    EXPECT_TRUE(tabs()->tabBar()->isHidden());
    EXPECT_NE(tabs()->widget(0)->findChild<QVTKSphereControl*>(), nullptr);
    EXPECT_EQ(rowNames(), (std::vector<QString>{"DAPI", "FITC", "TRITC", "Cy5"}));
    for (FluoChannel channel : ALL)
        EXPECT_FALSE(rowEnabled(row(channel))) << fluoChannelDisplayName(channel);
    // The rows come after the spacer.
    EXPECT_NE(rowsLayout()->itemAt(0)->spacerItem(), nullptr);
}

TEST_F(QFluoAndSphereControlsWrapperTest, TheButtonTextsFollowTheStoredSwitches)
{
    const struct
    {
        const char* what;
        QVariant axesStored, textStored;
        const char* axesText;
        const char* captionText;
    } cases[] = {{"nothing stored", QVariant(), QVariant(), "Hide Axis && Cube", "Hide Grid && Caption"},
                 {"axes off", false, QVariant(), "Show Axis && Cube", "Hide Grid && Caption"},
                 {"caption off", true, false, "Hide Axis && Cube", "Show Grid && Caption"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QSettings stored;
        stored.clear();
        if (c.axesStored.isValid())
            stored.setValue("3DWindow/AxesDisplay", c.axesStored);
        if (c.textStored.isValid())
            stored.setValue("3DWindow/TextDisplay", c.textStored);
        make();
        EXPECT_EQ(axes()->text(), c.axesText);
        EXPECT_EQ(caption()->text(), c.captionText);
        panel.reset();
    }
}

TEST_F(QFluoAndSphereControlsWrapperTest, EachClickAsksForTheOppositeState)
{
    make();
    QSignalSpy axesRequests(panel.get(), &QFluoAndSphereControlsWrapper::toggleAxisVisibilityRequest);
    QSignalSpy captionRequests(panel.get(), &QFluoAndSphereControlsWrapper::toggleCaptionVisibilityRequest);
    axes()->click();
    EXPECT_EQ(axes()->text(), "Show Axis && Cube");
    axes()->click();
    caption()->click();
    ASSERT_EQ(axesRequests.count(), 2);
    EXPECT_FALSE(axesRequests.at(0).at(0).toBool());
    EXPECT_TRUE(axesRequests.at(1).at(0).toBool());
    EXPECT_EQ(axes()->text(), "Hide Axis && Cube");
    ASSERT_EQ(captionRequests.count(), 1);
    EXPECT_FALSE(captionRequests.at(0).at(0).toBool());
    EXPECT_EQ(caption()->text(), "Show Grid && Caption");
}

TEST_F(QFluoAndSphereControlsWrapperTest, TheFluorescencePageShowsWithImagesAndIsSelectedOnce)
{
    make({FluoChannel::DAPI, FluoChannel::GFP});
    panel->onNewFluoImagesDisplayed(imagesOf({FluoChannel::DAPI}));
    ASSERT_EQ(tabs()->count(), 2);
    EXPECT_FALSE(tabs()->tabBar()->isHidden());
    EXPECT_EQ(tabs()->currentIndex(), 1);
    EXPECT_EQ(tabs()->tabText(1), "Fluorescence");
    EXPECT_TRUE(rowEnabled(row(FluoChannel::DAPI)));
    EXPECT_FALSE(rowEnabled(row(FluoChannel::GFP)));

    // The user goes back to the sphere; more images leave the page alone.
    tabs()->setCurrentIndex(0);
    panel->onNewFluoImagesDisplayed(imagesOf({FluoChannel::DAPI, FluoChannel::GFP, FluoChannel::RFP}));
    EXPECT_EQ(tabs()->currentIndex(), 0);
    EXPECT_EQ(tabs()->count(), 2);
    EXPECT_TRUE(rowEnabled(row(FluoChannel::DAPI)));
    EXPECT_TRUE(rowEnabled(row(FluoChannel::GFP)));

    panel->onNewFluoImagesDisplayed(FluoImagesMap());
    EXPECT_EQ(tabs()->count(), 1);
    EXPECT_TRUE(tabs()->tabBar()->isHidden());
    EXPECT_EQ(rowNames(), (std::vector<QString>{"DAPI", "FITC"})) << "the rows stay";
    panel->onNewFluoImagesDisplayed(imagesOf({FluoChannel::GFP}));
    EXPECT_EQ(tabs()->currentIndex(), 1) << "selected again after it was hidden";
}

TEST_F(QFluoAndSphereControlsWrapperTest, ALoadedArchiveGetsItsRowsInVectorOrder)
{
    make();
    std::vector<QPointer<FluoControlForm>> earlier;
    for (FluoChannel channel : ALL)
        earlier.emplace_back(row(channel));
    panel->onArchiveLoaded({FluoChannel::RFP, FluoChannel::DAPI, FluoChannel::GFP});
    EXPECT_EQ(rowNames(), (std::vector<QString>{"Cy5", "DAPI", "FITC"}));
    for (FluoChannel channel : {FluoChannel::RFP, FluoChannel::DAPI, FluoChannel::GFP})
        EXPECT_TRUE(rowEnabled(row(channel)));
    // The rows sit above the spacer, which stays last.
    EXPECT_NE(rowsLayout()->itemAt(rowsLayout()->count() - 1)->spacerItem(), nullptr);
    ASSERT_TRUE(afterDeferredDeletes([&earlier] {
        return std::all_of(earlier.begin(), earlier.end(), [](const auto& form) { return form.isNull(); });
    }));
    EXPECT_EQ(panel->findChildren<FluoControlForm*>().size(), 3);

    panel->onArchiveLoaded({FluoChannel::OFP});
    EXPECT_EQ(rowNames(), (std::vector<QString>{"TRITC"}));
}

TEST_F(QFluoAndSphereControlsWrapperTest, ClosingTheArchiveTwiceIsHarmless)
{
    make();
    panel->onArchiveLoaded({FluoChannel::DAPI, FluoChannel::GFP});
    panel->onNewFluoImagesDisplayed(imagesOf({FluoChannel::DAPI}));
    QSignalSpy changes(panel.get(), &QFluoAndSphereControlsWrapper::paramsChanged);
    QPointer<FluoControlForm> removed = row(FluoChannel::DAPI);

    for (int time = 0; time < 2; ++time) {
        SCOPED_TRACE(time);
        panel->onArchiveClosed();
        EXPECT_TRUE(rowNames().empty());
        EXPECT_EQ(tabs()->count(), 1);
        EXPECT_TRUE(tabs()->tabBar()->isHidden());
    }
    // Until it goes, a removed row no longer speaks for the panel.
    if (!removed.isNull())
        removed->setOpacity(10);
    EXPECT_EQ(changes.count(), 0);
    ASSERT_TRUE(afterDeferredDeletes([&removed] { return removed.isNull(); }));
    EXPECT_TRUE(panel->findChildren<FluoControlForm*>().empty());
}

TEST_F(QFluoAndSphereControlsWrapperTest, TheSphereIsRelayedBothWays)
{
    make();
    std::vector<std::array<double, 6>> planes;
    QObject::connect(panel.get(), &QFluoAndSphereControlsWrapper::sendPlaneParams, [&planes](double* values) {
        planes.push_back({values[0], values[1], values[2], values[3], values[4], values[5]});
    });
    panel->getPlaneParameters();
    ASSERT_EQ(planes.size(), 1u);
    EXPECT_NEAR(planes[0][0], 1.1, 1e-9);
    EXPECT_NEAR(planes[0][2], 1.1, 1e-9);

    auto* sphere = panel->findChild<QVTKSphereControl*>();
    auto turn = test::rotation(50.0, 0.0, 1.0, 1.0);
    panel->rotateSphere(turn);
    EXPECT_EQ(planes.size(), 2u);
    vtkActor* xCircle = vtkActor::SafeDownCast(test::firstRenderer(*sphere)->GetActors()->GetItemAsObject(0));
    EXPECT_TRUE(test::sameMatrix(xCircle->GetMatrix(), turn));
}

/// The real stains manager with its chain in reach, as the main window connects it.
class StainsManagerWithChain : public NewStainsManager
{
public:
    using NewStainsManager::m_chain;
    std::tuple<StainColor, double> fluoAlpha(FluoChannel channel) const
    {
        const auto step = m_chain->stepByName("FluoAlpha " + fluoChannelToString(channel));
        return boost::any_cast<std::tuple<StainColor, double>>(m_chain->stepParameter(step));
    }
};

class QFluoAndSphereControlsWrapperManagerTest : public zv::test::GpuFixture
{
protected:
    zv::test::IsolatedSettings settings;
};

TEST_F(QFluoAndSphereControlsWrapperManagerTest, AnEyePressReachesTheStainsManager)
{
    StainsManagerWithChain manager;
    QFluoAndSphereControlsWrapper panel(ALL);
    QObject::connect(&panel, &QFluoAndSphereControlsWrapper::paramsChanged, &manager,
                     &NewStainsManager::changeFluoParams);
    QSignalSpy changes(&panel, &QFluoAndSphereControlsWrapper::paramsChanged);
    panel.onArchiveLoaded({FluoChannel::DAPI, FluoChannel::GFP});
    FluoControlForm* gfp = nullptr;
    for (auto* form : panel.findChildren<FluoControlForm*>())
        if (form->findChild<QLabel*>("channelNameLabel")->text() == "FITC")
            gfp = form;
    ASSERT_NE(gfp, nullptr);

    QTest::mousePress(gfp->findChild<QToolButton*>("tbVisible"), Qt::LeftButton);
    ASSERT_EQ(changes.count(), 1);
    EXPECT_EQ(changes.at(0).at(1).toInt(), 0) << "hidden";
    EXPECT_EQ(changes.at(0).at(2).value<FluoChannel>(), FluoChannel::GFP);
    const auto [colour, alpha] = manager.fluoAlpha(FluoChannel::GFP);
    EXPECT_EQ(colour, StainColor(fluoChannelColor(FluoChannel::GFP)));
    EXPECT_DOUBLE_EQ(alpha, 0.0);
    EXPECT_DOUBLE_EQ(std::get<1>(manager.fluoAlpha(FluoChannel::DAPI)), 1.0) << "the other channels keep theirs";

    // An opacity change of the row arrives unchanged.
    QTest::mouseRelease(gfp->findChild<QToolButton*>("tbVisible"), Qt::LeftButton);
    QTest::mousePress(gfp->findChild<QToolButton*>("tbVisible"), Qt::LeftButton);
    gfp->setOpacity(35);
    EXPECT_DOUBLE_EQ(std::get<1>(manager.fluoAlpha(FluoChannel::GFP)), 0.35);
    EXPECT_EQ(changes.last().at(1).toInt(), 35);
}

TEST_F(QFluoAndSphereControlsWrapperTest, BothPagesAsPictures)
{
    test::useApplicationLook();
    make({FluoChannel::DAPI, FluoChannel::GFP});
    ASSERT_TRUE(test::showAndExpose(*panel));
    QVTKHostWidget* host = test::hostOf(*panel);
    ASSERT_TRUE(test::waitFor([host] { return host->hasContext(); }));
    EXPECT_TRUE(zv::test::matchesScreenshot(panel->grab().toImage(), test::screen("sphere-controls-3d.png")));

    panel->onArchiveLoaded({FluoChannel::DAPI, FluoChannel::GFP, FluoChannel::RFP});
    panel->onNewFluoImagesDisplayed(imagesOf({FluoChannel::DAPI, FluoChannel::RFP}));
    ASSERT_TRUE(afterDeferredDeletes([this] { return panel->findChildren<FluoControlForm*>().size() == 3; }));
    EXPECT_EQ(tabs()->currentIndex(), 1);
    // The tab widget lays out its shown bar through the event loop.
    ASSERT_TRUE(test::waitFor([this] { return tabs()->tabBar()->isVisible() && tabs()->tabBar()->height() > 0; }));
    EXPECT_TRUE(zv::test::matchesScreenshot(panel->grab().toImage(), test::screen("sphere-controls-fluorescence.png")));
}

} // namespace
} // namespace zv::sarnikui
