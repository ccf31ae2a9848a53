#pragma once

// The record, kept in the user settings, of the acquisition file last written and whether its
// acquisition finished: an acquisition marks its file when it starts writing and when it ends;
// the crash-recovery check of the next start reads the record and clears it. The keys live
// across crashes and restarts. Any thread; each object holds its own QSettings.

#include <QString>

#include <memory>

class QSettings;

namespace zv::acquisition {

class LastAcquisition
{
public:
    enum Type
    {
        VOL = 0,   // "sarnik": a .vol file
        XVOL = 1,  // "zvk1": a .xvol file
        OTHER = 2, // anything else, also nothing recorded
    };

    LastAcquisition();
    ~LastAcquisition();
    LastAcquisition(const LastAcquisition&) = delete;
    LastAcquisition& operator=(const LastAcquisition&) = delete;

    /// Records the file as not finished. std::invalid_argument "setAcquisitionFile only accepts
    /// files with .vol or .xvol extension" (the test is case-sensitive) leaves the record as it was.
    void setAcquisitionFile(const QString& file);
    void markAcquisitionFinished();

    QString path() const;
    /// True when nothing was recorded.
    bool properlyFinished() const;
    Type type() const;

    /// Clears the record: no type, finished, no file.
    static void resetFields();

private:
    std::unique_ptr<QSettings> m_settings;
};

} // namespace zv::acquisition
