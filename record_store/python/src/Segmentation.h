#pragma once

// The record store, the views of its open segmentation and the iterators of streamed queries.

#include <record_store/RecordStore.h>
#include <record_store/SegmentationQuery.h>
#include <record_store/SegmentationReadTransaction.h>
#include <record_store/SegmentationStorage.h>

#include <pymodule/OwnedView.h>
#include <pymodule/Pybind.h>

#include <memory>
#include <utility>

namespace zv::storage {

/// A streamed query with the read transaction that produced it: the transaction stays open as
/// long as the wrapper or an iterator made from it lives.
template <class T, class Transaction>
struct IteratorWrapper
{
    std::shared_ptr<Transaction> transaction;
    SegmentationQuery<T> query;
};

/// A position in a streamed query. Its Python object keeps its wrapper alive.
template <class T>
struct ValueIterator
{
    SegmentationQueryIterator<T> position;
};

} // namespace zv::storage

namespace zv::python::record_store {

/// What Python holds of the segmentation a record store has open: valid while that store keeps
/// the same segmentation open.
using SegmentationView = OwnedView<zv::storage::SegmentationStorage>;

/// The record store created from Python: it hands a new session to the views of each
/// segmentation it opens, so views of a closed one fail safely.
class PyRecordStore : public zv::storage::RecordStore
{
public:
    using RecordStore::RecordStore;

    SegmentationView open(const std::string& path);
    bool close();
    SegmentationView current() const;

private:
    std::shared_ptr<const void> m_session;
};

/// The storage of a view; zv::RuntimeError "Segmentation file is closed" once its store has
/// closed it.
zv::storage::SegmentationStorage& storageOf(const SegmentationView& view);

template <class T>
using WrapperOf = zv::storage::IteratorWrapper<T, zv::storage::SegmentationReadTransaction>;

} // namespace zv::python::record_store
