#include "hardware/factory/AllowAllModelsArgument.h"

namespace zv::devices {

AllowAllModelsArgument::AllowAllModelsArgument()
    : SimpleBoolArgument("acceptAllZvModels", "Skips verification of the ZV model", false)
{
}

} // namespace zv::devices
