#pragma once
// The version texts of a unit's panel as the tracking server reports them.
// The client reads the record and hands it to its caller unchanged.

#include <string>

struct PanelVersion {
    std::string text1;
    std::string text2;
    std::string text3;
    std::string text4;
};
