#pragma once

// One frame's index.json of the newer form: the common index part, the identifier of the
// acquisition and the frame time in milliseconds. Only ImplFrameIndex is constructed by other
// code.

#include <storage/vol_files/mds/index/AbstractIndex.h>

#include <boost/uuid/uuid.hpp>

#include <cstdint>

namespace zv::storage::mds {

class FrameIndex : public AbstractIndex
{
public:
    /// Every field; the records are rebound.
    FrameIndex(const FrameIndex& other);
    FrameIndex(FrameIndex&& other);
    FrameIndex& operator=(const FrameIndex& other);
    ~FrameIndex() override;

    boost::uuids::uuid acqId() const { return m_acqId; }
    std::int64_t time() const { return m_time; }

protected:
    /// The annotation keys a frame index knows, and their defaults.
    static const PredefinedTable PREDEFINED;
    static const DefaultsTable DEFAULTS;

    /// A new random identifier, no annotations and no files.
    FrameIndex(const boost::uuids::uuid& acqId, std::int64_t time);
    /// The index part, then "time" (a 64-bit integer) and "acquisition" (identifier text).
    explicit FrameIndex(const Json::Value& json);

    void copy_instance(const FrameIndex& other);

private:
    boost::uuids::uuid m_acqId;
    std::int64_t m_time;
};

} // namespace zv::storage::mds
