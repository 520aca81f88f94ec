#include "zavsdk/ZavVector.h"

#include <string>

#include "foundation/ZAVException.h"
#include "zavsdk/ContainerTest.h"
#include "zavsdk/Point.h"
#include "zavsdk/Target.h"

namespace Norvek {
namespace Utils {

namespace Detail {

void ThrowIndexOutOfRange(std::uint64_t index, std::uint64_t size) {
    const std::string message =
        "Requested index out of range: " + std::to_string(index) + " >= " + std::to_string(size);
    throw OutOfRangeException(message.c_str());
}

}  // namespace Detail

// The vectors of the exported element types, compiled here once and exported.
template class ZavVector<float>;
template class ZavVector<unsigned char*>;
template class ZavVector<ZavString>;
template class ZavVector<ZavArray<float, 3>>;
template class ZavVector<ContainerTest>;
template class ZavVector<zavsdk::Point>;
template class ZavVector<zavsdk::Target>;
template class ZavVector<zavsdk::TargetStatus>;
template class ZavVector<zavsdk::TargetPose>;

}  // namespace Utils
}  // namespace Norvek
