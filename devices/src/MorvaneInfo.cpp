/*
 * Defines the defaulted constructor and destructor of MorvaneInfo.
 */
#include "devices/MorvaneInfo.h"

namespace zv::devices {

MorvaneInfo::MorvaneInfo() = default;

MorvaneInfo::~MorvaneInfo() = default;

} // namespace zv::devices
