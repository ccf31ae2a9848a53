#pragma once
// A .seg input opened as a user's file is: written to a file of the harness's own and opened
// through the record store, so that the migration on a copy and the rename into place run as
// they do for a user. Opening never writes to a file it refuses: a refused open must leave the
// file byte for byte as it was, with no migration copy beside it.

#include <QByteArray>

#include <functional>

namespace zv::storage {
class SegmentationStorage;
}

namespace zv::fuzz {

/// Opens file from the disk through the record store. When the open succeeds, read gets the
/// storage, which is closed afterwards; a refusal with one of the storage's documented errors
/// must leave the file as it was. Anything else (another exception, a changed file, a copy left
/// behind) is a finding.
void openSegFile(const QByteArray& file, const std::function<void(storage::SegmentationStorage&)>& read);

} // namespace zv::fuzz
