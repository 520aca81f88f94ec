/*
 * Finds out by repeated questions whether a change that got no answer took effect. Unanswered
 * picks out such results, ReadBack asks about one state, and Settle combines the answers for the
 * changed and the former state into one result code.
 */
#include "base/UnitReadBack.h"

#include <chrono>
#include <thread>

#include "base/ModalWait.h"
#include "base/UnitCommand.h"
#include "pool/ZAVInterface.h"

namespace zavclient {

namespace {

constexpr std::chrono::milliseconds kReadBackPause{250};

}  // namespace

bool Unanswered(int result, const std::string& reason) {
    return result == kUnitNoAnswer && reason.empty();
}

Held ReadBack(const std::function<int()>& question) {
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        const int known = CallUnit(question);
        if (known == ZAVInterface::kResultOk) return Held::kYes;
        if (known == kUnitModelNotFound) return Held::kNo;
        if (known == kUnitNotConnected || known == ZAVInterface::kResultUnknownUnit)
            return Held::kUnknown;
        const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
        // Tested after the question, so the unit is asked at least once, and a slow answer still
        // counts even past the limit.
        if (spent.count() >= kReadBackSeconds || IsQuitForced()) return Held::kUnknown;
        // The pause goes through CallUnit too, because sleeping directly on the main thread would
        // freeze the window.
        CallUnit([] {
            std::this_thread::sleep_for(kReadBackPause);
            return 0;
        });
    }
}

Held ReadBackModel(ZAVInterface& tracker, std::uint32_t unit, const std::string& name) {
    return ReadBack([&] {
        int status = 0;
        return tracker.GetModelStatus(unit, name, status);
    });
}

// For a rename, the new name held and the old one gone means done. Both held or both missing fits
// neither state and stays unknown.
int Settle(int result, Held changed, Held former) {
    if (changed == Held::kYes && former == Held::kNo) return ZAVInterface::kResultOk;
    if (changed == Held::kNo && former == Held::kYes) return result;
    return kOutcomeUnknown;
}

Held Not(Held held) {
    if (held == Held::kYes) return Held::kNo;
    if (held == Held::kNo) return Held::kYes;
    return Held::kUnknown;
}

}  // namespace zavclient
