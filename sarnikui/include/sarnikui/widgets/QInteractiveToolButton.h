#pragma once

// The large icon button of the acquisition window: a QToolButton with its own icon while the
// mouse is over it, an optional running form with its own pair of icons and caption, and a caption
// above the icon shown while hovering.
//
// GUI thread only. Children placed by fractions of the widget's size.

#include <QIcon>
#include <QString>
#include <QWidget>

#include <vector>

class QLabel;
class QToolButton;

namespace zv::sarnikui {

class QInteractiveToolButton : public QWidget
{
    Q_OBJECT

public:
    QInteractiveToolButton(const QString& text, const QIcon& normal, const QIcon& hover, const QString& runningText,
                           const QIcon& runningNormal, const QIcon& runningHover, bool captionEnabled,
                           QWidget* parent = nullptr);
    /// A button whose running form repeats the normal one: off at rest, on while hovered.
    QInteractiveToolButton(const QString& text, const QIcon& on, const QIcon& off, QWidget* parent = nullptr);
    ~QInteractiveToolButton() override;

    void setRunning(bool running);
    bool isRunning() const { return m_running; }

    /// The index into the icons and captions: (running ? 2 : 0) + (hovered ? 1 : 0).
    int currentIndex() const { return (m_running ? 2 : 0) + (m_hovered ? 1 : 0); }
    bool isHovered() const { return m_hovered; }
    QToolButton* toolButton() const { return m_toolButton; }
    QLabel* captionLabel() const { return m_captionLabel; }

signals:
    void clicked();

public slots:
    void displayCaption(bool enabled);
    void setIconOn(QIcon icon);
    void setIconOff(QIcon icon);
    void setString(QString text);
    void setColorString(QString color);
    void hoverOut();

protected:
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void layoutChildren();
    void showCurrentIcon();

    QToolButton* m_toolButton;
    QLabel* m_captionLabel;
    bool m_captionEnabled;
    bool m_hovered = false;
    bool m_running = false;
    std::vector<QIcon> m_icons;
    std::vector<QString> m_captions;
};

} // namespace zv::sarnikui
