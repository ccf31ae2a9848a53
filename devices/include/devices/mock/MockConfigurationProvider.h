#pragma once

// The configuration provider of an emulated microscope: answers every request at once, on the
// calling thread, with a fixed configuration given at construction or with the built-in
// configuration of its model for the serial number asked. Lives on the thread that created it.
//
// Security: its records count as signed without a signature. The system assembly creates this
// provider only when the control unit is emulated; every answer logs "Mock config" so that a log
// shows where a configuration came from.

#include "devices/ConfigurationProvider.h"

#include <definitions/ZvModel.h>

#include <optional>

namespace zv {

class MockConfigurationProvider : public ConfigurationProvider
{
    Q_OBJECT

public:
    /// Without a fixed configuration, a model other than Unknown must have a firmware identifier:
    /// otherwise zv::firmwareModelId's zv::LogicError leaves the constructor, not a later request.
    MockConfigurationProvider(ZvModel model, const std::optional<Configuration>& configuration);

public slots:
    /// Logs "Mock config" and emits configurationFound before returning; never
    /// configurationNotFound. A fixed configuration is answered whatever the serial number.
    void configurationRequested(QString deviceSerial) override;

private:
    const ZvModel m_model;
    const std::optional<Configuration> m_configuration;
};

} // namespace zv
