#pragma once
// The two entry points through which every protocol value becomes one
// encoded string and back.
//
// kind 1 selects the portable binary archive, kind 2 the text archive; any
// other kind selects nothing (SerializeData yields an empty text,
// DeserializeData leaves the value untouched). `peerVersion` is the version
// text of the process at the other end of the channel and `peerFlag` the side
// this call runs on (0 in the tracking server, 1 in a client); the record
// serializers use them to leave out fields an older peer does not know.
//
// A value of class type (every record and every std::vector) is written as
// one object, preceded by its class preamble; numbers, bool, std::string and
// enumerations are written bare. Archive errors leave as exceptions of the
// serialization library's archive_exception family; a value that fails to
// decode keeps the fields read before the failure.

#include <ios>
#include <locale>
#include <sstream>
#include <string>
#include <vector>

#include "protocol/CameraConfigurationSerialization.h"
#include "protocol/CameraGroupSerialization.h"
#include "protocol/DataPointSerialization.h"
#include "protocol/DoroCommandDataSerialization.h"
#include "protocol/ExtrinsicParametersSerialization.h"
#include "protocol/GeometrySerialization.h"
#include "protocol/ImageDataSerialization.h"
#include "protocol/ImageTransferDataSerialization.h"
#include "protocol/ModelDataSerialization.h"
#include "protocol/PeerVersion.h"
#include "protocol/PortableIArchive.h"
#include "protocol/PortableOArchive.h"
#include "protocol/TextIArchive.h"
#include "protocol/TextOArchive.h"
#include "protocol/TrackerConfigurationSerialization.h"
#include "protocol/TrackerDataSerialization.h"
#include "protocol/TrackerStatusSerialization.h"
#include "protocol/TrainerDataSerialization.h"
#include "protocol/VectorSerialization.h"

namespace Norvek {
namespace Protocol {

// Archive kinds.
constexpr int kPortableBinaryArchive = 1;
constexpr int kTextArchive = 2;

// Every archive of the system is made without a header.
constexpr unsigned kArchiveFlags = boost::archive::no_header;

}  // namespace Protocol
}  // namespace Norvek

template <typename T>
void SerializeData(const T& value, std::string& out, int kind, const std::string& peerVersion,
                   int peerFlag) {
    std::stringstream stream(std::ios_base::in | std::ios_base::out | std::ios_base::binary);
    // Each archive is closed before the text is taken: closing a text
    // archive appends its final newline.
    if (kind == Norvek::Protocol::kPortableBinaryArchive) {
        eos::portable_oarchive archive(stream, Norvek::Protocol::kArchiveFlags, peerVersion,
                                       peerFlag);
        archive << value;
    } else if (kind == Norvek::Protocol::kTextArchive) {
        // Numbers in text archives always use the classic format; the
        // binary archive formats nothing, so only the text archive needs it.
        stream.imbue(std::locale::classic());
        boost::archive::TextOArchive archive(stream, Norvek::Protocol::kArchiveFlags, peerVersion,
                                             peerFlag);
        archive << value;
    }
    stream.flush();
    out = stream.str();
}

template <typename T>
void DeserializeData(T& value, const std::string& in, int kind, const std::string& peerVersion,
                     int peerFlag) {
    if (kind != Norvek::Protocol::kPortableBinaryArchive &&
        kind != Norvek::Protocol::kTextArchive) {
        return;
    }
    std::istringstream stream(in, std::ios_base::in | std::ios_base::binary);
    // Bytes after the value are ignored.
    if (kind == Norvek::Protocol::kPortableBinaryArchive) {
        eos::portable_iarchive archive(stream, Norvek::Protocol::kArchiveFlags, peerVersion,
                                       peerFlag);
        archive >> value;
    } else {
        stream.imbue(std::locale::classic());
        boost::archive::TextIArchive archive(stream, Norvek::Protocol::kArchiveFlags, peerVersion,
                                             peerFlag);
        archive >> value;
    }
}

// The library builds the entry points once for every protocol value type
// (Serialization.cpp); other value types, such as the processing mode
// enumeration, are built where they are used.
#define ZAV_PROTOCOL_ENTRY_POINTS(EXTERN, T)                                                     \
    EXTERN template void SerializeData<T>(const T&, std::string&, int, const std::string&, int); \
    EXTERN template void DeserializeData<T>(T&, const std::string&, int, const std::string&, int);

#define ZAV_PROTOCOL_FOR_EACH_VALUE_TYPE(APPLY, EXTERN) \
    APPLY(EXTERN, std::string)                          \
    APPLY(EXTERN, int)                                  \
    APPLY(EXTERN, unsigned int)                         \
    APPLY(EXTERN, bool)                                 \
    APPLY(EXTERN, float)                                \
    APPLY(EXTERN, double)                               \
    APPLY(EXTERN, TPoint<float>)                        \
    APPLY(EXTERN, TPoint<int>)                          \
    APPLY(EXTERN, TVector<float>)                       \
    APPLY(EXTERN, TMatrix<float>)                       \
    APPLY(EXTERN, std::vector<int>)                     \
    APPLY(EXTERN, std::vector<unsigned int>)            \
    APPLY(EXTERN, std::vector<float>)                   \
    APPLY(EXTERN, std::vector<std::string>)             \
    APPLY(EXTERN, std::vector<TMatrix<float>>)          \
    APPLY(EXTERN, DataPoint)                            \
    APPLY(EXTERN, CameraPoint)                          \
    APPLY(EXTERN, IdentifiedDataPoints)                 \
    APPLY(EXTERN, DevicePose)                           \
    APPLY(EXTERN, TrackerData)                          \
    APPLY(EXTERN, TrainerData)                          \
    APPLY(EXTERN, ImageData)                            \
    APPLY(EXTERN, TrackerStatus)                        \
    APPLY(EXTERN, TrackerConfiguration)                 \
    APPLY(EXTERN, CameraConfiguration)                  \
    APPLY(EXTERN, CameraGroup)                          \
    APPLY(EXTERN, std::vector<CameraGroup>)             \
    APPLY(EXTERN, ExtrinsicParameters)                  \
    APPLY(EXTERN, ModelData)                            \
    APPLY(EXTERN, ModelList)                            \
    APPLY(EXTERN, ExtendedModelList)                    \
    APPLY(EXTERN, ModelIDData)                          \
    APPLY(EXTERN, ModelStatusData)                      \
    APPLY(EXTERN, std::vector<ModelStatusData>)         \
    APPLY(EXTERN, ModelModificationData)                \
    APPLY(EXTERN, DoroCommandData)                      \
    APPLY(EXTERN, CameraImageTransferData)              \
    APPLY(EXTERN, GroupImageTransferData)

#define ZAV_PROTOCOL_EXTERN extern
ZAV_PROTOCOL_FOR_EACH_VALUE_TYPE(ZAV_PROTOCOL_ENTRY_POINTS, ZAV_PROTOCOL_EXTERN)
#undef ZAV_PROTOCOL_EXTERN
