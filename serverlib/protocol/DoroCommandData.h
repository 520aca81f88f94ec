#pragma once
// One command of the shared-memory channel: the command id and its argument
// bytes (an encoded value or raw text; empty when the command has none).

#include <string>

struct DoroCommandData {
    int id = 0;
    std::string payload;
};
