#include "sarnikui/widgets/vtk/QVTKHostWidget.h"

#include "sarnikui/LogAndThrow.h"

#include <logging/LogAndThrow.h>
#include <logging/Logger.h>

#include <QEnterEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QSurfaceFormat>
#include <QWheelEvent>

#include <vtkCallbackCommand.h>
#include <vtkCommand.h>
#include <vtkGenericOpenGLRenderWindow.h>
#include <vtkGenericRenderWindowInteractor.h>
#include <vtkOpenGLState.h>

#include <spdlog/spdlog.h>

#include <cmath>

namespace zv::sarnikui {

namespace {

/// VTK's OpenGL2 back-end needs a 3.2 core context at least.
QSurfaceFormat vtkSurfaceFormat()
{
    QSurfaceFormat format;
    format.setRenderableType(QSurfaceFormat::OpenGL);
    format.setVersion(3, 2);
    format.setProfile(QSurfaceFormat::CoreProfile);
    format.setDepthBufferSize(24);
    format.setStencilBufferSize(8);
    format.setSwapBehavior(QSurfaceFormat::DoubleBuffer);
    return format;
}

} // namespace

QVTKHostWidget::QVTKHostWidget(QWidget* parent)
    : QOpenGLWidget(parent), m_interactor(vtkSmartPointer<vtkGenericRenderWindowInteractor>::New())
{
    setFormat(vtkSurfaceFormat());
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    setUpdateBehavior(QOpenGLWidget::NoPartialUpdate);
    // The widget itself is the render loop: a render the interactor asks for becomes a repaint.
    m_interactor->EnableRenderOff();
    m_renderTag = m_interactor->AddObserver(vtkCommand::RenderEvent, this, &QVTKHostWidget::onWindowEvent);
    setRenderWindow(vtkSmartPointer<vtkGenericOpenGLRenderWindow>::New());
}

QVTKHostWidget::~QVTKHostWidget()
{
    // The context goes with the base class, after this part is gone: its last signal must not
    // reach releaseContext then.
    if (QOpenGLContext* current = context())
        disconnect(current, &QOpenGLContext::aboutToBeDestroyed, this, &QVTKHostWidget::releaseContext);
    releaseContext();
    forgetWindow();
    m_interactor->RemoveObserver(m_renderTag);
}

vtkRenderWindow* QVTKHostWidget::renderWindow() const
{
    return m_window;
}

vtkRenderWindowInteractor* QVTKHostWidget::interactor() const
{
    return m_interactor;
}

void QVTKHostWidget::setRenderWindow(vtkRenderWindow* window)
{
    auto* generic = vtkGenericOpenGLRenderWindow::SafeDownCast(window);
    if (generic == nullptr) {
        const std::string what = "Only a vtkGenericOpenGLRenderWindow can be hosted";
        throwLoggedLogicError(logger::located(ZV_HERE, what), what, spdlog::level::err);
    }
    if (generic == m_window)
        return;
    releaseContext();
    forgetWindow();
    m_window = generic;
    observeWindow();
    if (context() != nullptr && context()->isValid()) {
        makeCurrent();
        initializeGL();
        doneCurrent();
        resizeGL(width(), height());
    }
    update();
}

void QVTKHostWidget::observeWindow()
{
    m_window->SetReadyForRendering(false);
    m_window->SetMultiSamples(0);
    m_makeCurrentTag = m_window->AddObserver(vtkCommand::WindowMakeCurrentEvent, this, &QVTKHostWidget::onWindowEvent);
    m_isCurrentTag = m_window->AddObserver(vtkCommand::WindowIsCurrentEvent, this, &QVTKHostWidget::onWindowEvent);
    m_frameTag = m_window->AddObserver(vtkCommand::WindowFrameEvent, this, &QVTKHostWidget::onWindowEvent);
    m_interactor->SetRenderWindow(m_window);
    m_window->SetInteractor(m_interactor);
    m_interactor->Initialize();
}

void QVTKHostWidget::forgetWindow()
{
    if (m_window == nullptr)
        return;
    m_window->RemoveObserver(m_makeCurrentTag);
    m_window->RemoveObserver(m_isCurrentTag);
    m_window->RemoveObserver(m_frameTag);
    m_window->SetInteractor(nullptr);
    m_interactor->SetRenderWindow(nullptr);
    m_window = nullptr;
}

void QVTKHostWidget::releaseContext()
{
    if (!m_contextReady || m_window == nullptr)
        return;
    makeCurrent();
    m_window->Finalize();
    m_window->SetReadyForRendering(false);
    m_contextReady = false;
    doneCurrent();
}

void QVTKHostWidget::onWindowEvent(vtkObject*, unsigned long event, void* callData)
{
    switch (event) {
    case vtkCommand::WindowMakeCurrentEvent:
        // VTK asks many times per render; making the context current again would bind Qt's
        // framebuffer behind VTK's back. When it was not current, VTK's record of the OpenGL
        // state is from before: read again.
        if (m_contextReady && QOpenGLContext::currentContext() != context()) {
            makeCurrent();
            m_window->GetState()->Reset();
        }
        break;
    case vtkCommand::WindowIsCurrentEvent:
        *static_cast<bool*>(callData) =
            m_contextReady && context() != nullptr && QOpenGLContext::currentContext() == context();
        break;
    case vtkCommand::WindowFrameEvent:
        // A render outside paintGL (a picture grabbed from the window) changed what is shown.
        if (!m_painting)
            update();
        break;
    case vtkCommand::RenderEvent:
        update();
        break;
    default:
        break;
    }
}

void QVTKHostWidget::initializeGL()
{
    if (m_window == nullptr)
        return;
    if (!m_contextReady)
        connect(context(), &QOpenGLContext::aboutToBeDestroyed, this, &QVTKHostWidget::releaseContext,
                Qt::UniqueConnection);
    m_window->SetOwnContext(0);
    m_window->SetIsDirect(1);
    m_window->SetSupportsOpenGL(1);
    m_window->SetMapped(1);
    m_window->InitializeFromCurrentContext();
    // VTK draws into its own framebuffer and copies the picture into the one Qt has bound.
    m_window->SetFrameBlitModeToBlitToCurrent();
    m_contextReady = true;
    m_window->SetReadyForRendering(true);
}

void QVTKHostWidget::resizeGL(int, int)
{
    if (m_window == nullptr)
        return;
    const int w = deviceWidth();
    const int h = deviceHeight();
    m_window->SetSize(w, h);
    m_interactor->UpdateSize(w, h);
    m_interactor->InvokeEvent(vtkCommand::ConfigureEvent, nullptr);
}

void QVTKHostWidget::paintGL()
{
    if (m_window == nullptr || !m_contextReady)
        return;
    m_painting = true;
    // Qt changed the OpenGL state since VTK last drew: VTK's cache of it is stale.
    m_window->GetState()->Reset();
    m_window->GetState()->Push();
    m_window->Render();
    m_window->GetState()->Pop();
    // Translucent actors leave alpha below one in the picture, which Qt would compose (and
    // grab) as premultiplied colour: the widget is opaque.
    QOpenGLFunctions* gl = context()->functions();
    GLboolean mask[4];
    GLfloat clear[4];
    gl->glGetBooleanv(GL_COLOR_WRITEMASK, mask);
    gl->glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
    gl->glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_TRUE);
    gl->glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    gl->glClear(GL_COLOR_BUFFER_BIT);
    gl->glColorMask(mask[0], mask[1], mask[2], mask[3]);
    gl->glClearColor(clear[0], clear[1], clear[2], clear[3]);
    m_painting = false;
}

void QVTKHostWidget::renderNow()
{
    if (m_window == nullptr || !m_contextReady)
        return;
    makeCurrent();
    paintGL();
    update();
}

int QVTKHostWidget::deviceWidth() const
{
    return static_cast<int>(std::lround(width() * devicePixelRatioF()));
}

int QVTKHostWidget::deviceHeight() const
{
    return static_cast<int>(std::lround(height() * devicePixelRatioF()));
}

void QVTKHostWidget::setEventInformation(const QPointF& position, Qt::KeyboardModifiers modifiers, bool repeat)
{
    const double ratio = devicePixelRatioF();
    const int x = static_cast<int>(std::lround(position.x() * ratio));
    const int y = static_cast<int>(std::lround(position.y() * ratio));
    m_interactor->SetEventInformationFlipY(x, y, (modifiers & Qt::ControlModifier) ? 1 : 0,
                                           (modifiers & Qt::ShiftModifier) ? 1 : 0, 0, repeat ? 1 : 0);
    m_interactor->SetAltKey((modifiers & Qt::AltModifier) ? 1 : 0);
}

void QVTKHostWidget::forwardButton(QMouseEvent* event, bool repeat, unsigned long left, unsigned long middle,
                                   unsigned long right)
{
    setEventInformation(event->position(), event->modifiers(), repeat);
    switch (event->button()) {
    case Qt::LeftButton:
        m_interactor->InvokeEvent(left, event);
        break;
    case Qt::MiddleButton:
        m_interactor->InvokeEvent(middle, event);
        break;
    case Qt::RightButton:
        m_interactor->InvokeEvent(right, event);
        break;
    default:
        break;
    }
}

void QVTKHostWidget::mousePressEvent(QMouseEvent* event)
{
    forwardButton(event, false, vtkCommand::LeftButtonPressEvent, vtkCommand::MiddleButtonPressEvent,
                  vtkCommand::RightButtonPressEvent);
}

void QVTKHostWidget::mouseDoubleClickEvent(QMouseEvent* event)
{
    forwardButton(event, true, vtkCommand::LeftButtonPressEvent, vtkCommand::MiddleButtonPressEvent,
                  vtkCommand::RightButtonPressEvent);
}

void QVTKHostWidget::mouseReleaseEvent(QMouseEvent* event)
{
    forwardButton(event, false, vtkCommand::LeftButtonReleaseEvent, vtkCommand::MiddleButtonReleaseEvent,
                  vtkCommand::RightButtonReleaseEvent);
}

void QVTKHostWidget::mouseMoveEvent(QMouseEvent* event)
{
    setEventInformation(event->position(), event->modifiers());
    m_interactor->InvokeEvent(vtkCommand::MouseMoveEvent, event);
}

void QVTKHostWidget::wheelEvent(QWheelEvent* event)
{
    setEventInformation(event->position(), event->modifiers());
    const QPoint delta = event->angleDelta();
    if (delta.y() > 0)
        m_interactor->InvokeEvent(vtkCommand::MouseWheelForwardEvent, event);
    else if (delta.y() < 0)
        m_interactor->InvokeEvent(vtkCommand::MouseWheelBackwardEvent, event);
    else if (delta.x() > 0)
        m_interactor->InvokeEvent(vtkCommand::MouseWheelLeftEvent, event);
    else if (delta.x() < 0)
        m_interactor->InvokeEvent(vtkCommand::MouseWheelRightEvent, event);
    event->accept();
}

void QVTKHostWidget::setKeyInformation(QKeyEvent* event, const QByteArray& text)
{
    const QPoint position = mapFromGlobal(QCursor::pos());
    setEventInformation(position, event->modifiers(), event->isAutoRepeat());
    m_interactor->SetKeyCode(text.isEmpty() ? '\0' : text.at(0));
    m_interactor->SetKeySym(text.isEmpty() ? nullptr : text.constData());
}

void QVTKHostWidget::keyPressEvent(QKeyEvent* event)
{
    const QByteArray text = event->text().toLatin1();
    setKeyInformation(event, text);
    m_interactor->InvokeEvent(vtkCommand::KeyPressEvent, event);
    m_interactor->InvokeEvent(vtkCommand::CharEvent, event);
}

void QVTKHostWidget::keyReleaseEvent(QKeyEvent* event)
{
    const QByteArray text = event->text().toLatin1();
    setKeyInformation(event, text);
    m_interactor->InvokeEvent(vtkCommand::KeyReleaseEvent, event);
}

void QVTKHostWidget::enterEvent(QEnterEvent* event)
{
    setEventInformation(event->position(), Qt::NoModifier);
    m_interactor->InvokeEvent(vtkCommand::EnterEvent, event);
}

void QVTKHostWidget::leaveEvent(QEvent* event)
{
    m_interactor->InvokeEvent(vtkCommand::LeaveEvent, event);
}

} // namespace zv::sarnikui
