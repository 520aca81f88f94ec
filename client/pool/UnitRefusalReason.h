#pragma once
// The reason a unit gave when it refused to store a model, trained or
// edited (a full disk, a model file it could not write). The tracker interface answers
// with result codes only and its slots are fixed, so the pool keeps the
// unit's text here for the box that reports the refusal.
//
// A connect that added no unit (ZAVInterface::Connect returned id 0, kNoUnit)
// because the unit's channel is held by another client process keeps that
// reason here the same way, for the connection error.

#include <cstdint>
#include <string>

constexpr std::uint32_t kNoUnit = 0;

// Keeps the reason of the unit's latest refusal; an empty text forgets it.
// Safe to call from any thread.
void SetUnitRefusalReason(std::uint32_t unitId, const std::string& reason);

// The unit's kept reason, forgotten by the call; empty when there is none.
std::string TakeUnitRefusalReason(std::uint32_t unitId);
