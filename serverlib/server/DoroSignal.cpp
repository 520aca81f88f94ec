#include "server/DoroSignal.h"

namespace Norvek {

// Defined here so that the class's virtual table lives in one object file.
DoroSignal::~DoroSignal() = default;

}  // namespace Norvek
