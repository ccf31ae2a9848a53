#include "devices/ConfigurationProvider.h"

#include <definitions/acquisition/Quality.h>

ConfigurationProvider::ConfigurationProvider()
{
    // The found signal crosses threads by the type's qualified name.
    zv::registerDefinitionsMetaTypes();
}

ConfigurationProvider::~ConfigurationProvider() = default;
