#pragma once

// A frameless floating list of mouse-usage hints: per row a mouse button picture, an optional Ctrl
// or Shift picture and the action it performs, with a close button. GUI thread only.

#include <QList>
#include <QString>
#include <QWidget>

class QLabel;
class QToolButton;

namespace zv::sarnikui {

class QHelpFrame : public QWidget
{
    Q_OBJECT

public:
    QHelpFrame(int rows, QWidget* parent = nullptr);

    /// row below the row count. type: 0 left, 1 right, 2 wheel, 3 Ctrl+left, 4 Shift+left,
    /// 5 Ctrl+right, 6 Shift+right; another type sets only the text.
    void setEntry(int row, int type, const QString& text);
    void layoutRows();
    /// The widest text set so far plus 10 pixels; never shrinks.
    int requiredTextWidth() const { return m_textWidth; }

    QLabel* mouseLabel(int row) const { return m_mouseLabels.at(row); }
    QLabel* modifierLabel(int row) const { return m_modifierLabels.at(row); }
    QLabel* textLabel(int row) const { return m_textLabels.at(row); }

signals:
    void closing();

private:
    QList<QLabel*> m_mouseLabels;
    QList<QLabel*> m_modifierLabels;
    QList<QLabel*> m_textLabels;
    QToolButton* m_closeButton;
    int m_rows;
    int m_textWidth = 16;
};

} // namespace zv::sarnikui
