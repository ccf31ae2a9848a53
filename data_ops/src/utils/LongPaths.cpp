#include "data_ops/LongPaths.h"

#include <QSettings>
#include <QString>

#include <mutex>
#include <utility>

namespace zv::data_ops {

namespace {

bool platformLongPaths()
{
#ifdef _WIN32
    const QSettings settings(QStringLiteral("HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\FileSystem"),
                             QSettings::NativeFormat);
    return settings.value(QStringLiteral("LongPathsEnabled")).toBool();
#else
    return true;
#endif
}

std::mutex g_mutex;
LongPathsProvider g_provider;

} // namespace

bool longPathsEnabled()
{
    LongPathsProvider provider;
    {
        const std::lock_guard lock(g_mutex);
        provider = g_provider;
    }
    return provider ? provider() : platformLongPaths();
}

void setLongPathsProvider(LongPathsProvider provider)
{
    const std::lock_guard lock(g_mutex);
    g_provider = std::move(provider);
}

} // namespace zv::data_ops
