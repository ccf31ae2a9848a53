#pragma once

// A tool section of a post-processing tab: a title button over a content area that starts folded
// and unfolds (or folds again) with an animation of the given duration when the title is clicked.
//
// GUI thread only.

#include <QFrame>
#include <QGridLayout>
#include <QParallelAnimationGroup>
#include <QScrollArea>
#include <QString>
#include <QToolButton>
#include <QWidget>

namespace zv::sarnikui::postpro {

class QFoldableWidget : public QWidget
{
    Q_OBJECT

public:
    QFoldableWidget(const QString& title, int animationDuration, QWidget* parent);
    ~QFoldableWidget() override;

    /// Replaces the content area's layout and sizes the animations after it.
    void setContentLayout(QLayout* layout);

    // Read-only views, for the owner and the tests.
    QToolButton& titleButton() { return toggleButton; }
    QScrollArea& content() { return contentArea; }
    QParallelAnimationGroup& animation() { return toggleAnimation; }

private:
    /// The heights the unfolding runs between, from the content as it is now (a wrapped text
    /// takes the lines it needs at the section's width).
    void updateAnimationRange();
    QGridLayout mainLayout;
    QToolButton toggleButton;
    QFrame headerLine;
    QParallelAnimationGroup toggleAnimation;
    QScrollArea contentArea;
    int animationDuration;
};

} // namespace zv::sarnikui::postpro
