#pragma once

// A list of T (a property class, typically a record): new elements are copies of the prototype.

#include <propstore/ListProperty.h>

#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

namespace zv::property {

template <class T>
class ListPropertyOf : public ListProperty
{
public:
    using value_type = T;

    ListPropertyOf(const std::string& name, const std::string& displayName, const T& prototype)
        : ListProperty(name, displayName), m_prototype(prototype)
    {
    }

    /// Each element is a copy of the prototype assigned from the given one: it takes the given
    /// values and keeps the prototype's name.
    ListPropertyOf(const std::string& name, const std::string& displayName, const T& prototype,
                   const std::vector<T>& elements)
        : ListPropertyOf(name, displayName, prototype)
    {
        m_elements.reserve(elements.size());
        for (const T& element : elements) {
            m_elements.push_back(m_prototype);
            m_elements.back() = element;
        }
    }

    ListPropertyOf(const ListPropertyOf& other) = default;
    ~ListPropertyOf() override = default;

    /// Takes the other's elements the same way the element constructor does; name, display name
    /// and prototype stay.
    ListPropertyOf& operator=(const ListPropertyOf& other)
    {
        if (this == &other)
            return *this;
        resize(0);
        for (const T& element : other.m_elements) {
            m_elements.push_back(m_prototype);
            m_elements.back() = element;
        }
        return *this;
    }

    /// Same type and name and equal elements in order.
    bool operator==(const ListPropertyOf& other) const
    {
        if (!equivalent(other) || m_elements.size() != other.m_elements.size())
            return false;
        for (std::size_t i = 0; i < m_elements.size(); ++i)
            if (!(m_elements[i] == other.m_elements[i]))
                return false;
        return true;
    }
    bool operator!=(const ListPropertyOf& other) const { return !(*this == other); }

    std::size_t size() const override { return m_elements.size(); }
    void resize(std::size_t size) override { m_elements.resize(size, m_prototype); }
    const T& at(std::size_t index) const override { return m_elements.at(index); }
    T& at(std::size_t index) override { return m_elements.at(index); }
    const T& operator[](std::size_t index) const override { return m_elements[index]; }
    T& operator[](std::size_t index) override { return m_elements[index]; }

private:
    T m_prototype;
    std::vector<T> m_elements;
};

} // namespace zv::property
