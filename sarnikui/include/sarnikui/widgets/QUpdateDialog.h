#pragma once

// Announces a new software version with its release notes and asks whether to download and
// install it now ("Download and Install": accepted), later ("Remind me later", or closing:
// rejected) or never for this version ("Skip this version": stored under
// "sarnikui/versionToSkip" of the application "common", rejected). The notes are shown without
// fetching anything; a clicked https link opens in the user's browser.
//
// GUI thread only.

#include <QDialog>
#include <QString>

class QTextBrowser;

namespace zv {

class QUpdateDialog : public QDialog
{
    Q_OBJECT

public:
    QUpdateDialog(const QString& version, const QString& releaseNotes, QWidget* parent = nullptr);
    ~QUpdateDialog() override;

private slots:
    void skipVersion();

private:
    QString m_version;
};

} // namespace zv
