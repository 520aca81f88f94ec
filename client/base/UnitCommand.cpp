#include "base/UnitCommand.h"

#include <FL/Fl.H>

#include <chrono>
#include <optional>

#include "base/LoopKeepingCall.h"
#include "base/MessageBox.h"
#include "base/ModalWait.h"
#include "connection/AnsweredRefusal.h"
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
    const int answer = ShowChoice(kWaitTitle, "%s", "No", "Yes", nullptr, nullptr, kWaitQuestion);
    // The answer came while the question was open: the interrupt stays, and
    // the quit path asks about what the answer left to lose, in the words of
    // the state after it.
    if (answer == kBoxDismissed) return;
    AnswerQuitQuestion(answer == 1);
}

}  // namespace

int CallUnit(const std::function<int()>& command) {
    // A quit that was taken back (the program kept) leaves no deadline.
    if (!IsInterruptRequested()) g_letGoAt.reset();
    const int result = CallKeepingLoop(command, &GiveTheQuitsGrace, &AskAboutTheWait);
    Fl::remove_timeout(&LetUnitsGo);
    return result;
}

int CallUnitTellingRefusal(const std::string& title, const std::string& change,
                           const std::function<int()>& command, bool tellUnexplained) {
    std::string reason;
    // Taken on the thread that runs the command, where the connection
    // noted it.
    const int result = CallUnit([&] {
        Norvek::Client::TakeAnsweredRefusal();
        const int answer = command();
        reason = Norvek::Client::TakeAnsweredRefusal();
        return answer;
    });
    if (result == 0) return result;
    if (!reason.empty()) {
        ShowMessage(title.c_str(), "%s", RefusalText(change, reason).c_str());
    } else if (tellUnexplained) {
        const std::string text =
            "The unit did not confirm " + change + " (code " + std::to_string(result) + ").";
        ShowMessage(title.c_str(), "%s", text.c_str());
    }
    return result;
}

std::string RefusalText(const std::string& change, const std::string& reason) {
    return "The unit answered " + change + ":\n" + reason;
}

void CallUnitVoid(const std::function<void()>& command) {
    CallUnit([&command] {
        command();
        return 0;
    });
}

}  // namespace zavclient
