#pragma once

// A Python object that stands for a library object owned elsewhere (the segmentation a record
// store keeps open, for example). The owner hands out a session token for as long as the object
// lives; the view keeps only a weak reference to it, so a view that outlived its object says so
// instead of reaching freed memory, even when a new object took the old one's address.

#include <memory>

namespace zv::python {

template <class T>
class OwnedView
{
public:
    OwnedView(T& object, const std::shared_ptr<const void>& session) : m_object(&object), m_session(session) {}

    /// The object, or null once its owner has let it go.
    T* get() const { return m_session.expired() ? nullptr : m_object; }

private:
    T* m_object;
    std::weak_ptr<const void> m_session;
};

} // namespace zv::python
