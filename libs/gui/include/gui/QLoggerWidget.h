#pragma once

// The log viewer: a top-level window that shows every log line of the process as it is written,
// coloured by level, with level controls for the main loggers (remembered under "logger_levels"
// in the application's settings) and a one-line console. It deletes itself when closed.
//
// Lives on the GUI thread; lines may be logged on any thread: the logging thread only copies a
// line and posts it to the window, and lines still pending when the window goes are dropped.

#include <QWidget>

#include <spdlog/common.h>

#include <functional>
#include <memory>
#include <string>

class QLoggerWidget : public QWidget
{
    Q_OBJECT

public:
    /// With python true, the console runs its lines in the embedded interpreter; otherwise the
    /// console stays disabled until injectPython binds it to a function.
    explicit QLoggerWidget(bool python, QWidget* parent = nullptr);
    ~QLoggerWidget() override;

    /// Binds the console to console (Return or Execute hands it the line). A second call adds a
    /// second function: every line then goes to each of them. A function that throws has its
    /// message logged on "Gui"; the console stays usable.
    void injectPython(const std::function<void(std::string)>& console);

    /// Applies the levels stored under "logger_levels"; an empty or missing value changes nothing,
    /// and so does one that is not of the levels' form (which is logged on "Gui").
    static void loadLoggerLevelsFromRegistry();

private slots:
    void appendLogMessage(const QString& line, spdlog::level::level_enum level);

private:
    // One queued call per posted line: takes the oldest waiting line and appends it.
    Q_INVOKABLE void appendPosted();
    void execute();

    struct Private;
    std::unique_ptr<Private> d;
};
