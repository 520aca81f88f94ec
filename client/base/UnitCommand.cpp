#include "base/UnitCommand.h"

#include <FL/Fl.H>

#include <chrono>
#include <optional>

#include "base/LoopKeepingCall.h"
#include "base/MessageBox.h"
#include "base/ModalWait.h"
#include "pool/ZAVInterface.h"
#include "pool/ZAVInterfaceAccessor.h"

namespace zavclient {

namespace {

constexpr const char* kWaitTitle = "Waiting for the unit";
constexpr const char* kWaitQuestion =
    "The unit has not answered yet.\nQuit without waiting for its answer?";

using Clock = std::chrono::steady_clock;

// When the units are let go for the quit that waits; main thread only. One
// deadline for the quit, however many commands its page still sends.
std::optional<Clock::time_point> g_letGoAt;

void LetUnitsGo(void* /*data*/) {
    if (ZAVInterface* tracker = GetZAVInterface()) tracker->DisconnectAll();
}

// The quit waits: the command has the rest of the quit's grace.
void GiveTheQuitsGrace() {
    const Clock::time_point now = Clock::now();
    if (!g_letGoAt)
        g_letGoAt = now + std::chrono::duration_cast<Clock::duration>(
                              std::chrono::duration<double>(kForcedQuitGrace));
    const double left = std::chrono::duration<double>(*g_letGoAt - now).count();
    Fl::add_timeout(left > 0.0 ? left : 0.0, &LetUnitsGo);
}

// The question of a first interrupt while the command waits for the unit: a
// "Yes" quits as a second interrupt would, a "No" keeps the program and the
// command goes on.
void AskAboutTheWait() {
    AnswerQuitQuestion(ShowChoice(kWaitTitle, "%s", "No", "Yes", nullptr, nullptr, kWaitQuestion) ==
                       1);
}

}  // namespace

int CallUnit(const std::function<int()>& command) {
    // A quit that was taken back (the program kept) leaves no deadline.
    if (!IsInterruptRequested()) g_letGoAt.reset();
    const int result = CallKeepingLoop(command, &GiveTheQuitsGrace, &AskAboutTheWait);
    Fl::remove_timeout(&LetUnitsGo);
    return result;
}

void CallUnitVoid(const std::function<void()>& command) {
    CallUnit([&command] {
        command();
        return 0;
    });
}

}  // namespace zavclient
