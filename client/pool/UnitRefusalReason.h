#pragma once
// The reason a unit gave when it refused to store a model, trained or
// edited (a full disk, a model file it could not write). The tracker interface answers
// with result codes only and its slots are fixed, so the pool keeps the
// unit's text here for the box that reports the refusal.

#include <cstdint>
#include <string>

// Keeps the reason of the unit's latest refusal; an empty text forgets it.
// Safe to call from any thread.
void SetUnitRefusalReason(std::uint32_t unitId, const std::string& reason);

// The unit's kept reason, forgotten by the call; empty when there is none.
std::string TakeUnitRefusalReason(std::uint32_t unitId);
