/*
 * Orders positions column by column, by increasing first coordinate, and walks each column from
 * the end nearer to the position visited last. The result holds indices into the input.
 */
#include <zvmath/NearestNeighborsPattern.h>

#include <algorithm>
#include <cstdlib>
#include <map>

namespace zv {

std::vector<std::uint64_t> nearestNeighborsPattern(const std::vector<std::array<int, 2>>& positions)
{
    std::map<int, std::vector<std::uint64_t>> columns;
    for (std::uint64_t i = 0; i < positions.size(); ++i) {
        columns[positions[i][0]].push_back(i);
    }
    std::vector<std::uint64_t> order;
    order.reserve(positions.size());
    for (auto& [column, indices] : columns) {
        // Front and back are the lowest and highest row only after this sort; equal rows come in
        // no fixed order.
        std::sort(indices.begin(), indices.end(),
                  [&positions](std::uint64_t a, std::uint64_t b) { return positions[a][1] < positions[b][1]; });
        bool descending = false;
        if (!order.empty()) {
            // 64-bit distances: rows may lie anywhere in int's range.
            const long long last = positions[order.back()][1];
            const long long lowest = positions[indices.front()][1];
            const long long highest = positions[indices.back()][1];
            // A tie ascends. After row 5, rows 0, 4, 9 are 5 and 4 away at their ends, so 9 comes
            // first.
            descending = std::llabs(last - highest) < std::llabs(last - lowest);
        }
        if (descending) {
            order.insert(order.end(), indices.rbegin(), indices.rend());
        } else {
            order.insert(order.end(), indices.begin(), indices.end());
        }
    }
    return order;
}

} // namespace zv
