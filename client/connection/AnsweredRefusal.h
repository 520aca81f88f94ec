#pragma once
// The reason a tracking server gave with the latest failure it answered to
// a command of this thread (the text after the status code: "The setting
// is in force, but the tracker settings could not be saved..."). The
// client's tracker interface answers with result codes only and its slots
// are fixed, so a caller that tells the user about a refused change clears
// the reason before the call and takes it after it, on the thread that made
// the call: the connection notes it there when it reads the status.
//
// Threads: each thread has its own.

#include <string>

namespace Norvek {
namespace Client {

// Notes `reason` as this thread's latest (a non-empty text only).
void NoteAnsweredRefusal(const std::string& reason);
// This thread's latest reason, forgotten by the call; empty when no failure
// with a reason was answered since the last take.
std::string TakeAnsweredRefusal();

}  // namespace Client
}  // namespace Norvek
