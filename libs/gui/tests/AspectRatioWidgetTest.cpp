// The aspect-ratio container: how it shares its space, and which children it takes.

#include <gui/AspectRatioWidget.h>

#include <testsupport/LogCapture.h>
#include <testsupport/ScopedLogLevel.h>

#include <QApplication>
#include <QBoxLayout>
#include <QChildEvent>
#include <QLabel>
#include <QPointer>
#include <QSpacerItem>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

class Container : public AspectRatioWidget
{
public:
    using AspectRatioWidget::AspectRatioWidget;
    using AspectRatioWidget::widget;

    QBoxLayout* box() const { return qobject_cast<QBoxLayout*>(layout()); }
};

std::vector<int> stretches(const Container& container)
{
    std::vector<int> factors;
    for (int i = 0; i < container.box()->count(); ++i)
        factors.push_back(container.box()->stretch(i));
    return factors;
}

TEST(AspectRatioWidget, SharesTheSpaceByTheRatio)
{
    const struct
    {
        const char* name;
        QSize size;
        double ratio;
        QBoxLayout::Direction direction;
        std::vector<int> stretches;
    } cases[] = {
        {"too wide for 1.0", {400, 200}, 1.0, QBoxLayout::LeftToRight, {100, 200, 100}},
        {"too tall for 2.0", {400, 400}, 2.0, QBoxLayout::TopToBottom, {100, 200, 100}},
        {"exactly 2.0", {400, 200}, 2.0, QBoxLayout::TopToBottom, {0, 200, 0}},
        {"too wide for 0.5 (odd rest)", {301, 300}, 0.5, QBoxLayout::LeftToRight, {75, 150, 75}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Container container;
        auto* inner = new QLabel(&container);
        ASSERT_EQ(container.widget(), inner);
        container.resize(c.size);
        container.setRatio(c.ratio);
        ASSERT_NE(container.box(), nullptr);
        EXPECT_EQ(container.box()->direction(), c.direction);
        EXPECT_EQ(stretches(container), c.stretches);
    }
}

TEST(AspectRatioWidget, LayoutIsSpacerChildSpacerWithoutMargins)
{
    Container container;
    auto* inner = new QLabel(&container);
    ASSERT_NE(container.box(), nullptr);
    ASSERT_EQ(container.box()->count(), 3);
    EXPECT_NE(container.box()->itemAt(0)->spacerItem(), nullptr);
    EXPECT_EQ(container.box()->itemAt(1)->widget(), inner);
    EXPECT_NE(container.box()->itemAt(2)->spacerItem(), nullptr);
    EXPECT_EQ(container.contentsMargins(), QMargins(0, 0, 0, 0));
    EXPECT_EQ(container.minimumSize(), QSize(200, 200));
}

TEST(AspectRatioWidget, ResizeOfAShownContainerFollowsTheRatio)
{
    Container container;
    new QLabel(&container);
    container.setRatio(1.0);
    container.resize(400, 200);
    container.show();
    EXPECT_EQ(container.box()->direction(), QBoxLayout::LeftToRight);
    EXPECT_EQ(stretches(container), (std::vector<int>{100, 200, 100}));
}

TEST(AspectRatioWidget, RatioWithoutChildIsStoredForLater)
{
    Container container;
    container.resize(400, 400);
    container.setRatio(2.0);
    EXPECT_EQ(container.layout(), nullptr);
    EXPECT_EQ(container.widget(), nullptr);
    new QLabel(&container);
    container.resize(400, 400);
    container.show(); // delivers the pending resize
    EXPECT_EQ(container.box()->direction(), QBoxLayout::TopToBottom);
    EXPECT_EQ(stretches(container), (std::vector<int>{100, 200, 100}));
}

TEST(AspectRatioWidget, NonWidgetChildAndTheSameWidgetAgainChangeNothing)
{
    zv::test::LogCapture log;
    Container container;
    auto* inner = new QLabel(&container);
    QBoxLayout* box = container.box();
    auto* timer = new QTimer(&container);
    QChildEvent again(QEvent::ChildAdded, inner);
    QApplication::sendEvent(&container, &again);
    QChildEvent layoutAdded(QEvent::ChildAdded, box);
    QApplication::sendEvent(&container, &layoutAdded);
    EXPECT_EQ(container.widget(), inner);
    EXPECT_EQ(container.box(), box);
    EXPECT_EQ(timer->parent(), &container);
    EXPECT_EQ(container.box()->count(), 3);
    container.show();
    EXPECT_TRUE(inner->isVisible());
    EXPECT_FALSE(log.contains("already contained"));
}

TEST(AspectRatioWidget, LayoutOfTheOwnerIsReplaced)
{
    Container container;
    auto* before = new QVBoxLayout(&container);
    QPointer<QLayout> watch(before);
    auto* inner = new QLabel(&container);
    EXPECT_TRUE(watch.isNull());
    ASSERT_NE(container.box(), nullptr);
    EXPECT_EQ(container.box()->itemAt(1)->widget(), inner);
}

TEST(AspectRatioWidget, SecondWidgetIsRefusedLoggedAndHidden)
{
    zv::test::LogCapture log;
    Container container;
    auto* first = new QLabel(QStringLiteral("first"), &container);
    QBoxLayout* box = container.box();
    auto* second = new QLabel(QStringLiteral("second"), &container);
    EXPECT_EQ(container.widget(), first);
    EXPECT_EQ(container.box(), box);
    ASSERT_EQ(box->count(), 3);
    EXPECT_EQ(box->itemAt(1)->widget(), first);
    // Shown with the container, the refused widget stays out of sight.
    container.resize(400, 200);
    container.show();
    EXPECT_TRUE(first->isVisible());
    EXPECT_FALSE(second->isVisible());
    EXPECT_TRUE(log.contains("A widget was already contained", spdlog::level::err));
    EXPECT_TRUE(log.contains("[Gui"));
    // The program goes on: the container still lays out and resizes.
    container.resize(400, 400);
    container.setRatio(2.0);
    EXPECT_EQ(stretches(container), (std::vector<int>{100, 200, 100}));
}

TEST(AspectRatioWidget, PlaceStaysTakenAfterTheChildIsGone)
{
    zv::test::LogCapture log;
    Container container;
    delete new QLabel(&container);
    EXPECT_EQ(container.widget(), nullptr);
    auto* later = new QLabel(&container);
    container.show();
    EXPECT_FALSE(later->isVisible());
    EXPECT_TRUE(log.contains("A widget was already contained", spdlog::level::err));
}

TEST(AspectRatioWidget, AddingTheChildIsTracedWithItsName)
{
    const zv::test::ScopedLogLevel trace("Gui", spdlog::level::trace);
    zv::test::LogCapture log;
    Container container;
    auto* inner = new QWidget;
    inner->setObjectName(QStringLiteral("view"));
    inner->setParent(&container);
    EXPECT_TRUE(log.contains("Adding widget \"view\" to aspect ratio constraint.", spdlog::level::trace));
}

TEST(AspectRatioWidget, ZeroRatioOrSizeLeavesTheSharesUnchanged)
{
    const struct
    {
        const char* name;
        QSize size;
        double ratio;
    } cases[] = {
        {"ratio 0", {400, 200}, 0.0},
        {"negative ratio", {400, 200}, -1.0},
        {"zero height", {400, 0}, 1.0},
        {"zero width", {0, 400}, 1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Container container;
        new QLabel(&container);
        container.resize(400, 200);
        container.setRatio(1.0);
        const std::vector<int> before = stretches(container);
        const QBoxLayout::Direction direction = container.box()->direction();
        container.setMinimumSize(0, 0);
        container.resize(c.size);
        container.setRatio(c.ratio);
        EXPECT_EQ(stretches(container), before);
        EXPECT_EQ(container.box()->direction(), direction);
    }
}

} // namespace
