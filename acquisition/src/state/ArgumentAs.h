#pragma once

// The argument of a transition signal as the state that takes it expects it.

#include <QMetaType>
#include <QVariant>

#include <optional>

namespace zv::acquisition {

/// The argument as a T: as it is when it holds a T, else through Qt's conversion; none when it
/// does not convert.
template <class T>
std::optional<T> argumentAs(const QVariant& argument)
{
    const QMetaType target = QMetaType::fromType<T>();
    if (argument.metaType() == target)
        return argument.value<T>();
    QVariant converted = argument;
    if (!argument.canConvert(target) || !converted.convert(target))
        return std::nullopt;
    return converted.value<T>();
}

} // namespace zv::acquisition
