#include "hardware/control/ZVControlInfoStore.h"

#include <utility>

namespace zv::devices {

ZVControlInfoStore::ZVControlInfoStore(ZVControlInfo initial) : m_info(std::move(initial)) {}

ZVControlInfo ZVControlInfoStore::get() const
{
    const std::lock_guard lock(m_mutex);
    return m_info;
}

void ZVControlInfoStore::set(ZVControlInfo info)
{
    const std::lock_guard lock(m_mutex);
    m_info = std::move(info);
}

} // namespace zv::devices
