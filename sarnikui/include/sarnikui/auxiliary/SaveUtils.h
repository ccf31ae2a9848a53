#pragma once

// Saves the acquisition window's main .vol file and asks about unsaved changes before the file is
// replaced: VolFileManager::requestSave runs the save, whose progress and finished signals become
// the "Saving archive" progress dialog and, on failure, an error box.
//
// GUI thread only. Keeps no state between calls; the references must outlive it.

#include <functional>

class QAbstractState;

namespace zv::storage {
class VolFileManager;
}

namespace zv::acquisition {
class Api;
}

namespace zv::sarnikui {

class UserFeedback;

class SaveUtils
{
public:
    /// Of the Api only its acquiring state is read.
    SaveUtils(zv::storage::VolFileManager& volFile, zv::acquisition::Api& api, UserFeedback& feedback);
    /// The same with the acquiring state given directly.
    SaveUtils(zv::storage::VolFileManager& volFile, const QAbstractState& acquiringState, UserFeedback& feedback);

    /// Starts saving; onFinished (may be empty) runs once when the save has ended, successful or
    /// not, before the progress dialog hides. zv::LogicError while an acquisition runs; the
    /// storage library's error, before any dialog, when no archive is open.
    void save(std::function<void()> onFinished);
    /// Asks when the file has unsaved changes: Save saves, and waits for the save, then closes
    /// the archive; Discard closes it dropping the changes. False when the user cancels or the
    /// save failed (the archive then stays open), true otherwise.
    bool saveIfNecessary();

private:
    zv::storage::VolFileManager& m_volFile;
    const QAbstractState& m_acquiring;
    UserFeedback& m_feedback;
};

} // namespace zv::sarnikui
