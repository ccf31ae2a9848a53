#include "sarnikui/widgets/ButtonTextWidth.h"

#include <QFontMetrics>
#include <QPushButton>

#include <algorithm>

namespace zv::sarnikui {

void widenToTexts(std::initializer_list<QPushButton*> buttons, const QStringList& texts)
{
    for (QPushButton* button : buttons) {
        int widest = 0;
        for (QString text : texts) {
            text.replace(QStringLiteral("&&"), QStringLiteral("&"));
            widest = std::max(widest, button->fontMetrics().horizontalAdvance(text));
        }
        // A little room beside the text, and the 10 px of padding on each side that a button's
        // own width then leaves to the style.
        const int width = widest + 6 + 20;
        // The look's width is the contents' width: the button's own less its border.
        if (widest + 6 > button->minimumSizeHint().width() - 4)
            button->setStyleSheet(QStringLiteral("QPushButton { min-width: %1px; max-width: %1px; }").arg(width));
    }
}

} // namespace zv::sarnikui
