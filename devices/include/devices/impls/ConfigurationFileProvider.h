#pragma once

// A provider that delivers the configuration of one fixed file, whatever serial number is asked
// for; chosen when a configuration file is given on the command line. It answers synchronously.

#include "devices/ConfigurationProvider.h"

#include <boost/filesystem/path.hpp>

namespace zv {

class ConfigurationFileProvider : public ConfigurationProvider
{
    Q_OBJECT

public:
    explicit ConfigurationFileProvider(const boost::filesystem::path& path);

public slots:
    /// Reads the file again and emits configurationFound; a file that cannot be read or used is
    /// logged and answered with configurationNotFound. Nothing is thrown out of the slot.
    void configurationRequested(QString deviceSerial) override;

private:
    const boost::filesystem::path m_path;
};

} // namespace zv
