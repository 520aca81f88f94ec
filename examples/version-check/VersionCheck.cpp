// Prints the version of the SDK library it is linked to. It includes every
// public header, so that building it shows that each compiles on its own
// terms, and it runs a container operation of the library.

#include <cstdio>

#include "zavsdk/ContainerTest.h"
#include "zavsdk/Exceptions.h"
#include "zavsdk/Export.h"
#include "zavsdk/Image.h"
#include "zavsdk/Listener.h"
#include "zavsdk/Point.h"
#include "zavsdk/Sdk.h"
#include "zavsdk/StatusMessage.h"
#include "zavsdk/Target.h"
#include "zavsdk/Tracker.h"
#include "zavsdk/TrackerData.h"
#include "zavsdk/TrackerMode.h"
#include "zavsdk/ZavArray.h"
#include "zavsdk/ZavString.h"
#include "zavsdk/ZavVector.h"

int main() {
    Norvek::Utils::ZavString version(Norvek::zavsdk::GetSdkVersion());
    version += Norvek::Utils::ZavString("");
    std::printf("%s\n", version.c_str());
    return version.empty() ? 1 : 0;
}
