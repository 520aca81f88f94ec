#pragma once
// The table of golden JSON texts: for records and small values, a sample
// value and the exact compact text its encoder gives, plus request bodies and
// model texts that the readers accept. The encoder tests check the table;
// the fuzz tests use all of its texts as seeds.

#include <functional>
#include <string>
#include <vector>

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

namespace zavtest {

struct JSONGoldenText {
    std::string name;                     // what the case shows, for failure messages
    std::string text;                     // the expected compact text
    std::function<std::string()> encode;  // encodes the case's value as compact text
};

const std::vector<JSONGoldenText>& JSONGoldenTexts();

// Texts the readers accept: request bodies and model documents.
const std::vector<std::string>& JSONReaderSamples();

// The tree written without indentation, as the event streams write it.
std::string CompactJson(const Poco::JSON::Object& object);
std::string CompactJson(const Poco::JSON::Array& array);

}  // namespace zavtest
