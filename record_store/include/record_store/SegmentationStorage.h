#pragma once

// One open .seg file: opened (created or migrated, metric definitions loaded), then read and
// written through transactions under the file's lock (many read transactions at a time, or one
// write transaction alone), then closed.

#include <record_store/SegmentationReadTransaction.h>
#include <record_store/SegmentationWriteTransaction.h>

#include <memory>

namespace zv::storage {

class SegmentationStorage
{
public:
    virtual ~SegmentationStorage() = default;

    virtual void open() = 0;
    /// Waits up to one second for pending transactions, then closes the file all the same.
    virtual void close() = 0;
    /// Waits without limit until no other transaction holds the file.
    virtual std::shared_ptr<SegmentationWriteTransaction> writeTransaction() = 0;
    /// Waits without limit while a write transaction holds, or waits for, the file.
    virtual std::shared_ptr<SegmentationReadTransaction> readTransaction() const = 0;
    /// Whether a transaction of this file taken on the calling thread is still open: asking for
    /// a write transaction then would wait for the caller itself.
    virtual bool heldByCallingThread() const = 0;
};

} // namespace zv::storage
