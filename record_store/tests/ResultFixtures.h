#pragma once

// A new .seg file brought to the current schema by the real migration, with the rows the result
// detail tables refer to, written by plain SQL:
//   results 1 ("parent"), 2 ("child" of 1) and 3 ("other");
//   populations 0 "AI" and 3 "Cells" of result 1, 3 "Bio" of result 2, 3 "Bio elsewhere" of result 3;
//   locations 5 (well 1, 0, offsets 0.0001 and 0, number 1) and 6 (well 0, 2, offsets 0 and 0, number 2);
//   measure points 1 (location 5, cycle 0), 2 (location 6, cycle 0), 3 (location 6, cycle 1);
//   MIPs 1, 2, 3 on those measure points, taken at 90500, 1000 and 2000 ms;
//   metrics 3 "Area", 5 "Perimeter", 7 "Volume";
//   a mask of result 2, population 3 on MIP 1 holding objects 1 and 3.

#include "ResultRows.h"

#include <record_store/ValueProvider.h>

#include <string>
#include <vector>

namespace zv::storage::test {

/// The rows described above.
std::string resultRowsScript();

/// A result file (see ResultRows.h) holding the rows described above.
class ResultDetailsFile : public ResultFile
{
public:
    ResultDetailsFile();

    const ScratchDatabase& file() const { return *this; }
    /// The rows of PRAGMA foreign_key_check through a second connection ("<none>" when clean).
    std::string foreignKeyViolations() const { return scalar("PRAGMA foreign_key_check;"); }
};

/// Every entry of one iteration of a provider.
template <class Entry>
std::vector<Entry> entriesOf(const ValueProvider<Entry>& provider)
{
    std::vector<Entry> entries;
    auto iteration = provider.snapshot()->clone();
    while (iteration->next())
        entries.push_back(iteration->current());
    return entries;
}

} // namespace zv::storage::test
