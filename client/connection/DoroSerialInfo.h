#pragma once
// The unit's serial information as the client carries it between the caller
// of its tracker interface and the tracking server: five text entries of a
// fixed 32 characters each. The client gives the entries no meaning; every
// character travels, whatever it holds, and an entry needs no terminating
// zero.

struct DoroSerialInfo {
    static constexpr int kEntries = 5;
    static constexpr int kEntryLength = 32;

    // Row after row; all 160 characters are archived.
    char entries[kEntries][kEntryLength] = {};
};
