#include "acquisition/procedures/IPausable.h"

namespace zv::acquisition::procedure {

IPausable::~IPausable() = default;

} // namespace zv::acquisition::procedure
