#pragma once

#include <zvtools/MockDataPathArgument.h>

namespace zv {

class CommandLineParser;

/// The tools library's own options: one set per process.
class ZVToolsArguments
{
public:
    virtual ~ZVToolsArguments() = default;
    virtual const MockDataPathArgument& mockDataPath() const = 0;
};

/// Adds the tools library's options to the parser (shared with it) and returns the set.
const ZVToolsArguments& registerZVToolsArguments(CommandLineParser& parser);
/// The process-wide set, created on first use.
const ZVToolsArguments& zvToolsArguments();

} // namespace zv
