#pragma once

#include "volcodec/IAnnotationIndex.h"

#include <istream>
#include <map>
#include <ostream>
#include <string>
#include <vector>

/// The annotation table of a legacy volume buffer, with its binary form (stored in the file's
/// index trailer) and its XML form (for exchange as text). Not thread-safe: the owning buffer
/// serialises access.
class AnnotationIndex : public IAnnotationIndex
{
public:
    /// Holds the 21 fixed names at their defaults; changed() is false.
    AnnotationIndex();
    AnnotationIndex(const AnnotationIndex& other);
    AnnotationIndex& operator=(const AnnotationIndex& other);
    ~AnnotationIndex();

    AnnotType_t annotationType(const std::string& key) override;
    const std::map<std::string, int>& annotInt() const override;
    const int& annotInt(const std::string& key) const override;
    const std::map<std::string, double>& annotFloat() const override;
    const double& annotFloat(const std::string& key) const override;
    const std::map<std::string, std::string>& annotString() const override;
    const std::string& annotString(const std::string& key) const override;
    void intKeys(std::vector<std::string>& out) const override;
    void floatKeys(std::vector<std::string>& out) const override;
    void stringKeys(std::vector<std::string>& out) const override;
    void keys(std::vector<std::string>& out) const override;
    /// Checked setters: a fixed name of the same type gives ANNOT_ERR_FIXED_KEY, a key held by
    /// another type ANNOT_ERR_TYPE_CLASH.
    void setIntAnnot(const std::string& key, const int& value) override;
    void setFloatAnnot(const std::string& key, const double& value) override;
    void setStringAnnot(const std::string& key, const std::string& value) override;

    /// Store without any check and without touching changed().
    virtual void setFixedIntAnnot(const std::string& key, const int& value);
    virtual void setFixedFloatAnnot(const std::string& key, const double& value);
    virtual void setFixedStringAnnot(const std::string& key, const std::string& value);

    bool changed() const;
    void setChanged(bool changed);

    /// Store a value of any name (fixed ones included) unless another type holds the key.
    void setAllIntAnnot(const std::string& key, const int& value);
    void setAllFloatAnnot(const std::string& key, const double& value);
    void setAllStringAnnot(const std::string& key, const std::string& value);

    /// Replaces the maps by the binary form read from the stream; counts and lengths above 10000
    /// (or negative lengths) give ANNOT_ERR_TOO_LARGE, a short or failed stream
    /// ANNOT_ERR_BAD_STREAM, keeping what was read before the failure.
    void load(std::istream& stream);
    void serialize(std::ostream& stream) const;

    /// Merges the XML form into the table; text that does not parse or values that do not
    /// convert are logged and end the merge quietly.
    void fromXml(const std::string& text);
    std::string toXml() const;

private:
    std::map<std::string, int> m_intAnnots;
    std::map<std::string, double> m_floatAnnots;
    std::map<std::string, std::string> m_stringAnnots;
    bool m_isChanged;
};
