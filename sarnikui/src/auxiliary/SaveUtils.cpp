#include "sarnikui/auxiliary/SaveUtils.h"

#include "sarnikui/LogAndThrow.h"
#include "sarnikui/auxiliary/UserFeedback.h"

#include <acquisition/Api.h>
#include <acquisition/state/AcquisitionState.h>
#include <foundation/CallOn.h>
#include <foundation/WaitServingEvents.h>
#include <logging/LogAndThrow.h>
#include <logging/Logger.h>
#include <storage/vol_files/VolFileManager.h>

#include <QFuture>
#include <QMessageBox>
#include <QMetaObject>
#include <QObject>

#include <spdlog/spdlog.h>

#include <memory>
#include <vector>

namespace zv::sarnikui {

namespace {

using Connections = std::vector<QMetaObject::Connection>;

void disconnectAll(Connections& connections)
{
    for (const auto& connection : connections)
        QObject::disconnect(connection);
    connections.clear();
}

/// Cuts the connections when the scope is left by an exception, unless released.
class ConnectionGuard
{
public:
    explicit ConnectionGuard(std::shared_ptr<Connections> connections) : m_connections(std::move(connections)) {}
    ~ConnectionGuard()
    {
        if (m_connections)
            disconnectAll(*m_connections);
    }
    ConnectionGuard(const ConnectionGuard&) = delete;
    ConnectionGuard& operator=(const ConnectionGuard&) = delete;
    void release() { m_connections.reset(); }

private:
    std::shared_ptr<Connections> m_connections;
};

} // namespace

SaveUtils::SaveUtils(zv::storage::VolFileManager& volFile, zv::acquisition::Api& api, UserFeedback& feedback)
    : SaveUtils(volFile, *static_cast<const QAbstractState*>(api.acquiringState()), feedback)
{
}

SaveUtils::SaveUtils(zv::storage::VolFileManager& volFile, const QAbstractState& acquiringState, UserFeedback& feedback)
    : m_volFile(volFile), m_acquiring(acquiringState), m_feedback(feedback)
{
}

void SaveUtils::save(std::function<void()> onFinished)
{
    using zv::storage::VolFileManager;
    if (m_acquiring.active()) {
        const std::string message = "Cannot save while an acquisition is running.";
        throwLoggedLogicError(logger::located(ZV_HERE, message), message, spdlog::level::err);
    }
    auto connections = std::make_shared<Connections>();
    ConnectionGuard guard(connections);
    if (onFinished)
        connections->push_back(QObject::connect(&m_volFile, &VolFileManager::finished, &m_feedback,
                                                [onFinished = std::move(onFinished)](bool) { onFinished(); }));
    UserFeedback* feedback = &m_feedback;
    connections->push_back(QObject::connect(&m_volFile, &VolFileManager::progress, &m_feedback, [feedback](int value) {
        feedback->updateProgress(ZVProgressDialog::Saving, value, QString(), QObject::tr("Saving archive"), false);
    }));
    connections->push_back(
        QObject::connect(&m_volFile, &VolFileManager::finished, &m_feedback, [feedback, connections](bool success) {
            feedback->hideProgress(ZVProgressDialog::Saving);
            // This save reports once: nothing of it stays connected, this handler included.
            auto keep = connections;
            disconnectAll(*keep);
            if (!success)
                feedback->showMessageBox(
                    QMessageBox::Warning, QObject::tr("Error saving changes"),
                    QObject::tr("There was an error saving your changes. Please report this error to Quorbel support."),
                    QString(), {QMessageBox::Ok}, QMessageBox::Ok);
        }));
    m_volFile.requestSave();
    guard.release();
    m_feedback.showProgress(ZVProgressDialog::Saving, QString(), QObject::tr("Saving archive"), false, 0, true, false);
}

bool SaveUtils::saveIfNecessary()
{
    using zv::storage::VolFileManager;
    if (!m_volFile.unsaved())
        return true;
    QMessageBox box;
    box.setIcon(QMessageBox::Question);
    box.setWindowFlags(Qt::WindowStaysOnTopHint | Qt::FramelessWindowHint | Qt::BypassWindowManagerHint);
    box.setText("Unsaved changes");
    box.setStandardButtons(QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel);
    box.show();
    box.raise();
    box.activateWindow();
    const int answer = box.exec();
    if (answer == QMessageBox::Discard) {
        m_volFile.closeArchive(true, false);
        return true;
    }
    if (answer != QMessageBox::Save)
        return false;

    // The caller goes on to replace or drop the archive: it may do so only once the save is
    // complete, and not at all when it failed (the data would be lost). The save reports through
    // this thread's events, which the wait serves; an outcome reported at once is not waited for.
    const QFuture<bool> saved = nextEmission(&m_volFile, &VolFileManager::finished);
    save({});
    waitServingEvents(saved);
    if (saved.resultCount() == 0 || !saved.result())
        return false;
    m_volFile.closeArchive(false, false);
    return true;
}

} // namespace zv::sarnikui
