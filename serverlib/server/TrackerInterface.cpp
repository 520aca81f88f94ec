#include "server/TrackerInterface.h"

namespace Norvek {

// Defined here so that the class's virtual table has one home.
TrackerInterface::~TrackerInterface() = default;

}  // namespace Norvek
