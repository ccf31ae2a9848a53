/*
 * Converts a processing chain to a JSON array of steps and back. Writing stores each step's name,
 * type, parameters and the names of its dependencies, leaving out the sources. Reading first
 * collects all records by name, then creates the steps in passes so that dependencies exist before
 * their users, and finally sets the parameters. Repository handles the parameter values in both
 * directions.
 */
#include <processing/backend/Serializer.h>

#include <processing/LogAndThrow.h>
#include <processing/backend/Repository.h>

#include <framestore/serialization/tiffutils.h>
#include <logging/Logger.h>

#include <json/reader.h>

#include <map>
#include <stdexcept>
#include <vector>

namespace zv::processing {

namespace {

const std::string CANNOT_READ = "Cannot read postprocessing pipeline";

struct Record
{
    std::string type;
    std::vector<std::string> dependencies;
    Json::Value parameters;
    // Null until the step has been created; build uses this to tell finished records from waiting
    // ones. The chain's step is only referenced here.
    StepIdentifier::IdPtr step = nullptr;
};

Record readRecord(const Json::Value& element)
{
    Record record;
    const Json::Value& dependencies = element["dependencies"];
    if (!dependencies.isNull() && !dependencies.isArray()) {
        // Iterating anything else would quietly read no dependency at all.
        throw Json::LogicError("\"dependencies\" is not an array");
    }
    for (const Json::Value& dependency : dependencies) {
        record.dependencies.push_back(dependency.asString());
    }
    record.type = element["type"].asString();
    record.parameters = element["parameters"];
    return record;
}

std::unique_ptr<Chain> build(const Json::Value& document)
{
    auto chain = std::make_unique<Chain>("Unserialized PP");
    std::map<std::string, Record> records;
    // An empty or null document has nothing to iterate and gives a chain with no added steps.
    for (const Json::Value& element : document) {
        if (!element.isObject()) {
            logAndThrow<framedata::CorruptFile>(logger::located(ZV_HERE, CANNOT_READ + ": a step is not a JSON object"),
                                                CANNOT_READ, spdlog::level::err);
        }
        const std::string name = element["name"].asString();
        // Names are the keys, so a repeated name replaces the earlier record and counts once in
        // the loop below.
        records[name] = readRecord(element);
    }
    size_t built = 0;
    while (built < records.size()) {
        size_t builtThisPass = 0;
        // The map runs in name order, not dependency order. If A needs B and B needs a source, the
        // first pass skips A and builds B, and the second builds A.
        for (auto& [name, record] : records) {
            if (record.step) {
                continue;
            }
            std::vector<StepIdentifier::IdPtr> dependencies;
            for (const std::string& dependency : record.dependencies) {
                // Sources are not written to the document, so their names are resolved to the
                // shared objects instead of a record.
                if (dependency == Chain::sourceRiVol.name()) {
                    dependencies.push_back(&Chain::sourceRiVol);
                } else if (dependency == Chain::sourceFluo.name()) {
                    dependencies.push_back(&Chain::sourceFluo);
                } else {
                    auto found = records.find(dependency);
                    if (found == records.end() || !found->second.step) {
                        break;
                    }
                    dependencies.push_back(found->second.step);
                }
            }
            // The break above leaves the list short, which marks a dependency that is unknown or
            // not built yet; the record waits for a later pass.
            if (dependencies.size() != record.dependencies.size()) {
                continue;
            }
            record.step = chain->addProcessing(StepIdentifier::fromTypeName(record.type), dependencies, name);
            ++builtThisPass;
        }
        // A pass without progress can never be followed by one with progress: the rest depend on
        // each other in a circle or on a missing name. Without this the loop would not end.
        if (builtThisPass == 0) {
            logAndThrow<framedata::CorruptFile>(ZV_HERE, CANNOT_READ);
        }
        built += builtThisPass;
    }
    for (auto& [name, record] : records) {
        // The step must exist by now, because its first dependency's output type decides how its
        // parameters are read.
        chain->setStepParameter(record.step, Repository::unserializeParameters(record.step, record.parameters));
    }
    return chain;
}

} // namespace

std::unique_ptr<Json::Value> Serializer::serializeChain(const Chain& chain)
{
    auto document = std::make_unique<Json::Value>(Json::arrayValue);
    for (StepIdentifier::IdPtr step : chain.steps()) {
        if (Chain::isSource(step)) {
            continue;
        }
        Json::Value element(Json::objectValue);
        element["name"] = step->name();
        element["type"] = step->typeName();
        element["parameters"] = Repository::serializeParameters(step, chain.stepParameter(step));
        Json::Value dependencies(Json::arrayValue);
        for (StepIdentifier::IdPtr dependency : step->dependencies()) {
            dependencies.append(dependency->name());
        }
        element["dependencies"] = dependencies;
        document->append(element);
    }
    return document;
}

std::unique_ptr<Chain> Serializer::unserializeChain(const std::string& text)
{
    Json::Value document;
    const Json::CharReaderBuilder builder;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    // A syntax error is reported as std::runtime_error, not as CorruptFile; no parser message is
    // collected.
    if (!reader->parse(text.data(), text.data() + text.size(), &document, nullptr)) {
        throw std::runtime_error("Invalid JSON");
    }
    return unserializeChain(document);
}

std::unique_ptr<Chain> Serializer::unserializeChain(const Json::Value& document)
{
    try {
        return build(document);
    } catch (const Json::Exception& error) {
        // A member of a kind that does not convert: the document is corrupt, not the program.
        logAndThrow<framedata::CorruptFile>(logger::located(ZV_HERE, CANNOT_READ + ": " + error.what()), CANNOT_READ,
                                            spdlog::level::err);
    }
}

} // namespace zv::processing
