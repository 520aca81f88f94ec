#pragma once
// The run routine of zav-rest: initialises the tracker, reports cameras
// without calibration, serves the REST interface until a termination signal,
// then shuts the process down in order.

#include <memory>
#include <ostream>

#include "RestCommandLine.h"
#include "remote/rest/DoroRestServer.h"
#include "server/TrackerInterface.h"
#include "server/TrackerInterfaceCreator.h"

namespace zavrest {

// Runs and shuts down. The exit status: 0 after a normal stop, 1 when the
// tracker could not be initialised or the server could not listen on the
// address.
int RunRestServer(Norvek::TrackerInterfaceCreator& creator,
                  std::shared_ptr<Norvek::DoroRestServer>& holder, const RestOptions& options);

// Prints where the calibration files of the cameras without one can be
// fetched; prints nothing when every camera is calibrated.
void ReportUncalibratedCameras(Norvek::TrackerInterface& tracker, std::ostream& out);

}  // namespace zavrest
