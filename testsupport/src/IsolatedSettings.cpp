#include "testsupport/IsolatedSettings.h"

#include <QSettings>
#include <QString>

#include <cstdlib>
#include <memory>

namespace zv::test {
namespace {

void pointSettingsAt(const QString& folder)
{
    for (auto format : {QSettings::NativeFormat, QSettings::IniFormat})
        for (auto scope : {QSettings::UserScope, QSettings::SystemScope})
            QSettings::setPath(format, scope, folder);
}

std::unique_ptr<TemporaryDir>& userRoot()
{
    static std::unique_ptr<TemporaryDir> root;
    return root;
}

} // namespace

IsolatedSettings::IsolatedSettings()
{
    pointSettingsAt(QString::fromStdString(m_dir.path().string()));
}

IsolatedSettings::~IsolatedSettings()
{
    if (userRoot())
        pointSettingsAt(QString::fromStdString((userRoot()->path() / "config").string()));
}

void isolateUserFolders()
{
    if (userRoot())
        return;
    userRoot() = std::make_unique<TemporaryDir>();
    std::atexit([] { userRoot().reset(); });
    const auto& root = userRoot()->path();
    for (const char* sub : {"config", "data", "cache", "state", "runtime"})
        std::filesystem::create_directories(root / sub);
    std::filesystem::permissions(root / "runtime", std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
    setenv("HOME", root.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
    setenv("XDG_STATE_HOME", (root / "state").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (root / "runtime").c_str(), 1);
    unsetenv("ZV_PUBLIC_DIR");
    // FFT plans: made quickly and the same in every run, whatever the machine has learnt; tests
    // that need measured plans or wisdom set these themselves.
    setenv("ZV_FFTW_WISDOM", "off", 1);
    setenv("ZV_FFTW_PLANNER", "estimate", 1);
    pointSettingsAt(QString::fromStdString((root / "config").string()));
}

} // namespace zv::test
