#pragma once
// The completion callback of the tracking server's model and calibration
// operations. An operation that takes a signal calls SuccessSignal() once
// when it has completed, or FailureSignal(code) when it fails with a code, on
// the thread that runs the operation and before the operation returns.
//
// Both default bodies are empty, so a plain DoroSignal is a signal that
// ignores either outcome: the server keeps one for callers that pass none.
// A front end passes itself and turns the calls into its reply.

namespace Norvek {

class DoroSignal {
public:
    virtual ~DoroSignal();
    // The operation that was handed this signal has completed.
    virtual void SuccessSignal() {}
    // The operation failed with the given code.
    virtual void FailureSignal(int code) { static_cast<void>(code); }
};

}  // namespace Norvek
