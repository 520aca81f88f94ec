/*
 * Turns each Thrown value into a throw of one exception type with fixed texts, which callers can
 * compare literally; MessageOnly passes a message alone, without function name or number.
 */
#include "foundation/boundary/ThrowingLibrary.h"

#include "foundation/ZAVException.h"

namespace boundary {

void Throw(Thrown which) {
    switch (which) {
        case Thrown::NotFound:
            throw Norvek::NotFoundException("GetModel", 42, "Model not found.");
        case Thrown::ClassNotFound:
            throw Norvek::ClassNotFoundException("LoadPluginList", 7, "No such class.");
        case Thrown::IO:
            throw Norvek::IOException("Save", 3, "Cannot write.");
        case Thrown::MessageOnly:
            throw Norvek::TrackerException("Plain message.");
    }
}

}  // namespace boundary
