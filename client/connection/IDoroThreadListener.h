#pragma once
// The callback through which a unit's connection thread hands each new
// stream frame to its owner (the tracker pool).

#include "connection/DoroClientData.h"

class IDoroThreadListener {
public:
    virtual ~IDoroThreadListener() = default;
    // Called on the thread that dispatches the unit's frames. The record
    // lives in the unit and is overwritten by the next frame: copy what is
    // kept.
    virtual void OnClientData(const DoroClientData& data) = 0;
};
