#include "gui/QLoggerWidget.h"

#include "GuiLog.h"
#include "ui_QLoggerWidget.h"

#include <logging/Logger.h>
#include <zvpython/Python.h>

#include <QComboBox>
#include <QScrollBar>
#include <QSettings>
#include <QTextCursor>

#include <array>
#include <deque>
#include <exception>
#include <mutex>
#include <utility>
#include <vector>

namespace {

const QString LEVELS_KEY = QStringLiteral("logger_levels");
constexpr int MAXIMUM_BLOCKS = 1000;

void storeLevels()
{
    QSettings().setValue(LEVELS_KEY, QString::fromStdString(zv::logger::getLoggerLevelsAsString()));
}

} // namespace

struct QLoggerWidget::Private
{
    Ui::QLoggerWidget ui;
    int handle = -1;
    // Every function bound to the console, each of which receives every line.
    std::vector<std::function<void(std::string)>> consoles;
    // Lines on their way from the logging threads: they travel under this mutex, and each one
    // posts one call that takes it (a lock the thread checkers see, unlike Qt's event queue).
    std::mutex postedMutex;
    std::deque<std::pair<QString, spdlog::level::level_enum>> posted;

    /// The per-logger level boxes with their loggers, in the order in which they are bound.
    std::array<std::pair<QComboBox*, const char*>, 9> levelBoxes() const
    {
        return {{{ui.uiComboBox_acquisition, "Acquisition"},
                 {ui.uiComboBox_api, "Api"},
                 {ui.uiComboBox_devices, "Devices"},
                 {ui.uiComboBox_processing, "Processing"},
                 {ui.uiComboBox_algochain, "Algochain"},
                 {ui.uiComboBox_prod, "Prod"},
                 {ui.uiComboBox_python, "Python"},
                 {ui.uiComboBox_storage, "Storage"},
                 {ui.uiComboBox_ui, "Sarnikui"}}};
    }
};

QLoggerWidget::QLoggerWidget(bool python, QWidget* parent) : QWidget(parent), d(std::make_unique<Private>())
{
    d->ui.setupUi(this);

    d->handle = zv::logger::registerLoggingHandle(
        zv::logger::LevelCallback([this](const std::string& line, spdlog::level::level_enum level) {
            {
                std::lock_guard lock(d->postedMutex);
                d->posted.emplace_back(QString::fromStdString(line), level);
            }
            // Bound to this window: calls still queued when it goes are dropped with it.
            QMetaObject::invokeMethod(this, "appendPosted", Qt::QueuedConnection);
        }));

    for (const auto& [box, name] : d->levelBoxes()) {
        box->setCurrentIndex(static_cast<int>(zv::logger::getLogger(name)->level()));
        const std::string loggerName = name;
        connect(box, &QComboBox::currentIndexChanged, this, [loggerName](int index) {
            if (index < 0)
                return;
            zv::logger::getLogger(loggerName)->set_level(static_cast<spdlog::level::level_enum>(index));
            storeLevels();
        });
    }
    connect(d->ui.uiComboBox_all, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index < 0)
            return;
        for (const auto& entry : d->levelBoxes())
            entry.first->setCurrentIndex(index);
        zv::logger::setLevelForAllLoggers(static_cast<spdlog::level::level_enum>(index));
    });
    connect(d->ui.pushButton_clearLogs, &QPushButton::clicked, this, [this] { d->ui.textBrowser->setText(QString()); });

    if (python) {
        injectPython([](std::string line) { zv::python::execute(line, nullptr, false); });
    } else {
        d->ui.lineEdit->setEnabled(false);
        d->ui.pushButton->setEnabled(false);
    }
    setAttribute(Qt::WA_DeleteOnClose);
    d->ui.textBrowser->document()->setMaximumBlockCount(MAXIMUM_BLOCKS);
}

QLoggerWidget::~QLoggerWidget()
{
    // First of all: once this returns, no logging thread reaches this window any more.
    zv::logger::unregisterLoggingHandle(d->handle);
}

void QLoggerWidget::injectPython(const std::function<void(std::string)>& console)
{
    d->ui.lineEdit->setEnabled(true);
    d->ui.pushButton->setEnabled(true);
    if (d->consoles.empty()) {
        connect(d->ui.lineEdit, &QLineEdit::returnPressed, this, &QLoggerWidget::execute);
        connect(d->ui.pushButton, &QPushButton::clicked, this, &QLoggerWidget::execute);
    }
    d->consoles.push_back(console);
    d->ui.lineEdit->setFocus(Qt::OtherFocusReason);
}

void QLoggerWidget::execute()
{
    const std::string line = d->ui.lineEdit->text().toStdString();
    // A copy: a console function may bind another one.
    const auto consoles = d->consoles;
    for (const auto& console : consoles) {
        try {
            console(line);
        } catch (const std::exception& e) {
            zv::gui::guiLogger()->error("{}:{} {}", ZV_HERE, e.what());
        }
    }
    d->ui.lineEdit->clear();
    d->ui.lineEdit->setFocus(Qt::OtherFocusReason);
}

void QLoggerWidget::loadLoggerLevelsFromRegistry()
{
    const QString levels = QSettings().value(LEVELS_KEY, QString()).toString();
    if (levels.isEmpty())
        return;
    // A damaged settings file must not stop the application's start-up: the levels stay as they are.
    try {
        zv::logger::loadLevelsFromString(levels.toStdString());
    } catch (const std::exception& e) {
        zv::gui::guiLogger()->error("{}:{} Stored logger levels \"{}\" not applied: {}", ZV_HERE, levels.toStdString(),
                                    e.what());
    }
}

void QLoggerWidget::appendPosted()
{
    std::pair<QString, spdlog::level::level_enum> line;
    {
        std::lock_guard lock(d->postedMutex);
        if (d->posted.empty())
            return;
        line = std::move(d->posted.front());
        d->posted.pop_front();
    }
    appendLogMessage(line.first, line.second);
}

void QLoggerWidget::appendLogMessage(const QString& line, spdlog::level::level_enum level)
{
    QTextBrowser* browser = d->ui.textBrowser;
    QScrollBar* bar = browser->verticalScrollBar();
    const int value = bar->value();
    const bool atBottom = value == bar->maximum();
    browser->moveCursor(QTextCursor::End, QTextCursor::MoveAnchor);
    browser->setFontFamily(QStringLiteral("Courier New"));
    switch (level) {
    case spdlog::level::trace:
        browser->setTextColor(QColor(192, 192, 192));
        browser->setFontWeight(QFont::Normal);
        break;
    case spdlog::level::debug:
        browser->setTextColor(QColor(160, 160, 160));
        browser->setFontWeight(QFont::Normal);
        break;
    case spdlog::level::info:
        browser->setTextColor(QColor(0, 0, 0));
        browser->setFontWeight(QFont::Normal);
        break;
    case spdlog::level::warn:
        browser->setTextColor(QColor(240, 173, 78));
        browser->setFontWeight(QFont::Bold);
        break;
    case spdlog::level::err:
        browser->setTextColor(QColor(217, 83, 79));
        browser->setFontWeight(QFont::Black);
        break;
    case spdlog::level::critical:
        browser->setTextColor(QColor(140, 40, 40));
        browser->setFontWeight(QFont::Black);
        break;
    default:
        break;
    }
    browser->insertPlainText(line);
    bar->setValue(atBottom ? bar->maximum() : value);
}
