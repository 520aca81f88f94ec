#pragma once
// The one read-back of a change of what a unit holds (a model stored,
// changed, renamed or removed) that ended without the unit's answer: the
// unit may have made the change, or not. What it holds is asked until it
// answers (a server that finished the command late answers the next one)
// before the user is told anything; where it does not answer by then, the
// change is left unconfirmed and asked about again once the unit answers
// (the pages' idle tick). Every question goes through CallUnit.
//
// Main thread only.

#include <cstdint>
#include <functional>
#include <string>

class ZAVInterface;

namespace zavclient {

// Result codes of the unit that a read-back tells apart.
constexpr int kUnitNotConnected = 3;
constexpr int kUnitNoAnswer = 4;
constexpr int kUnitModelNotFound = 5;
// A change that ended without the unit's answer, and after which the unit
// did not say what it holds either.
constexpr int kOutcomeUnknown = -1;

// How long a read-back asks the unit what it holds, and the pause between
// two questions.
constexpr double kReadBackSeconds = 10.0;

enum class Held { kYes, kNo, kUnknown };

// Whether a change's result says that the unit did not answer it (and gave
// no reason of its own).
bool Unanswered(int result, const std::string& reason);

// Asks `question` (a unit command: 0 for yes, kUnitModelNotFound for no)
// until the unit answers, for at most kReadBackSeconds; kUnknown when it
// does not answer by then, has left, or the quit is forced.
Held ReadBack(const std::function<int()>& question);
// Whether `unit` holds the model `name`, so read back.
Held ReadBackModel(ZAVInterface& tracker, std::uint32_t unit, const std::string& name);
// The result of an unanswered change, by what the unit holds afterwards: 0
// when it holds the changed state and not the former one, `result` when it
// holds the former state and not the changed one, kOutcomeUnknown when it
// did not say.
int Settle(int result, Held changed, Held former);
Held Not(Held held);

}  // namespace zavclient
