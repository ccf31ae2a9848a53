#pragma once

#include <map>
#include <string>
#include <vector>

/// Type of a named annotation.
enum AnnotType_t
{
    ANNOT_INTEGER = 0,
    ANNOT_FLOAT = 1,
    ANNOT_STRING = 2
};

/// Annotation failures, thrown by value (not derived from any exception class).
enum AnnotErr_t
{
    ANNOT_ERR_TYPE_CLASH = 0,  ///< the key already holds a value of another type
    ANNOT_ERR_MISSING_KEY = 1, ///< no value and no fixed default for the key
    ANNOT_ERR_BAD_STREAM = 2,  ///< the binary stream failed
    ANNOT_ERR_TOO_LARGE = 3,   ///< a count or length of the binary form is out of range
    ANNOT_ERR_FIXED_KEY = 4    ///< a fixed name given to a checked setter
};

/// Table of named integer, float and string annotations. Twenty-one names are fixed: they always
/// resolve, to a stored value or to their built-in default.
class IAnnotationIndex
{
public:
    virtual AnnotType_t annotationType(const std::string& key) = 0;
    virtual const std::map<std::string, int>& annotInt() const = 0;
    virtual const int& annotInt(const std::string& key) const = 0;
    virtual const std::map<std::string, double>& annotFloat() const = 0;
    virtual const double& annotFloat(const std::string& key) const = 0;
    virtual const std::map<std::string, std::string>& annotString() const = 0;
    virtual const std::string& annotString(const std::string& key) const = 0;
    virtual void intKeys(std::vector<std::string>& out) const = 0;
    virtual void floatKeys(std::vector<std::string>& out) const = 0;
    virtual void stringKeys(std::vector<std::string>& out) const = 0;
    virtual void keys(std::vector<std::string>& out) const = 0;
    virtual void setIntAnnot(const std::string& key, const int& value) = 0;
    virtual void setFloatAnnot(const std::string& key, const double& value) = 0;
    virtual void setStringAnnot(const std::string& key, const std::string& value) = 0;

    /// True when the key is one of the fixed names of any type.
    static bool isFixed(const std::string& key);

protected:
    IAnnotationIndex() = default;
    IAnnotationIndex(const IAnnotationIndex&) = default;
    IAnnotationIndex& operator=(const IAnnotationIndex&) = default;
    // Never deleted through the interface: no virtual destructor, as the table layout requires.
    ~IAnnotationIndex() = default;

    static const std::map<std::string, int> fixedIntDefaults_;
    static const std::map<std::string, double> fixedFloatDefaults_;
    static const std::map<std::string, std::string> fixedStringDefaults_;
};
