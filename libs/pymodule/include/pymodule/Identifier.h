#pragma once

// Typed integer identifiers (result, population, location, cycle ... ids) as Python ints. One
// caster serves every identifier type: a module declares a type with ZV_PYTHON_IDENTIFIER and
// the signatures then show the identifier's name, so a script sees which id a parameter wants.
//
// Into the library: any object that int() accepts (an int, a float truncated toward zero, a
// numeric text, an object with __int__) through the interpreter's integer protocol, read as a
// signed 64-bit value. An object without an integer form, or a value outside the signed 64-bit
// range, does not match: the call fails with the binding library's TypeError. Out of the
// library: a Python int.

#include <pymodule/Pybind.h>

#include <cstdint>

namespace zv::python {

/// How an identifier type is made from and read as a signed 64-bit value; the default fits ids
/// with an explicit 64-bit constructor and value(). A narrower id specialises it and answers
/// false for a value it cannot hold, which then does not match either.
template <class Id>
struct IdentifierValue
{
    static bool make(std::int64_t value, Id& id)
    {
        id = Id(value);
        return true;
    }
    static std::int64_t read(const Id& id) { return static_cast<std::int64_t>(id.value()); }
};

/// The signed 64-bit value of any object that int() accepts; false (no Python error left set)
/// when it has no integer form or does not fit.
inline bool integerValue(pybind11::handle source, std::int64_t& value)
{
    if (!source)
        return false;
    PyObject* integer = PyNumber_Long(source.ptr());
    if (!integer) {
        PyErr_Clear();
        return false;
    }
    int overflow = 0;
    const long long read = PyLong_AsLongLongAndOverflow(integer, &overflow);
    Py_DECREF(integer);
    if (overflow != 0 || (read == -1 && PyErr_Occurred())) {
        PyErr_Clear();
        return false;
    }
    value = static_cast<std::int64_t>(read);
    return true;
}

} // namespace zv::python

/// Declares the caster of the identifier type TYPE, named NAME in signatures. Used at global
/// scope, once per type in each module that passes it.
#define ZV_PYTHON_IDENTIFIER(TYPE, NAME)                                                                               \
    namespace pybind11::detail {                                                                                       \
    template <>                                                                                                        \
    struct type_caster<TYPE>                                                                                           \
    {                                                                                                                  \
    public:                                                                                                            \
        PYBIND11_TYPE_CASTER(TYPE, const_name(NAME));                                                                  \
                                                                                                                       \
        bool load(handle source, bool convert)                                                                         \
        {                                                                                                              \
            /* Plain ints first, so that an overload for another type is not passed over. */                           \
            if (!convert && !(source && PyLong_Check(source.ptr())))                                                   \
                return false;                                                                                          \
            std::int64_t number = 0;                                                                                   \
            return ::zv::python::integerValue(source, number)                                                          \
                   && ::zv::python::IdentifierValue<TYPE>::make(number, value);                                        \
        }                                                                                                              \
                                                                                                                       \
        static handle cast(const TYPE& id, return_value_policy /*policy*/, handle /*parent*/)                          \
        {                                                                                                              \
            return PyLong_FromLongLong(static_cast<long long>(::zv::python::IdentifierValue<TYPE>::read(id)));         \
        }                                                                                                              \
    };                                                                                                                 \
    }
