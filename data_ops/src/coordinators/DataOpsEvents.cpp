/*
 * Gives the event sender a default constructor and destructor, nothing more.
 */
#include "data_ops/DataOpsEvents.h"

namespace zv::data_ops {

DataOpsEvents::DataOpsEvents() = default;
DataOpsEvents::~DataOpsEvents() = default;

} // namespace zv::data_ops
