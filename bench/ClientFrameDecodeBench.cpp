// The client's decoding of one tracking frame (4 targets, 40 points), as the
// tracking server writes it for a client that announced its version: alone,
// and with the trip through the stream segment of a channel of its own.
// Target: under 5 us per frame.

#include <string>

#include <benchmark/benchmark.h>

#include "BenchFrames.h"

#include "connection/DoroShmClientChannel.h"
#include "connection/StreamMessageReader.h"
#include "protocol/Serialization.h"
#include "remote/ShmTestSupport.h"

namespace {

const std::string kClientVersion = "5.0.0.0-5e1f0a2";

TrackerData Frame() {
    return benchframes::FourTargetFrame(17);
}

std::string ServerBody() {
    std::string body;
    SerializeData(Frame(), body, Norvek::Protocol::kPortableBinaryArchive, kClientVersion,
                  Norvek::Protocol::kServerSide);
    return body;
}

void BM_DecodeTrackerData(benchmark::State& state) {
    const std::string body = ServerBody();
    TrackerData frame;  // reused, as the connection reuses its record
    for (auto _ : state) {
        DeserializeData(frame, body, Norvek::Protocol::kPortableBinaryArchive, kClientVersion,
                        Norvek::Protocol::kClientSide);
        benchmark::DoNotOptimize(frame.data_points.data());
    }
    state.counters["bytes"] = static_cast<double>(body.size());
}
BENCHMARK(BM_DecodeTrackerData);

void BM_ReadStreamMessage(benchmark::State& state) {
    zavtest::ShmNames names;
    DoroSharedMem server(DoroSharedMem::SERVER, names.suffix());
    DoroShmClientChannel client(names.suffix());
    client.SetStreamPeerVersion(kClientVersion);
    const std::string body = ServerBody();
    TrackerData tracker;
    TrainerData trainer;
    ImageData image;
    int kind = 0;
    for (auto _ : state) {
        server.SendRealtimeData(DoroSharedMem::kMessageTrackerData, body, 0.1);
        if (ReadStreamMessage(client, tracker, trainer, image, kind) != 0) {
            state.SkipWithError("frame not decoded");
            break;
        }
    }
}
BENCHMARK(BM_ReadStreamMessage);

}  // namespace

BENCHMARK_MAIN();
