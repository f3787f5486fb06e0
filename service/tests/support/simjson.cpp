/*
 * Converts between JSON text and values, and reads the simulator's request log by parsing each
 * printed line as a document of its own.
 */
#include "support/simjson.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>

namespace zuvtest {

Json::Value parseJson(const std::string &text)
{
    Json::Value value;
    Json::CharReaderBuilder builder;
    std::string why;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    // ADD_FAILURE marks the test as failed without ending it, so the caller goes on with the
    // returned value.
    if (!reader->parse(text.data(), text.data() + text.size(), &value, &why))
        ADD_FAILURE() << "not JSON: " << text << ": " << why;
    return value;
}

std::string compactJson(const Json::Value &value)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

std::vector<Json::Value> requestLog(const QmxSim &sim)
{
    std::vector<Json::Value> entries;
    std::istringstream in(sim.ctlOut({"redfish-log"}));
    for (std::string line; std::getline(in, line);)
        entries.push_back(parseJson(line));
    return entries;
}

} // namespace zuvtest
