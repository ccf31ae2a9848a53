#include "sarnikui/widgets/postprocessing/QFoldableWidget.h"

#include <QPropertyAnimation>

#include <algorithm>

namespace zv::sarnikui::postpro {

QFoldableWidget::QFoldableWidget(const QString& title, int animationDuration, QWidget* parent)
    : QWidget(parent), toggleAnimation(this), animationDuration(animationDuration)
{
    toggleButton.setStyleSheet("QToolButton { border: none; }");
    toggleButton.setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    toggleButton.setArrowType(Qt::RightArrow);
    toggleButton.setText(title);
    toggleButton.setCheckable(true);
    toggleButton.setChecked(false);

    headerLine.setFrameShape(QFrame::HLine);
    headerLine.setFrameShadow(QFrame::Sunken);
    headerLine.setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);

    contentArea.setStyleSheet("QScrollArea { background-color: #B0B0B0; border: none; }");
    contentArea.setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    contentArea.setMaximumHeight(0);
    contentArea.setMinimumHeight(0);

    toggleAnimation.addAnimation(new QPropertyAnimation(this, "minimumHeight"));
    toggleAnimation.addAnimation(new QPropertyAnimation(this, "maximumHeight"));
    toggleAnimation.addAnimation(new QPropertyAnimation(&contentArea, "maximumHeight"));

    mainLayout.setVerticalSpacing(0);
    mainLayout.setContentsMargins(0, 0, 0, 0);
    mainLayout.addWidget(&toggleButton, 0, 0, 1, 1, Qt::AlignLeft);
    mainLayout.addWidget(&headerLine, 0, 2, 1, 1);
    mainLayout.addWidget(&contentArea, 1, 0, 1, 3);
    setLayout(&mainLayout);

    connect(&toggleButton, &QToolButton::clicked, this, [this](bool checked) {
        toggleButton.setArrowType(checked ? Qt::DownArrow : Qt::RightArrow);
        if (checked)
            updateAnimationRange();
        toggleAnimation.setDirection(checked ? QAbstractAnimation::Forward : QAbstractAnimation::Backward);
        toggleAnimation.start();
    });
}

QFoldableWidget::~QFoldableWidget() = default;

void QFoldableWidget::setContentLayout(QLayout* layout)
{
    delete contentArea.layout();
    contentArea.setLayout(layout);
    // Sizes of polished widgets: the style sheets change the hints, and polishing otherwise
    // waits for the first show.
    ensurePolished();
    updateAnimationRange();
}

void QFoldableWidget::updateAnimationRange()
{
    QLayout* layout = contentArea.layout();
    if (layout == nullptr)
        return;
    const int collapsed = sizeHint().height() - contentArea.maximumHeight();
    int content = layout->sizeHint().height();
    // Texts that wrap need their lines at the width the section has once it is shown.
    if (layout->hasHeightForWidth() && contentArea.width() > 0)
        content = std::max(content, layout->totalHeightForWidth(contentArea.width()));
    const int last = toggleAnimation.animationCount() - 1;
    for (int i = 0; i < last; ++i) {
        auto* animation = static_cast<QPropertyAnimation*>(toggleAnimation.animationAt(i));
        animation->setDuration(animationDuration);
        animation->setStartValue(collapsed);
        animation->setEndValue(collapsed + content);
    }
    auto* area = static_cast<QPropertyAnimation*>(toggleAnimation.animationAt(last));
    area->setDuration(animationDuration);
    area->setStartValue(0);
    area->setEndValue(content);
}

} // namespace zv::sarnikui::postpro
