#pragma once

// The menu bar of the frameless acquisition window: it paints the title after the menus, carries
// the close, maximize, minimize and resize buttons at its right end, moves the window when dragged
// on its empty part and resizes it from the top-right corner through the resize button.
//
// GUI thread only.

#include <QMenuBar>
#include <QMouseEvent>
#include <QPoint>
#include <QPointF>
#include <QSize>
#include <QString>

class QToolButton;

namespace zv::sarnikui {

class QResizeToolButton;

class QFancyMenuBar : public QMenuBar
{
    Q_OBJECT

public:
    /// parent is the window that the bar moves and resizes.
    explicit QFancyMenuBar(QWidget* parent);

    void setTitle(const QString& text);
    /// The title of a window without a file, as at construction: "Untitled".
    void resetTitle();
    void setTitleOffset(int x);
    QString title() const { return m_titleText; }
    int titleOffset() const { return m_titleOffset; }
    /// Where the title is drawn from: the larger of the offset and the menus' right edge.
    int titleStart() const;
    bool isMoving() const { return m_moving; }
    bool isResizing() const { return m_resizing; }

signals:
    void minimize();
    void maximize();
    void closing();

private slots:
    void resizePress(QMouseEvent* event);
    void resizeMove(QMouseEvent* event);
    void stopResizing();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    static inline const QString NO_FILE_TITLE = QStringLiteral("Untitled");
    /// The right edge of the last menu; 0 for a bar without menus.
    int menusRightEdge() const;

    int m_titleOffset;
    QString m_titleText;
    QToolButton* m_closeButton;
    QToolButton* m_maxButton;
    QToolButton* m_minButton;
    QResizeToolButton* m_resizeButton;
    QWidget* m_window;
    QPointF m_dragStartPos;
    QPoint m_startPos;
    QSize m_startSize;
    bool m_moving = false;
    bool m_resizing = false;
};

} // namespace zv::sarnikui
