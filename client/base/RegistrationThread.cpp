/*
 * Makes the registration call on the worker and folds its answer into three results; an answer
 * other than the two constants below counts as done.
 */
#include "base/RegistrationThread.h"

#include "pool/ZAVInterface.h"

namespace {

// Answers of ZAVInterface::Register.
constexpr int kRegisterFailed = 15;
constexpr int kRegisterCancelled = 36;

}  // namespace

RegistrationThread::RegistrationThread(ZAVInterface* zav) : m_zav(zav) {}

void RegistrationThread::Run() {
    const int answer = m_zav->Register();
    if (answer == kRegisterFailed) {
        m_result = kFailed;
    } else if (answer == kRegisterCancelled) {
        m_result = kCancelled;
    } else {
        m_result = kDone;
    }
}
