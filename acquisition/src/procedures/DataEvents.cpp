/*
 * Defines the defaulted constructor and destructor of DataEvents out of line.
 */
#include "acquisition/procedures/DataEvents.h"

namespace zv::acquisition::procedure {

DataEvents::DataEvents() = default;

DataEvents::~DataEvents() = default;

} // namespace zv::acquisition::procedure
