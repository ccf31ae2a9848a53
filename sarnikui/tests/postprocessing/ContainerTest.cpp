// The post-processing window over the real manager: the tabs of a content set, their rebuild,
// the folded tool sections and their animation, the history buttons and selector on the real
// refractive-index pipeline, the z-slice relays and the programming errors.

#include "PostProcessingWorld.h"

#include <sarnikui/widgets/postprocessing/Container.h>
#include <sarnikui/widgets/postprocessing/QFoldableWidget.h>
#include <sarnikui/widgets/postprocessing/QHistogramWidget.h>
#include <sarnikui/widgets/postprocessing/QProcessingDisplay.h>
#include <sarnikui/widgets/postprocessing/Tab.h>
#include <sarnikui/widgets/postprocessing/Widget.h>

#include <processing/ppmgmt/DisplayRI.h>
#include <processing/ppmgmt/Pipeline.h>
#include <testsupport/LogCapture.h>
#include <testsupport/TextFit.h>
#include <zvtools/Exception.h>

#include <QComboBox>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace zv::sarnikui::test {
namespace {

using namespace postpro;

const std::set<Definitions::PostProcessingType> ALL_TOOLS{Definitions::Histogram, Definitions::BackgroundSubtraction,
                                                          Definitions::EdgePreservingFilter};

class ContainerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        useApplicationLook();
        container = std::make_unique<Container>(manager(), nullptr);
    }

    void TearDown() override
    {
        container.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    Tab* tab(int index) const { return qobject_cast<Tab*>(container->widget(index)); }

    std::unique_ptr<Container> container;
};

TEST_F(ContainerTest, ContentSetGivesOneTabPerContentInSetOrder)
{
    EXPECT_EQ(container->objectName(), "QPostProcessingContainer");
    EXPECT_EQ(container->windowTitle(), "Post-processing window");
    EXPECT_EQ(container->minimumSize(), QSize(960, 540));
    container->setContentSet({fluoContent(FluoChannel::RFP), RI_CONTENT, fluoContent(FluoChannel::DAPI)});
    ASSERT_EQ(container->count(), 3);
    EXPECT_EQ(container->tabText(0), "Refractive Index");
    EXPECT_EQ(container->tabText(1), "DAPI");
    EXPECT_EQ(container->tabText(2), "Cy5");
    for (int i = 0; i < 3; ++i) {
        ASSERT_NE(tab(i), nullptr);
        EXPECT_EQ(tab(i)->container(), container.get());
        EXPECT_TRUE(tab(i)->toolList().isEmpty());
    }
    EXPECT_NE(dynamic_cast<postprocessing::DisplayRI*>(tab(0)->displayStage()), nullptr);

    struct Case
    {
        DetailedContentType type;
        QString title;
    };
    for (const Case& c : {Case{{ContentType::Overlayed, FluoChannel::INVALID}, "Overlay"},
                          Case{{ContentType::MIP, FluoChannel::INVALID}, "Not applicable"},
                          Case{fluoContent(FluoChannel::GFP), "FITC"}}) {
        SCOPED_TRACE(c.title.toStdString());
        EXPECT_EQ(Container::tabTitle(c.type), c.title);
    }
}

TEST_F(ContainerTest, ASecondContentSetRebuildsTheTabsWithoutTools)
{
    container->setContentSet({RI_CONTENT, fluoContent(FluoChannel::DAPI)});
    container->setProcessingSet(ALL_TOOLS);
    ASSERT_EQ(tab(0)->toolList().size(), 3);
    QPointer<Tab> old = tab(0);

    container->setContentSet({RI_CONTENT, fluoContent(FluoChannel::DAPI), fluoContent(FluoChannel::RFP)});
    ASSERT_EQ(container->count(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(tab(i)->toolList().isEmpty());
    EXPECT_NE(tab(0), old.data());
    // The old tabs go on the next turn of the event loop.
    ASSERT_TRUE(waitFor([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return old.isNull();
    }));
}

TEST_F(ContainerTest, ToolSectionsStartFoldedAndUnfoldIn300Milliseconds)
{
    container->setContentSet({RI_CONTENT});
    container->setProcessingSet(ALL_TOOLS);
    ASSERT_TRUE(showAndExpose(*container));
    const QList<QFoldableWidget*> sections = tab(0)->findChildren<QFoldableWidget*>();
    ASSERT_EQ(sections.size(), 3);
    const QStringList titles{"Histogram", "Background Subtraction", "Edge Preserving Filter"};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(sections[i]->titleButton().text(), titles[i]);
        EXPECT_EQ(sections[i]->content().maximumHeight(), 0);
        EXPECT_EQ(sections[i]->titleButton().arrowType(), Qt::RightArrow);
        EXPECT_EQ(sections[i]->animation().duration(), 300);
    }
    // Top to bottom in the column.
    EXPECT_LT(sections[0]->y(), sections[1]->y());
    EXPECT_LT(sections[1]->y(), sections[2]->y());

    QFoldableWidget& histogram = *sections[0];
    const int content = histogram.content().layout()->sizeHint().height();
    ASSERT_GT(content, 0);
    QSignalSpy finished(&histogram.animation(), &QAbstractAnimation::finished);
    QTest::mouseClick(&histogram.titleButton(), Qt::LeftButton);
    EXPECT_EQ(histogram.titleButton().arrowType(), Qt::DownArrow);
    ASSERT_TRUE(finished.wait(10000));
    EXPECT_EQ(histogram.content().maximumHeight(), content);

    QTest::mouseClick(&histogram.titleButton(), Qt::LeftButton);
    EXPECT_EQ(histogram.titleButton().arrowType(), Qt::RightArrow);
    ASSERT_TRUE(finished.wait(10000));
    EXPECT_EQ(histogram.content().maximumHeight(), 0);
}

TEST_F(ContainerTest, EveryTextOfTheWindowWithItsToolsUnfoldedFits)
{
    container->setContentSet({RI_CONTENT, fluoContent(FluoChannel::DAPI)});
    container->setProcessingSet(ALL_TOOLS);
    ASSERT_TRUE(showAndExpose(*container));
    for (QFoldableWidget* section : tab(0)->findChildren<QFoldableWidget*>()) {
        QSignalSpy finished(&section->animation(), &QAbstractAnimation::finished);
        QTest::mouseClick(&section->titleButton(), Qt::LeftButton);
        ASSERT_TRUE(finished.wait(10000));
    }
    QCoreApplication::processEvents();
    const QStringList clipped = zv::test::clippedTexts(*container);
    EXPECT_TRUE(clipped.isEmpty()) << clipped.join("\n").toStdString();
}

class HistoryTest : public ContainerTest
{
protected:
    void SetUp() override
    {
        ContainerTest::SetUp();
        pipeline = &resetPipeline(RI_CONTENT);
        container->setContentSet({RI_CONTENT});
        container->setProcessingSet(ALL_TOOLS);
        ASSERT_TRUE(showAndExpose(*container));
        combo = child<QComboBox>(*tab(0), "historyCombo");
        apply = nullptr;
        for (auto* button : tab(0)->toolList()[0].second->findChildren<QPushButton*>())
            if (button->objectName() == "applyButton")
                apply = button;
        ASSERT_NE(apply, nullptr);
    }

    void release(const char* name) { QTest::mouseClick(child<QPushButton>(*tab(0), name), Qt::LeftButton); }

    /// Apply of the histogram tool: one normalisation step.
    void applyStep()
    {
        const int before = pipeline->currentStepIndex();
        QTest::mouseClick(apply, Qt::LeftButton);
        ASSERT_TRUE(waitFor([&] { return pipeline->currentStepIndex() == before + 1; }));
    }

    postprocessing::Pipeline* pipeline = nullptr;
    QComboBox* combo = nullptr;
    QPushButton* apply = nullptr;
};

TEST_F(HistoryTest, ApplyAddsAStepThatUndoRedoAndResetMoveThrough)
{
    applyStep();
    ASSERT_EQ(combo->count(), 2);
    EXPECT_EQ(combo->currentIndex(), 1);
    EXPECT_EQ(tab(0)->currentHistoryIndex(), 1);

    release("undoButton");
    EXPECT_EQ(pipeline->currentStepIndex(), 0);
    EXPECT_EQ(combo->currentIndex(), 0);
    release("redoButton");
    EXPECT_EQ(pipeline->currentStepIndex(), 1);
    EXPECT_EQ(combo->currentIndex(), 1);
    // Redo past the last entry changes nothing.
    release("redoButton");
    EXPECT_EQ(pipeline->currentStepIndex(), 1);
    EXPECT_EQ(combo->currentIndex(), 1);

    applyStep();
    ASSERT_EQ(combo->count(), 3);
    release("resetButton");
    EXPECT_EQ(pipeline->currentStepIndex(), 0);
    EXPECT_EQ(combo->currentIndex(), 0);
    EXPECT_EQ(tab(0)->currentHistoryIndex(), 0);
    // The entries stay for a redo.
    EXPECT_EQ(combo->count(), 3);
}

TEST_F(HistoryTest, UndoAtTheFirstEntryIsIgnored)
{
    applyStep();
    release("resetButton");
    ASSERT_EQ(pipeline->currentStepIndex(), 0);
    release("undoButton");
    EXPECT_EQ(pipeline->currentStepIndex(), 0);
    EXPECT_EQ(combo->currentIndex(), 0);
    EXPECT_EQ(tab(0)->currentHistoryIndex(), 0);
}

TEST_F(HistoryTest, ChoosingAnEntryUndoesOrRedoesTheDifference)
{
    for (int i = 0; i < 3; ++i)
        applyStep();
    ASSERT_EQ(combo->count(), 4);
    ASSERT_EQ(combo->currentIndex(), 3);

    // 3 -> 0: three steps undone at once.
    QSignalSpy changes(pipeline, &postprocessing::Pipeline::historyChanged);
    combo->setFocus();
    QTest::keyClick(combo, Qt::Key_Home);
    EXPECT_EQ(pipeline->currentStepIndex(), 0);
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(combo->currentIndex(), 0);

    QTest::keyClick(combo, Qt::Key_Down);
    ASSERT_EQ(pipeline->currentStepIndex(), 1);
    // 1 -> 3: two steps redone at once.
    changes.clear();
    QTest::keyClick(combo, Qt::Key_End);
    EXPECT_EQ(pipeline->currentStepIndex(), 3);
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(tab(0)->currentHistoryIndex(), 3);
}

TEST_F(ContainerTest, OnlyTheRefractiveIndexTabFollowsAndRequestsZSlices)
{
    container->setContentSet({RI_CONTENT, fluoContent(FluoChannel::DAPI)});
    QSignalSpy requests(container.get(), &Container::requestNewZSlice);
    emit child<QProcessingDisplay>(*tab(0), "displayWidget")->requestNewZSlice(2);
    emit child<QProcessingDisplay>(*tab(1), "displayWidget")->requestNewZSlice(3);
    ASSERT_EQ(requests.count(), 1);
    EXPECT_EQ(requests[0][0].toInt(), 2);

    postprocessing::Pipeline& ri = *manager().pipeline(RI_CONTENT);
    const auto slice = ri.chain().stepByName("preSliceRiRgba");
    emit container->zSliceChanged(-44);
    EXPECT_EQ(boost::any_cast<int>(ri.chain().stepParameter(slice)), 3);
    emit container->zSliceChanged(-47);
    EXPECT_EQ(boost::any_cast<int>(ri.chain().stepParameter(slice)), 0);
}

TEST_F(ContainerTest, ProgrammingErrorsAreLoggedAndThrown)
{
    zv::test::LogCapture log;
    QWidget notAContainer;
    EXPECT_THROW(
        {
            try {
                Tab tab(RI_CONTENT, manager().pipeline(RI_CONTENT), &notAContainer);
            } catch (const LogicError& error) {
                EXPECT_STREQ(error.what(), "Unable to cast object to Container");
                throw;
            }
        },
        LogicError);
    EXPECT_THROW(
        {
            try {
                Definitions::createWidget(static_cast<Definitions::PostProcessingType>(7), RI_CONTENT, nullptr);
            } catch (const LogicError& error) {
                EXPECT_STREQ(error.what(), "PostProcessingType not defined");
                throw;
            }
        },
        LogicError);
    EXPECT_TRUE(log.contains("PostProcessingType not defined"));
}

} // namespace
} // namespace zv::sarnikui::test
