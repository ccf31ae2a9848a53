#pragma once

// The metrics manager's state: the record store whose current segmentation it reads.

namespace zv::storage {
class RecordStore;
}

namespace zv::kelvo_analytics {

class MetricsManager_P
{
public:
    explicit MetricsManager_P(storage::RecordStore& recordStore) : m_recordStore(recordStore) {}

    storage::RecordStore& recordStore() const { return m_recordStore; }

private:
    storage::RecordStore& m_recordStore;
};

} // namespace zv::kelvo_analytics
