/*
 * Defines the defaulted constructor and destructor of Actions out of line.
 */
#include "acquisition/procedures/Actions.h"

namespace zv::acquisition::procedure {

Actions::Actions() = default;

Actions::~Actions() = default;

} // namespace zv::acquisition::procedure
