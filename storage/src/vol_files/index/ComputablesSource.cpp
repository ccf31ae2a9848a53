/*
 * Gives the ComputablesSource destructor its single out-of-line definition.
 */
#include "storage/vol_files/index/ComputablesSource.h"

namespace zv::storage {

ComputablesSource::~ComputablesSource() = default;

} // namespace zv::storage
