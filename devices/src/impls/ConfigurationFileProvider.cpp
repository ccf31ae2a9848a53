#include "devices/impls/ConfigurationFileProvider.h"

#include "devices/impls/LocalConfigurationFile.h"

#include <foundation/PathUtils.h>
#include <logging/Logger.h>

#include <exception>

namespace zv {

ConfigurationFileProvider::ConfigurationFileProvider(const boost::filesystem::path& path) : m_path(path) {}

void ConfigurationFileProvider::configurationRequested(QString deviceSerial)
{
    // The requester is a slot connection: an exception would leave it without any answer.
    Configuration configuration;
    try {
        configuration = configFromPath(m_path);
    } catch (const std::exception& error) {
        logger::getLogger("Devices")->error("{}:{} No configuration from {}: {}", ZV_HERE, stringFromPath(m_path),
                                            error.what());
        emit configurationNotFound(deviceSerial);
        return;
    }
    emit configurationFound(configuration);
}

} // namespace zv
