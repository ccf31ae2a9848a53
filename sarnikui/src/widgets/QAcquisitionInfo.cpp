#include "sarnikui/widgets/QAcquisitionInfo.h"

#include "sarnikui/LogAndThrow.h"

#include <logging/Logger.h>

#include <QCoreApplication>
#include <QLabel>
#include <QVBoxLayout>

#include <cmath>

namespace zv::sarnikui {
namespace {

const char* const countdownStyle = "QLabel { font-size: 20px; color:#deeff7;}";
const char* const runningCountdownStyle = "QLabel { font-size: 30px; color:#deeff7;}";
const char* const acquiringStyle = "QLabel { font-size: 20px; color:#ff3333;}";
const char* const remainingTimeStyle = "QLabel { color:#deeff7;}";

// The texts of the form and of the state line belong to the form's own context.
QString formText(const char* text)
{
    return QCoreApplication::translate("QAcquisitionInfo", text);
}

QLabel* namedLabel(const char* name, const char* text, QWidget* parent)
{
    auto* label = new QLabel(formText(text), parent);
    label->setObjectName(name);
    return label;
}

} // namespace

QAcquisitionInfo::QAcquisitionInfo(DurationProvider minimalShotDuration, QWidget* parent)
    : QWidget(parent), m_minimalShotDuration(std::move(minimalShotDuration)), m_settings(defaultAcquisitionSettings())
{
    setObjectName("QAcquisitionInfo");
    setWindowTitle(formText("Form"));
    resize(136, 68);
    m_layout = new QVBoxLayout(this);
    m_layout->setObjectName("verticalLayout");
    m_layout->setSpacing(2);
    m_layout->setContentsMargins(2, 2, 0, 0);
    m_acquiringLabel = namedLabel("acquiringLabel", "Acquiring", this);
    m_remainingTime = namedLabel("remainingTime", "Remaining Time:", this);
    m_countdownLabel = namedLabel("countdownLabel", "00:00:00", this);
    m_countdownLabel->setScaledContents(true);
    m_countdownLabel->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    m_layout->addWidget(m_acquiringLabel);
    m_layout->addWidget(m_remainingTime);
    m_layout->addWidget(m_countdownLabel, 2);

    m_countdownLabel->setStyleSheet(countdownStyle);
    m_acquiringLabel->setStyleSheet(acquiringStyle);
    m_remainingTime->setStyleSheet(remainingTimeStyle);

    m_countdownTimer.setInterval(50);
    connect(&m_countdownTimer, &QTimer::timeout, this, &QAcquisitionInfo::update_time);
    m_elapsed.invalidate();
}

QAcquisitionInfo::~QAcquisitionInfo() = default;

bool QAcquisitionInfo::isBusy() const
{
    return m_state != Idle;
}

QString QAcquisitionInfo::countdownText(std::int64_t milliseconds)
{
    // Once the estimate is exceeded the countdown rests at zero rather than counting below it.
    const std::int64_t t = std::max<std::int64_t>(milliseconds, 0);
    return QString::asprintf("%02lli:%02lli:%02lli", static_cast<long long>(t / 3600000),
                             static_cast<long long>((t / 60000) % 60), static_cast<long long>((t / 1000) % 60));
}

void QAcquisitionInfo::setAcquisitionSettings(AcquisitionSettings acqSettings)
{
    m_settings = acqSettings;
    const int n = m_settings.measurementNumber().value();
    if (n < 2)
        m_mode = n == -1 ? ManualStop : SingleShot;
    else
        m_mode = TimeLapse;
}

void QAcquisitionInfo::acquisitionStarted()
{
    stopCountdown();
    m_state = Calibrating;
    m_acquiringLabel->setText(formText("Calibrating..."));
    m_remainingTime->hide();
    m_countdownLabel->hide();
}

void QAcquisitionInfo::acquisitionAcquiring()
{
    m_state = Acquiring;
    m_acquiringLabel->setText(formText("Acquiring..."));
    if (m_mode != TimeLapse) {
        stopCountdown();
        m_remainingTime->hide();
        m_countdownLabel->show();
        m_countdownLabel->setText(formText(m_mode == ManualStop ? "Manual Stop" : "Single Shot"));
        return;
    }
    m_remainingTime->show();
    m_countdownLabel->show();
    m_elapsed.start();
    m_countdownTimer.start();
    const double minimal = m_minimalShotDuration().count();
    const double period = m_settings.measurementPeriod().value().count();
    const double effective = minimal > period ? minimal : period;
    const int n = m_settings.measurementNumber().value();
    m_expectedDurationMs = n * effective * 1000.0;
    m_countdownActive = true;
    sarnikuiLogger()->info("{}:{} period: {}; count: {}; duration: {}", ZV_HERE, std::llround(effective * 1000.0), n,
                           std::llround(m_expectedDurationMs));
    m_countdownLabel->setText(countdownText(static_cast<std::int64_t>(m_expectedDurationMs)));
    m_countdownLabel->setStyleSheet(runningCountdownStyle);
}

void QAcquisitionInfo::acquisitionFinishing()
{
    m_state = Finishing;
    m_acquiringLabel->setText(formText("Finishing"));
    m_remainingTime->hide();
    m_countdownLabel->setText(QString());
    if (m_mode == TimeLapse)
        stopCountdown();
}

void QAcquisitionInfo::acquisitionFinished()
{
    stopCountdown();
    m_state = Idle;
    m_acquiringLabel->setText(formText("Idle"));
    m_remainingTime->hide();
    m_countdownLabel->hide();
}

void QAcquisitionInfo::update_time()
{
    if (!m_countdownActive)
        return;
    const auto remaining = static_cast<std::int64_t>(m_expectedDurationMs - static_cast<double>(m_elapsed.elapsed()));
    m_countdownLabel->setText(countdownText(remaining));
}

void QAcquisitionInfo::stopCountdown()
{
    m_countdownTimer.stop();
    m_countdownActive = false;
    m_elapsed.invalidate();
}

} // namespace zv::sarnikui
