#pragma once
// The reference device shipped with a unit and its target model
// "Reference", which the set-up uses to define the reference system.

#include <string>

#include "protocol/ModelData.h"

// Values of the reference device ("UsedReferenceDevice").
inline constexpr int kReferenceDeviceAsk = -1;
inline constexpr int kReferenceDeviceNone = -99;
inline constexpr int kReferenceDeviceMetal = 0;
inline constexpr int kReferenceDeviceCardboard = 1;

// Device kReferenceDeviceAsk asks the user with `text`; None, Metal or
// Cardboard is applied without asking: the selected unit's "Reference" model
// is replaced by the device's model (kept enabled when it was) or removed
// for None, and the device is stored and saved at once. Cancel and any other
// device value change nothing. Each unit command waits beside a live window
// (zavclient::CallUnit); the unit's reference model is then read back, and
// a box titled "Reference device" says that the replacement is not
// confirmed when the unit did not answer or holds something else.
void SelectReferenceDevice(const std::string& text, int device);

// The replacement of the reference model that the unit has not confirmed
// (under way, or not confirmed by its read-back), as a quit names it; empty
// when there is none. A later replacement that the unit confirms clears it.
std::string UnconfirmedReferenceWork();

// Fills `model` with the reference model of device 0 (metal triangle) or 1
// (cardboard card); leaves it alone for any other device.
void BuildReferenceModel(ModelData& model, int device);
