#include "testsupport/TextFit.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QCheckBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTextDocument>
#include <QToolButton>

#include <algorithm>
#include <utility>

namespace zv::test {
namespace {

QString describe(const QWidget& widget, const QString& text, int needed, int available)
{
    return QStringLiteral("%1 %2 '%3' needs %4 px, has %5")
        .arg(QString::fromLatin1(widget.metaObject()->className()), widget.objectName(), text)
        .arg(needed)
        .arg(available);
}

/// The text as it is drawn: rich text without its markup; with mnemonics, their ampersands
/// gone ("&&" is one).
QString shownText(const QString& text, bool rich, bool mnemonics)
{
    if (rich) {
        QTextDocument document;
        document.setHtml(text);
        return document.toPlainText();
    }
    if (!mnemonics)
        return text;
    QString plain = text;
    plain.replace(QRegularExpression(QStringLiteral("&(.)")), QStringLiteral("\\1"));
    return plain;
}

QString describeHeight(const QWidget& widget, const QString& text, int needed, int available)
{
    return QStringLiteral("%1 %2 '%3' needs %4 px of height, has %5")
        .arg(QString::fromLatin1(widget.metaObject()->className()), widget.objectName(), text)
        .arg(needed)
        .arg(available);
}

/// Whether the widget lies in the scrolled area of a scroll view under root: the part outside the
/// view is scrolled to, not lost.
bool scrolled(const QWidget& widget, const QWidget& root)
{
    for (const QWidget* parent = widget.parentWidget(); parent && parent != &root; parent = parent->parentWidget()) {
        if (const auto* area = qobject_cast<const QAbstractScrollArea*>(parent); area && area->viewport() != nullptr)
            return true;
    }
    return false;
}

/// The text of a widget that shows one, as drawn, and the rectangle it is drawn in (in the
/// widget's coordinates); an empty text for any other widget.
std::pair<QString, QRect> drawnText(const QWidget& widget)
{
    const QFontMetrics metrics = widget.fontMetrics();
    const auto centred = [&](const QRect& room, const QString& text) {
        const int w = std::min(metrics.horizontalAdvance(text), room.width());
        const int h = std::min(metrics.height(), room.height());
        return QRect(room.center().x() - w / 2, room.center().y() - h / 2, w, h);
    };
    if (const auto* label = qobject_cast<const QLabel*>(&widget)) {
        if (!label->pixmap().isNull())
            return {};
        const QString text = shownText(label->text(), Qt::mightBeRichText(label->text()), false);
        if (label->wordWrap() || text.contains(QLatin1Char('\n')))
            return {text, label->contentsRect()};
        // The line's ink: the font's leading may lie past an edge, its glyphs not.
        const QRect line = label->style()->itemTextRect(metrics, label->contentsRect(), label->alignment(), true, text);
        const QRect ink = metrics.tightBoundingRect(text);
        return {text, QRect(line.left(), line.top() + metrics.ascent() + ink.top(), line.width(), ink.height())};
    }
    if (const auto* push = qobject_cast<const QPushButton*>(&widget)) {
        const QString text = shownText(push->text(), false, true);
        return {text, centred(push->rect(), text)};
    }
    if (const auto* tool = qobject_cast<const QToolButton*>(&widget);
        tool && tool->toolButtonStyle() == Qt::ToolButtonIconOnly)
        return {};
    if (const auto* button = qobject_cast<const QAbstractButton*>(&widget))
        return {shownText(button->text(), false, true), button->rect()};
    if (const auto* box = qobject_cast<const QGroupBox*>(&widget)) {
        const QString title = shownText(box->title(), false, true);
        return {title, QRect(0, 0, box->width(), std::min(metrics.height(), box->height()))};
    }
    return {};
}

/// A text that reaches past the edge of root (or of a widget between them) is cut there, however
/// wide its own widget is.
void checkInside(const QWidget& widget, const QWidget& root, QStringList& found)
{
    if (&widget == &root || scrolled(widget, root))
        return;
    const auto [text, drawn] = drawnText(widget);
    if (text.trimmed().isEmpty() || drawn.isEmpty())
        return;
    const QRect wanted(widget.mapTo(&root, drawn.topLeft()), drawn.size());
    QRect shown = wanted;
    for (const QWidget* parent = widget.parentWidget(); parent; parent = parent->parentWidget()) {
        shown &= QRect(parent->mapTo(&root, QPoint(0, 0)), parent->size());
        if (parent == &root)
            break;
    }
    if (shown != wanted)
        found << QStringLiteral("%1 %2 '%3' is cut by the edge of its window: %4 x %5 px of %6 x %7 shown")
                     .arg(QString::fromLatin1(widget.metaObject()->className()), widget.objectName(), text)
                     .arg(std::max(shown.width(), 0))
                     .arg(std::max(shown.height(), 0))
                     .arg(wanted.width())
                     .arg(wanted.height());
}

/// The width of the widest line, or of the widest word when the text may wrap.
int widthOf(const QFontMetrics& metrics, const QString& text, bool wraps)
{
    int widest = 0;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        if (!wraps) {
            widest = std::max(widest, metrics.horizontalAdvance(line));
            continue;
        }
        for (const QString& word : line.split(QLatin1Char(' '), Qt::SkipEmptyParts))
            widest = std::max(widest, metrics.horizontalAdvance(word));
    }
    return widest;
}

void checkLabel(const QLabel& label, QStringList& found)
{
    if (label.text().isEmpty() || label.pixmap().isNull() == false)
        return;
    const bool rich =
        label.textFormat() == Qt::RichText || (label.textFormat() == Qt::AutoText && Qt::mightBeRichText(label.text()));
    // A label draws its ampersands unless it is the mnemonic of a buddy.
    const QString text = shownText(label.text(), rich, label.buddy() != nullptr);
    if (text.trimmed().isEmpty())
        return;
    const int needed = widthOf(label.fontMetrics(), text, label.wordWrap());
    int available = label.contentsRect().width() - 2 * std::max(label.margin(), 0);
    if (label.indent() > 0)
        available -= label.indent();
    if (needed > available) {
        found << describe(label, text, needed, available);
        return;
    }
    // Its lines must fit its height too. A label that wraps: the height it asks for at its width
    // (a wrapped text cut after a line). Else the ink of its lines, placed as the label places
    // them (the lines' box aligned in the contents), must lie inside the contents: the font's
    // leading may be cut, its glyphs not (a text cut at the bottom).
    if (label.wordWrap()) {
        const int neededHeight = label.heightForWidth(label.width());
        if (neededHeight > label.height())
            found << describeHeight(label, text, neededHeight, label.height());
        return;
    }
    const QFontMetrics metrics = label.fontMetrics();
    const QStringList lines = text.split(QLatin1Char('\n'));
    const QRect room = label.contentsRect();
    const int block = metrics.height() + (static_cast<int>(lines.size()) - 1) * metrics.lineSpacing();
    const Qt::Alignment vertical = label.alignment() & Qt::AlignVertical_Mask;
    int top = room.top() + (room.height() - block) / 2;
    if (vertical == Qt::AlignTop)
        top = room.top();
    else if (vertical == Qt::AlignBottom)
        top = room.bottom() + 1 - block;
    const int inkTop = top + metrics.ascent() + metrics.tightBoundingRect(lines.first()).top();
    const int inkBottom = top + (static_cast<int>(lines.size()) - 1) * metrics.lineSpacing() + metrics.ascent()
                          + metrics.tightBoundingRect(lines.last()).bottom();
    if (inkTop < room.top() || inkBottom > room.bottom())
        found << describeHeight(label, text, std::max(inkBottom, room.bottom()) - std::min(inkTop, room.top()) + 1,
                                room.height());
}

void checkButton(const QAbstractButton& button, QStringList& found)
{
    if (button.text().isEmpty())
        return;
    const auto* tool = qobject_cast<const QToolButton*>(&button);
    if (tool && tool->toolButtonStyle() == Qt::ToolButtonIconOnly)
        return;
    const QString text = shownText(button.text(), false, true);
    if (const auto* push = qobject_cast<const QPushButton*>(&button)) {
        // The room the style (a style sheet's padding and border included) leaves for the text.
        QStyleOptionButton option;
        option.initFrom(push);
        option.text = push->text();
        option.icon = push->icon();
        option.iconSize = push->iconSize();
        const int available = push->style()->subElementRect(QStyle::SE_PushButtonContents, &option, push).width();
        int needed = push->fontMetrics().horizontalAdvance(text);
        if (!push->icon().isNull())
            needed += push->iconSize().width() + 4;
        if (needed > available)
            found << describe(button, text, needed, available);
        return;
    }
    // The style's own measure of what the button needs for its text (and indicator, and icon).
    const int needed = button.sizeHint().width();
    if (needed > button.width())
        found << describe(button, text, needed, button.width());
}

void checkGroupBox(const QGroupBox& box, QStringList& found)
{
    if (box.title().isEmpty())
        return;
    const QString title = shownText(box.title(), false, true);
    const int needed = box.fontMetrics().horizontalAdvance(title) + (box.isCheckable() ? 20 : 0);
    if (needed > box.width())
        found << describe(box, title, needed, box.width());
}

void checkTabBar(const QTabBar& bar, QStringList& found)
{
    // A bar narrower than its tabs shows scroll arrows and hides tabs behind them.
    const int needed = bar.sizeHint().width();
    if (bar.count() > 0 && needed > bar.width())
        found << describe(bar, bar.tabText(0) + QStringLiteral("..."), needed, bar.width());
}

} // namespace

QStringList clippedTexts(const QWidget& root)
{
    QStringList found;
    QList<const QWidget*> widgets{&root};
    for (const QWidget* child : root.findChildren<QWidget*>())
        widgets << child;
    for (const QWidget* widget : widgets) {
        if (widget != &root && !widget->isVisibleTo(&root))
            continue;
        // Hidden, or of no size, it shows nothing.
        if (!widget->isVisible() || widget->width() <= 0 || widget->height() <= 0)
            continue;
        if (const auto* label = qobject_cast<const QLabel*>(widget))
            checkLabel(*label, found);
        else if (const auto* button = qobject_cast<const QAbstractButton*>(widget))
            checkButton(*button, found);
        else if (const auto* bar = qobject_cast<const QTabBar*>(widget))
            checkTabBar(*bar, found);
        if (const auto* box = qobject_cast<const QGroupBox*>(widget))
            checkGroupBox(*box, found);
        checkInside(*widget, root, found);
    }
    return found;
}

} // namespace zv::test
