#pragma once

#include "testsupport/TemporaryDir.h"

namespace zv::test {

/// Points QSettings (every format and scope) at a fresh temporary folder for its lifetime, so
/// that a test starts with empty settings and never reads or writes the user's real ones.
class IsolatedSettings
{
public:
    IsolatedSettings();
    ~IsolatedSettings();
    IsolatedSettings(const IsolatedSettings&) = delete;
    IsolatedSettings& operator=(const IsolatedSettings&) = delete;

    const std::filesystem::path& folder() const { return m_dir.path(); }

private:
    TemporaryDir m_dir;
};

/// Redirects HOME and the XDG folders of this process to a private temporary root, before Qt
/// reads them, and sets the FFT planner's test defaults (estimated plans, no wisdom file).
/// Called once by the tests' main; the root is removed at exit.
void isolateUserFolders();

} // namespace zv::test
