#pragma once

// The Qt 6 host of a VTK render window: a QOpenGLWidget whose context a
// vtkGenericOpenGLRenderWindow draws into, with the widget's mouse, wheel, key and size events
// forwarded to the window's vtkGenericRenderWindowInteractor. VTK draws in paintGL only; a render
// that the interactor asks for (a style moving the camera) becomes a Qt update.
//
// GUI thread only.

#include <QOpenGLWidget>

#include <vtkSmartPointer.h>

class vtkGenericOpenGLRenderWindow;
class vtkGenericRenderWindowInteractor;
class vtkObject;
class vtkRenderWindow;
class vtkRenderWindowInteractor;

namespace zv::sarnikui {

class QVTKHostWidget : public QOpenGLWidget
{
    Q_OBJECT

public:
    /// Starts with a render window of its own.
    explicit QVTKHostWidget(QWidget* parent = nullptr);
    ~QVTKHostWidget() override;

    vtkRenderWindow* renderWindow() const;
    vtkRenderWindowInteractor* interactor() const;
    /// Hosts window from now on (it gets this widget's interactor); the previous one is released.
    /// Only a vtkGenericOpenGLRenderWindow can draw into a Qt context: any other window, or null,
    /// is a zv::LogicError.
    void setRenderWindow(vtkRenderWindow* window);

    /// Whether the widget has its OpenGL context, so that the window can render and be read back
    /// (from its first showing on).
    bool hasContext() const { return m_contextReady; }

    /// Renders the window at once, as a repaint would (no-op without a context), so that its
    /// picture can be read back.
    void renderNow();

    /// Schedules a repaint, in which the render window renders.
    void update() { QOpenGLWidget::update(); }

protected:
    void initializeGL() override;
    void paintGL() override;
    void resizeGL(int width, int height) override;

    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void observeWindow();
    void forgetWindow();
    void onWindowEvent(vtkObject* caller, unsigned long event, void* callData);
    /// Frees what VTK holds in the context before Qt destroys it.
    void releaseContext();
    /// Position and modifiers of a Qt event into the interactor, y flipped to VTK's bottom-up rows.
    void setEventInformation(const QPointF& position, Qt::KeyboardModifiers modifiers, bool repeat = false);
    /// The interactor's key, its symbol (text, kept alive by the caller) and the pointer's place.
    void setKeyInformation(QKeyEvent* event, const QByteArray& text);
    /// The interactor's event for the event's button: left, middle or right of the three given.
    void forwardButton(QMouseEvent* event, bool repeat, unsigned long left, unsigned long middle, unsigned long right);
    int deviceWidth() const;
    int deviceHeight() const;

    vtkSmartPointer<vtkGenericOpenGLRenderWindow> m_window;
    vtkSmartPointer<vtkGenericRenderWindowInteractor> m_interactor;
    unsigned long m_makeCurrentTag = 0;
    unsigned long m_isCurrentTag = 0;
    unsigned long m_frameTag = 0;
    unsigned long m_renderTag = 0;
    bool m_contextReady = false;
    bool m_painting = false;
};

} // namespace zv::sarnikui
