#include "sarnikui/widgets/QTimePanel.h"

#include "sarnikui/FrameTime.h"
#include "sarnikui/widgets/QInteractiveToolButton.h"

#include <QComboBox>
#include <QLabel>
#include <QPainter>
#include <QStyleOption>
#include <QStyledItemDelegate>
#include <QTimer>

#include <algorithm>

namespace zv::sarnikui {
namespace {

const QString SMALL_STYLE = QStringLiteral("QLabel { font-size: 12px; color:#72788b;}");
const QString LARGE_STYLE = QStringLiteral("QLabel { font-size: 30px; color:#deeff7;}");
// The clock's "00:00:00.00" at the frame number's size is wider than its share of the panel.
const QString CLOCK_STYLE = QStringLiteral("QLabel { font-size: 24px; color:#deeff7;}");

QInteractiveToolButton* createButton(const char* on, const char* off, QWidget* parent)
{
    auto* button =
        new QInteractiveToolButton(QString(), QIcon(QString::fromLatin1(on)), QIcon(QString::fromLatin1(off)), parent);
    button->displayCaption(false);
    button->setColorString(QStringLiteral("#3a4349"));
    return button;
}

} // namespace

QTimePanel::QTimePanel(QWidget* parent) : QWidget(parent)
{
    frameCaption = new QLabel(tr(" frame "), this);
    frameCaption->setStyleSheet(SMALL_STYLE);
    timeCaption = new QLabel(QStringLiteral("     h         min          sec"), this);
    timeCaption->setStyleSheet(SMALL_STYLE);
    frameLabel = new QLabel(QStringLiteral("000"), this);
    frameLabel->setStyleSheet(LARGE_STYLE);
    timeLabel = new QLabel(QStringLiteral("00:00:00.0"), this);
    timeLabel->setStyleSheet(CLOCK_STYLE);
    timeLabel->setText(formatTime(0));

    playButton = createButton(":/gfx/QTimePanel/playON", ":/gfx/QTimePanel/playOFF", this);
    rewindButton = createButton(":/gfx/QTimePanel/rewindON", ":/gfx/QTimePanel/rewindOFF", this);
    forwardButton = createButton(":/gfx/QTimePanel/fwdON", ":/gfx/QTimePanel/fwdOFF", this);
    markerAButton = createButton(":/gfx/QTimePanel/markerAON", ":/gfx/QTimePanel/markerAOFF", this);
    markerBButton = createButton(":/gfx/QTimePanel/markerBON", ":/gfx/QTimePanel/markerBOFF", this);

    speedBox = new QComboBox(this);
    speedBox->setObjectName(QStringLiteral("ComboSpeed"));
    speedBox->setItemDelegate(new QStyledItemDelegate(speedBox));
    speedBox->addItems({QStringLiteral("1x"), QStringLiteral("2x"), QStringLiteral("4x"), QStringLiteral("8x"),
                        QStringLiteral("16x"), QStringLiteral("32x")});

    playOnIcon = QIcon(QStringLiteral(":/gfx/QTimePanel/playON"));
    playOffIcon = QIcon(QStringLiteral(":/gfx/QTimePanel/playOFF"));
    pauseOnIcon = QIcon(QStringLiteral(":/gfx/QTimePanel/pauseON"));
    pauseOffIcon = QIcon(QStringLiteral(":/gfx/QTimePanel/pauseOFF"));

    connect(playButton, &QInteractiveToolButton::clicked, this, &QTimePanel::btPlayClicked);
    connect(rewindButton, &QInteractiveToolButton::clicked, this, &QTimePanel::btRewindClicked);
    connect(markerAButton, &QInteractiveToolButton::clicked, this, &QTimePanel::btAClicked);
    connect(markerBButton, &QInteractiveToolButton::clicked, this, &QTimePanel::btBClicked);
    connect(forwardButton, &QInteractiveToolButton::clicked, this, &QTimePanel::btFwdClicked);
    connect(speedBox, &QComboBox::currentIndexChanged, this, &QTimePanel::speedComboBoxChanged);
    enableFrameButtons();
}

QTimePanel::~QTimePanel() = default;

QString QTimePanel::formatTime(int64_t t)
{
    const int64_t hours = t / 3600000;
    const int64_t minutes = t / 60000 - (t / 3600000) * 60;
    const int64_t seconds = t / 1000 - (t / 60000) * 60;
    const int64_t hundredths = t / 10 - (t / 1000) * 100;
    return QString::asprintf("%02i:%02i:%02i.%02i", static_cast<int>(hours), static_cast<int>(minutes),
                             static_cast<int>(seconds), static_cast<int>(hundredths));
}

void QTimePanel::enableFrameButtons()
{
    const bool any = !frameTimes.isEmpty();
    playButton->setEnabled(any);
    rewindButton->setEnabled(any);
    forwardButton->setEnabled(any);
}

void QTimePanel::onArchiveLoaded()
{
    frameTimes.clear();
    currentMs = 0;
    if (playing)
        togglePlaying();
    enableFrameButtons();
    refreshLabels();
}

void QTimePanel::onArchiveClosed()
{
    onArchiveLoaded();
}

void QTimePanel::onFramesChanged(const storage::FramesContentMap& contents)
{
    frameTimes.clear();
    frameTimes.reserve(static_cast<qsizetype>(contents.size()));
    for (const auto& description : contents)
        frameTimes.append(toMilliseconds(description.time().value().count()));
    enableFrameButtons();
    refreshLabels();
}

void QTimePanel::onSelectedFrameChanged(int64_t ms)
{
    currentMs = ms;
    refreshLabels();
}

void QTimePanel::btPlayClicked()
{
    if (frameTimes.isEmpty())
        return;
    togglePlaying();
}

void QTimePanel::btRewindClicked()
{
    if (frameTimes.isEmpty())
        return;
    emit requestFrame(frameTimes.first());
}

void QTimePanel::btAClicked()
{
    emit mkAChanged(currentMs);
}

void QTimePanel::btBClicked()
{
    emit mkBChanged(currentMs);
}

void QTimePanel::btFwdClicked()
{
    if (frameTimes.isEmpty())
        return;
    emit requestFrame(frameTimes.last());
}

void QTimePanel::speedComboBoxChanged(int index)
{
    speedFactor = 1 << std::clamp(index, 0, 5);
}

void QTimePanel::togglePlaying()
{
    if (playing) {
        playing = false;
        playButton->setIconOff(playOffIcon);
        playButton->setIconOn(playOnIcon);
        playButton->hoverOut();
        return;
    }
    playing = true;
    playButton->setIconOff(pauseOffIcon);
    playButton->setIconOn(pauseOnIcon);
    playButton->hoverOut();
    playing_go_to_next_frame();
}

void QTimePanel::playing_go_to_next_frame()
{
    if (!playing)
        return;
    if (frameTimes.isEmpty()) {
        // The frames went away while playing: nothing left to request.
        togglePlaying();
        return;
    }
    if (frameTimes.last() == currentMs) {
        togglePlaying();
        return;
    }
    const qsizetype i = frameTimes.indexOf(currentMs);
    const qsizetype next = i + 1;
    emit requestFrame(frameTimes.at(next));
    if (next == frameTimes.size() - 1) {
        togglePlaying();
        return;
    }
    // Times out of order would give a negative wait, which a timer refuses: the next step
    // then comes at once instead of never.
    const int64_t wait = std::max<int64_t>(0, (frameTimes.at(next + 1) - frameTimes.at(next)) / speedFactor);
    QTimer::singleShot(static_cast<int>(std::min<int64_t>(wait, INT32_MAX)), this,
                       &QTimePanel::playing_go_to_next_frame);
}

void QTimePanel::refreshLabels()
{
    timeLabel->setText(formatTime(currentMs));
    frameLabel->setText(QString::number(frameTimes.indexOf(currentMs) + 1).rightJustified(3, QLatin1Char('0')));
    update();
}

void QTimePanel::paintEvent(QPaintEvent*)
{
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}

void QTimePanel::resizeEvent(QResizeEvent*)
{
    layoutChildren();
}

void QTimePanel::layoutChildren()
{
    const double w = width();
    const double h = height();
    const auto place = [&](QWidget* child, double x, double y, double cw, double ch) {
        child->setGeometry(static_cast<int>(x * w), static_cast<int>(y * h), static_cast<int>(cw * w),
                           static_cast<int>(ch * h));
    };
    place(frameCaption, 0, 0, 0.35, 0.15);
    place(timeCaption, 0.35, 0, 0.65, 0.15);
    place(frameLabel, 0, 0.15, 0.35, 0.4);
    place(timeLabel, 0.35, 0.15, 0.65, 0.4);
    place(rewindButton, 0.05, 0.55, 0.15, 0.45);
    place(markerAButton, 0.2, 0.55, 0.15, 0.45);
    place(playButton, 0.35, 0.55, 0.15, 0.45);
    place(markerBButton, 0.5, 0.55, 0.15, 0.45);
    place(forwardButton, 0.65, 0.55, 0.15, 0.45);
    place(speedBox, 0.8, 0.65, 0.15, 0.25);
}

} // namespace zv::sarnikui
