// Stains files, as the user opens them or drops them on the window. A file read is written and
// read again to the same stains, and the text written from those is the text written before.

#include "FuzzSupport.h"

#include <api/StainsFile.h>

#include <map>
#include <vector>

namespace {

std::vector<Stainwise> listOf(const std::map<int, Stainwise>& stains)
{
    std::vector<Stainwise> list;
    for (const auto& [id, stain] : stains) {
        list.push_back(stain);
    }
    return list;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto read = zv::api::readStainsDocument(zv::fuzz::text(data, size));
    if (!read) {
        return 0; // not a well-formed document
    }
    const std::string written = zv::api::writeStainsDocument(listOf(*read));
    const auto again = zv::api::readStainsDocument(written);
    zv::fuzz::check(again.has_value(), "the written document reads");
    zv::fuzz::check(again->size() == read->size(), "as many stains after a round trip");
    for (const auto& [id, stain] : *read) {
        zv::fuzz::check(again->count(id) == 1 && again->at(id).name == stain.name, "ids and names after a round trip");
    }
    zv::fuzz::check(zv::api::writeStainsDocument(listOf(*again)) == written, "text after a second round trip");
    return 0;
}
