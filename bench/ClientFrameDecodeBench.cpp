// The client's decoding of one tracking frame (4 targets, 40 points), as the
// tracking server writes it for a client that announced its version: alone,
// and with the trip through the stream segment of a channel of its own.
// Target: under 5 us per frame.

#include <string>

#include <benchmark/benchmark.h>

#include "connection/DoroShmClientChannel.h"
#include "connection/StreamMessageReader.h"
#include "protocol/Serialization.h"
#include "remote/ShmTestSupport.h"

namespace {

const std::string kClientVersion = "5.0.0.0-5e1f0a2";

TrackerData Frame() {
    TrackerData d;
    d.timestamp = 1234.5678;
    d.seqnumber = 17;
    for (int t = 0; t < 4; ++t) {
        DevicePose pose;
        pose.name = "target" + std::to_string(t);
        pose.uuid = "6c1f0a2e-5e1f-4a7d-b390-00000000000" + std::to_string(t);
        pose.id = t + 1;
        pose.transformation_matrix = TMatrix<float>::Identity();
        pose.transformation_matrix.m[3] = 0.1f * static_cast<float>(t) + 0.013f;
        pose.transformation_matrix.m[7] = -0.42f;
        pose.transformation_matrix.m[11] = 2.1f;
        d.target_poses.push_back(pose);
    }
    for (int i = 0; i < 40; ++i) {
        DataPoint p;
        p.position = TVector<float>(0.01f * static_cast<float>(i) + 0.003f, -0.25f, 1.75f);
        p.id = i;
        p.residual = 0.125 + 0.001 * i;
        d.data_points.push_back(p);
    }
    return d;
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
