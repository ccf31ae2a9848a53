#pragma once

// The flag "acceptAllZvModels": the control unit then accepts any microscope model (the program
// passes acceptAllZvModels instead of its own list).

#include <zvtools/SimpleBoolArgument.h>

namespace zv::devices {

class AllowAllModelsArgument : public zv::SimpleBoolArgument
{
public:
    AllowAllModelsArgument();
    AllowAllModelsArgument(const AllowAllModelsArgument&) = default;
    AllowAllModelsArgument(AllowAllModelsArgument&&) = default;
};

} // namespace zv::devices
