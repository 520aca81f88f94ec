#pragma once
// The status text that the REST interface gives for a system check code of
// the tracker interface.

#include <string>

namespace Norvek {

// 0 gives "OK"; the known error codes give their names; any other code is
// reported as "ERR_GENERAL", never as "OK".
std::string SystemCheckText(int code);

}  // namespace Norvek
