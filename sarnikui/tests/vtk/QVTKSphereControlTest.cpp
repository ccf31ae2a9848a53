// The host widget of VTK windows, and the orientation sphere on it: the plane parameters it starts with, what rotations
// and translations of the camera do to them and to its circles, and what the mouse may and may not move.

#include "SarnikuiTestSupport.h"
#include "VtkTestSupport.h"

#include <sarnikui/widgets/QVTKSphereControl.h>

#include <zvtools/Exception.h>

#include <QImage>

#include <vtkActor.h>
#include <vtkActorCollection.h>
#include <vtkGenericOpenGLRenderWindow.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <optional>
#include <vector>

namespace zv::sarnikui {
namespace {

using Params = std::array<double, 7>;

const double ROOT3 = std::sqrt(3.0);
/// Origin (1.1, 1.1, 1.1), normal (-1, -1, -1): the plane source keeps its normal at unit length.
const Params INITIAL = {1.1, 1.1, 1.1, -1.0 / ROOT3, -1.0 / ROOT3, -1.0 / ROOT3, 0.0};

/// One control per test, shown at 256 x 256, with every emission recorded.
class QVTKSphereControlTest : public testing::Test
{
protected:
    void SetUp() override
    {
        control.resize(256, 256);
        ASSERT_TRUE(test::showAndExpose(control));
        host = test::hostOf(control);
        ASSERT_NE(host, nullptr);
        ASSERT_TRUE(test::waitFor([this] { return host->renderWindow()->GetSize()[0] == 256; }));
        QObject::connect(&control, &QVTKSphereControl::sendPlaneParams, [this](double* values) {
            Params copy;
            std::copy(values, values + 7, copy.begin());
            emitted.push_back(copy);
        });
    }

    /// The actors in the order the control adds them: x, y and z circle, plane, sphere.
    vtkActor* actor(int index)
    {
        vtkActorCollection* actors = test::firstRenderer(control)->GetActors();
        return vtkActor::SafeDownCast(actors->GetItemAsObject(index));
    }
    vtkActor* plane() { return actor(3); }

    Params current()
    {
        emitted.clear();
        control.getPlaneParameters();
        EXPECT_EQ(emitted.size(), 1u);
        return emitted.empty() ? Params{} : emitted.back();
    }

    static void expectParams(const Params& actual, const Params& expected, double tolerance = 1e-9)
    {
        for (std::size_t i = 0; i < expected.size(); ++i)
            EXPECT_NEAR(actual[i], expected[i], tolerance) << "element " << i;
    }

    void mouse(QEvent::Type type, QPointF where, Qt::MouseButton button)
    {
        const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
        test::sendMouse(host, type, where, type == QEvent::MouseMove ? Qt::NoButton : button, held);
    }

    QVTKSphereControl control;
    QVTKHostWidget* host = nullptr;
    std::vector<Params> emitted;
};

TEST_F(QVTKSphereControlTest, StartsWithThePlaneOutsideTheCubeCornerFacingTheCentre)
{
    expectParams(current(), INITIAL);
}

TEST_F(QVTKSphereControlTest, APureTranslationChangesNothing)
{
    auto before = vtkSmartPointer<vtkMatrix4x4>::New();
    before->DeepCopy(plane()->GetMatrix());
    auto translation = vtkSmartPointer<vtkMatrix4x4>::New();
    translation->SetElement(0, 3, 5.0);
    translation->SetElement(1, 3, -3.0);
    translation->SetElement(2, 3, 2.0);

    emitted.clear();
    control.rotateSphere(translation);
    ASSERT_EQ(emitted.size(), 1u);
    expectParams(emitted.back(), INITIAL);
    expectParams(current(), INITIAL);
    EXPECT_TRUE(test::sameMatrix(plane()->GetMatrix(), before));
    auto identity = vtkSmartPointer<vtkMatrix4x4>::New();
    for (int circle = 0; circle < 3; ++circle)
        EXPECT_TRUE(test::sameMatrix(actor(circle)->GetMatrix(), identity)) << "circle " << circle;
}

TEST_F(QVTKSphereControlTest, TheCameraTurningKeepsThePlaneFixedToTheVolume)
{
    const struct
    {
        double angle, x, y, z;
    } turns[] = {{30.0, 1.0, 2.0, 3.0}, {90.0, 0.0, 0.0, 1.0}, {-145.0, 1.0, -1.0, 0.5}};
    for (const auto& turn : turns) {
        SCOPED_TRACE(testing::Message() << turn.angle << " degrees about (" << turn.x << ", " << turn.y << ", "
                                        << turn.z << ")");
        control.rotateSphere(test::rotation(turn.angle, turn.x, turn.y, turn.z));
        expectParams(current(), INITIAL);
    }
}

TEST_F(QVTKSphereControlTest, RotateSphereTurnsCirclesAndPlaneByExactlyTheRotationPart)
{
    auto before = vtkSmartPointer<vtkMatrix4x4>::New();
    before->DeepCopy(plane()->GetMatrix());
    auto turn = test::rotation(40.0, 2.0, -1.0, 1.0);
    // A camera's view matrix also carries a translation; a last row other than (0, 0, 0, 1) is ignored as well.
    auto view = vtkSmartPointer<vtkMatrix4x4>::New();
    view->DeepCopy(turn);
    view->SetElement(0, 3, 0.7);
    view->SetElement(1, 3, -2.0);
    view->SetElement(2, 3, 9.0);
    view->SetElement(3, 0, 0.25);

    control.rotateSphere(view);

    for (int circle = 0; circle < 3; ++circle)
        EXPECT_TRUE(test::sameMatrix(actor(circle)->GetMatrix(), turn)) << "circle " << circle;
    auto expectedPlane = vtkSmartPointer<vtkMatrix4x4>::New();
    vtkMatrix4x4::Multiply4x4(turn, before, expectedPlane);
    EXPECT_TRUE(test::sameMatrix(plane()->GetMatrix(), expectedPlane));

    // A second turn starts from the first: the circles hold the second one alone.
    auto second = test::rotation(-70.0, 0.0, 1.0, 0.0);
    control.rotateSphere(second);
    for (int circle = 0; circle < 3; ++circle)
        EXPECT_TRUE(test::sameMatrix(actor(circle)->GetMatrix(), second)) << "circle " << circle;
    vtkMatrix4x4::Multiply4x4(second, before, expectedPlane);
    EXPECT_TRUE(test::sameMatrix(plane()->GetMatrix(), expectedPlane));
}

TEST_F(QVTKSphereControlTest, ADraggedPlaneStopsAtOnePointOneRadii)
{
    const double radius = 0.5;
    const double corner = radius / ROOT3 * 1.1;
    const QPointF grip = test::onScreen(control, corner, corner, corner);
    const double limit = 1.1 * ROOT3;

    // Panned towards the centre first: the plane comes closer along its normal.
    mouse(QEvent::MouseButtonPress, grip, Qt::MiddleButton);
    const QPointF inward = test::onScreen(control, 0.05, 0.05, corner);
    for (int step = 1; step <= 4; ++step)
        mouse(QEvent::MouseMove, grip + (inward - grip) * step / 4.0, Qt::MiddleButton);
    mouse(QEvent::MouseMove, inward, Qt::MiddleButton);
    ASSERT_FALSE(emitted.empty()) << "a move of the picked plane reports its pose";
    const Params closer = emitted.back();
    const double closerDistance = std::hypot(closer[0], closer[1], closer[2]);
    EXPECT_LT(closerDistance, limit - 0.1);

    // Then far beyond the sphere: it stops at 1.1 radii, still on the line of its normal.
    for (int step = 1; step <= 8; ++step)
        mouse(QEvent::MouseMove, inward + QPointF(60.0, -60.0) * step, Qt::MiddleButton);
    mouse(QEvent::MouseMove, inward + QPointF(480.0, -480.0), Qt::MiddleButton);
    mouse(QEvent::MouseButtonRelease, inward + QPointF(480.0, -480.0), Qt::MiddleButton);
    const Params last = emitted.back();
    EXPECT_NEAR(std::hypot(last[0], last[1], last[2]), limit, 1e-9);
    for (const Params& params : emitted)
        EXPECT_LE(std::hypot(params[0], params[1], params[2]), limit + 1e-9);
    // Origin and normal are parallel: the centre sits on the line through the sphere's centre.
    const double normal = std::hypot(last[3], last[4], last[5]);
    const double cosine = (last[0] * last[3] + last[1] * last[4] + last[2] * last[5]) / (limit * normal);
    EXPECT_NEAR(std::abs(cosine), 1.0, 1e-9);
}

TEST_F(QVTKSphereControlTest, MovesWithoutThePlanePickedChangeAndEmitNothing)
{
    const struct
    {
        const char* what;
        QPointF where;
    } presses[] = {{"nothing", QPointF(4.0, 4.0)}, {"the sphere", test::onScreen(control, 0.0, 0.0, 0.5)}};
    for (const auto& press : presses) {
        SCOPED_TRACE(press.what);
        auto before = vtkSmartPointer<vtkMatrix4x4>::New();
        before->DeepCopy(plane()->GetMatrix());
        emitted.clear();
        for (Qt::MouseButton button : {Qt::LeftButton, Qt::MiddleButton, Qt::RightButton}) {
            mouse(QEvent::MouseButtonPress, press.where, button);
            for (int step = 1; step <= 5; ++step)
                mouse(QEvent::MouseMove, press.where + QPointF(15.0, 10.0) * step, button);
            mouse(QEvent::MouseButtonRelease, press.where + QPointF(75.0, 50.0), button);
        }
        EXPECT_TRUE(emitted.empty());
        EXPECT_TRUE(test::sameMatrix(plane()->GetMatrix(), before));
    }
}

} // namespace
} // namespace zv::sarnikui

namespace zv::sarnikui {
namespace {

TEST(QVTKHostWidgetTest, OnlyAWindowThatDrawsIntoQtCanBeHosted)
{
    QVTKHostWidget host;
    const vtkSmartPointer<vtkRenderWindow> own = host.renderWindow();
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->GetInteractor(), host.interactor());
    EXPECT_THROW(host.setRenderWindow(nullptr), zv::LogicError);
    auto plain = vtkSmartPointer<vtkRenderWindow>::New();
    if (vtkGenericOpenGLRenderWindow::SafeDownCast(plain) == nullptr) {
        EXPECT_THROW(host.setRenderWindow(plain), zv::LogicError);
    }
    EXPECT_EQ(host.renderWindow(), own.Get()) << "a refused window changes nothing";

    auto other = vtkSmartPointer<vtkGenericOpenGLRenderWindow>::New();
    host.setRenderWindow(other);
    EXPECT_EQ(host.renderWindow(), other.Get());
    EXPECT_EQ(other->GetInteractor(), host.interactor());
    EXPECT_EQ(own->GetInteractor(), nullptr);
}

TEST(QVTKHostWidgetTest, AHostedWindowDrawsIntoTheWidget)
{
    QVTKHostWidget host;
    host.resize(64, 48);
    auto renderer = vtkSmartPointer<vtkRenderer>::New();
    renderer->SetBackground(1.0, 0.5, 0.0);
    host.renderWindow()->AddRenderer(renderer);
    ASSERT_TRUE(test::showAndExpose(host));
    ASSERT_TRUE(test::waitFor([&host] { return host.hasContext(); }));
    EXPECT_EQ(host.renderWindow()->GetSize()[0], 64);
    EXPECT_EQ(host.renderWindow()->GetSize()[1], 48);
    const QImage picture = host.grabFramebuffer().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(picture.size(), QSize(64, 48));
    int wrong = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            const QColor colour = picture.pixelColor(x, y);
            wrong += std::abs(colour.red() - 255) > 2 || std::abs(colour.green() - 128) > 2 || colour.blue() > 2;
        }
    EXPECT_EQ(wrong, 0);
}

} // namespace
} // namespace zv::sarnikui
