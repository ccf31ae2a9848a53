/*
 * Keeps the library's command line arguments in one process-wide instance. The parser receives the
 * same argument object that zvToolsArguments() later reads, so a parsed path reaches its users
 * without being handed on.
 */
#include "zvtools/ZVToolsArguments.h"

#include "zvtools/CommandLineParser.h"

#include <memory>

namespace zv {
namespace {

class ZVToolsArgumentsImpl : public ZVToolsArguments
{
public:
    const MockDataPathArgument& mockDataPath() const override { return *m_mockDataPath; }
    std::shared_ptr<MockDataPathArgument> shared() const { return m_mockDataPath; }

private:
    std::shared_ptr<MockDataPathArgument> m_mockDataPath = std::make_shared<MockDataPathArgument>();
};

ZVToolsArgumentsImpl& instance()
{
    // Built on first use, so reading works without registration and then gives the default path.
    static ZVToolsArgumentsImpl arguments;
    return arguments;
}

} // namespace

const ZVToolsArguments& registerZVToolsArguments(CommandLineParser& parser)
{
    auto& arguments = instance();
    parser.addArgument(arguments.shared());
    return arguments;
}

const ZVToolsArguments& zvToolsArguments()
{
    return instance();
}

} // namespace zv
