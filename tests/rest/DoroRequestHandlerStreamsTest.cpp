#include <atomic>
#include <chrono>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>

#include <gtest/gtest.h>

#include "protocol/json/JSONSerialization.h"
#include "remote/rest/DoroRequestHandler.h"
#include "rest/JpegTestSupport.h"
#include "rest/RestServerFixture.h"

namespace {

using resttest::EventStream;
using resttest::FakeTrackerInterface;
using resttest::Get;
using resttest::Post;
using StreamTest = resttest::RestServerTest;
using namespace std::chrono_literals;

std::string DataEvent(const TrackerData& frame) {
    std::ostringstream json;
    JSONSerialization::ObjectToJson(frame).stringify(json, 0);
    // ReadEvent gives the event's lines without the empty line that ends it.
    return "data: " + json.str() + "\n";
}

RawImageData TwoImages(int width, int height) {
    RawImageData images;
    images.width = width;
    images.height = height;
    images.images.push_back(resttest::TopBrightImage(width, height, height / 4));
    images.images.push_back(resttest::TopBrightImage(width, height, height / 2));
    return images;
}

// Opens `count` streams of `path` at the same moment; the open ones stay in
// `open`, the statuses of all are returned.
std::vector<int> OpenTogether(unsigned short port, const std::string& path, int count,
                              std::vector<std::unique_ptr<EventStream>>& open) {
    std::vector<std::future<std::unique_ptr<EventStream>>> futures;
    std::atomic<bool> go{false};
    for (int i = 0; i < count; ++i) {
        futures.push_back(std::async(std::launch::async, [&go, port, path] {
            while (!go) std::this_thread::yield();
            return std::make_unique<EventStream>(port, path);
        }));
    }
    go = true;
    std::vector<int> statuses;
    for (auto& future : futures) {
        auto stream = future.get();
        statuses.push_back(stream->Status());
        if (stream->Status() == 200) open.push_back(std::move(stream));
    }
    return statuses;
}

int CountOf(const std::vector<int>& statuses, int status) {
    return static_cast<int>(std::count(statuses.begin(), statuses.end(), status));
}

// A stream client that asks for a stream and then reads nothing: with a
// small receive buffer the server's writes soon have nowhere to go. A
// `receiveBuffer` of 0 keeps the system's own, as a real client has.
class SilentStream {
public:
    SilentStream(unsigned short port, const std::string& path, int receiveBuffer = 4096) {
        // Set before the connection is made, so the window stays small.
        if (receiveBuffer > 0) m_socket.setReceiveBufferSize(receiveBuffer);
        m_socket.connect(Poco::Net::SocketAddress("127.0.0.1", port));
        const std::string head = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        m_socket.sendBytes(head.data(), static_cast<int>(head.size()));
    }

private:
    Poco::Net::StreamSocket m_socket{Poco::Net::SocketAddress::IPv4};
};

// Frames with `points` markers (300 make some sixteen kilobytes of JSON),
// handed to the listeners every `period` on a thread of their own until the
// object goes.
class FrameSource {
public:
    explicit FrameSource(FakeTrackerInterface& tracker, std::size_t points = 300,
                         std::chrono::milliseconds period = 2ms)
        : m_thread([this, &tracker, points, period] {
              TrackerData big = FakeTrackerInterface::SampleFrame(0);
              big.data_points.resize(points);
              for (int i = 0; m_running; ++i) {
                  big.seqnumber = i % 32;
                  tracker.EmitFrame(big);
                  ++m_frames;
                  std::this_thread::sleep_for(period);
              }
          }) {}
    ~FrameSource() {
        m_running = false;
        m_thread.join();
    }
    int Frames() const { return m_frames; }

private:
    std::atomic<bool> m_running{true};
    std::atomic<int> m_frames{0};
    std::thread m_thread;
};

// Camera images that compress badly, so every image event is large.
RawImageData NoisyImages(int width, int height) {
    RawImageData images;
    images.width = width;
    images.height = height;
    unsigned state = 12345;
    for (int camera = 0; camera < 2; ++camera) {
        std::vector<unsigned char> pixels(static_cast<std::size_t>(width * height));
        for (unsigned char& pixel : pixels) {
            state = state * 1103515245u + 12345u;
            pixel = static_cast<unsigned char>(state >> 16);
        }
        images.images.push_back(std::move(pixels));
    }
    return images;
}

TEST_F(StreamTest, DataStreamSendsEachFrameOnceAsAnEvent) {
    EventStream stream(port, "/ZAVapi/StartTrackerDataStream");
    ASSERT_EQ(stream.Status(), 200);
    EXPECT_EQ(stream.Response().getContentType(), "text/event-stream");
    EXPECT_EQ(stream.Response().get("Access-Control-Allow-Origin", ""), "*");
    EXPECT_FALSE(stream.Response().has("Allow"));
    ASSERT_TRUE(WaitFor([&] { return tracker->ListenerCount() == 1; }));
    EXPECT_EQ(server->Streams().DataStreamCount(), 1);

    // Nothing is sent before the first frame; then each frame once, however
    // long the next one takes: the event read after a pause is the next
    // frame's, not a copy of the previous one.
    std::this_thread::sleep_for(20ms);
    for (int sequence : {3, 4, 5}) {
        tracker->EmitFrame(FakeTrackerInterface::SampleFrame(sequence));
        EXPECT_EQ(stream.ReadEvent(), DataEvent(FakeTrackerInterface::SampleFrame(sequence)));
        std::this_thread::sleep_for(30ms);
    }

    EXPECT_EQ(Post(port, "/ZAVapi/CloseDataStream").Message(), "Data streams successfully closed");
    EXPECT_TRUE(stream.WaitForEnd());
    EXPECT_TRUE(WaitFor([&] { return server->Streams().DataStreamCount() == 0; }));
    EXPECT_TRUE(WaitFor([&] { return tracker->ListenerCount() == 0; }));
}

TEST_F(StreamTest, PlainRequestsAreServedWhileEveryStreamIsOpen) {
    std::vector<std::unique_ptr<EventStream>> streams;
    for (int i = 0; i < Norvek::DoroRestServer::kMaxStreams; ++i) {
        streams.push_back(std::make_unique<EventStream>(port, "/ZAVapi/StartTrackerDataStream"));
        ASSERT_EQ(streams.back()->Status(), 200);
    }
    // Clients that keep their connections open each hold a worker; far more
    // of them than the streams leave over in a pool of 16 are all answered,
    // and answered again on the same connection.
    std::vector<std::unique_ptr<resttest::KeptConnection>> clients;
    for (int i = 0; i < 24; ++i) {
        clients.push_back(std::make_unique<resttest::KeptConnection>(port));
        EXPECT_EQ(clients.back()->Request("GET", "/ZAVapi/GetVersionInfo").status, 200) << i;
    }
    for (auto& client : clients) {
        EXPECT_EQ(client->Request("GET", "/ZAVapi/GetExposure").status, 200);
    }
    const resttest::Reply refused = Get(port, "/ZAVapi/StartTrackerDataStream");
    EXPECT_EQ(refused.status, 429);
    EXPECT_EQ(refused.Header("Content-Length"), std::to_string(refused.body.size()));

    Post(port, "/ZAVapi/CloseStreams");
    for (auto& stream : streams) EXPECT_TRUE(stream->WaitForEnd());
}

TEST_F(StreamTest, ConcurrentOpensNeverExceedTheStreamLimit) {
    ASSERT_EQ(server->Streams().MaxStreamCount(), 14);
    std::vector<std::unique_ptr<EventStream>> open;
    const std::vector<int> statuses =
        OpenTogether(port, "/ZAVapi/StartTrackerDataStream", 18, open);
    EXPECT_EQ(CountOf(statuses, 200), 14);
    EXPECT_EQ(CountOf(statuses, 429), 4);
    EXPECT_EQ(server->Streams().DataStreamCount(), 14);

    resttest::Reply refused = Get(port, "/ZAVapi/StartTrackerDataStream");
    EXPECT_EQ(refused.status, 429);
    EXPECT_EQ(refused.reason, "Too Many Requests");
    EXPECT_EQ(refused.Message(), "TOO_MANY_STREAM_ALREADY_OPENED");
    EXPECT_FALSE(refused.Has("Access-Control-Allow-Origin"));
    refused = Get(port, "/ZAVapi/StartRawImageDataStream");
    EXPECT_EQ(refused.status, 429);
    EXPECT_EQ(refused.Message(), "TOO_MANY_IMAGES_STREAM_ALREADY_OPENED");

    // A client that goes away frees its place, also before any frame came.
    open.back()->Close();
    open.pop_back();
    ASSERT_TRUE(WaitFor([&] { return server->Streams().DataStreamCount() == 13; }));
    EventStream image(port, "/ZAVapi/StartRawImageDataStream");
    EXPECT_EQ(image.Status(), 200);
    EXPECT_EQ(Get(port, "/ZAVapi/StartRawImageDataStream").status, 429);

    Post(port, "/ZAVapi/CloseStreams");
    for (auto& stream : open) EXPECT_TRUE(stream->WaitForEnd());
    EXPECT_TRUE(WaitFor([&] {
        return server->Streams().DataStreamCount() == 0 &&
               server->Streams().ImageStreamCount() == 0;
    }));
}

TEST_F(StreamTest, ConcurrentImageOpensStopAtTwo) {
    server->Streams().SetImageWaitTimeout(10s);
    std::vector<std::unique_ptr<EventStream>> open;
    const std::vector<int> statuses =
        OpenTogether(port, "/ZAVapi/StartRawImageDataStream", 5, open);
    EXPECT_EQ(CountOf(statuses, 200), 2);
    EXPECT_EQ(CountOf(statuses, 429), 3);
    EXPECT_EQ(server->Streams().ImageStreamCount(), 2);
    // Data streams still open beside them.
    EventStream data(port, "/ZAVapi/StartTrackerDataStream");
    EXPECT_EQ(data.Status(), 200);
    Post(port, "/ZAVapi/CloseStreams");
    for (auto& stream : open) EXPECT_TRUE(stream->WaitForEnd());
    EXPECT_TRUE(data.WaitForEnd());
}

TEST_F(StreamTest, StreamOpenedRightAfterACloseRunsOnceTheOldOnesEnded) {
    std::vector<std::unique_ptr<EventStream>> old;
    for (int i = 0; i < 3; ++i) {
        old.push_back(std::make_unique<EventStream>(port, "/ZAVapi/StartTrackerDataStream"));
    }
    tracker->EmitFrame(FakeTrackerInterface::SampleFrame(1));
    Post(port, "/ZAVapi/CloseDataStream");
    EventStream fresh(port, "/ZAVapi/StartTrackerDataStream");
    ASSERT_EQ(fresh.Status(), 200);
    for (auto& stream : old) EXPECT_TRUE(stream->WaitForEnd());
    // The new stream was not ended by the close before it.
    tracker->EmitFrame(FakeTrackerInterface::SampleFrame(2));
    const std::string expected = DataEvent(FakeTrackerInterface::SampleFrame(2));
    bool seen = false;
    for (int i = 0; i < 1000 && !seen; ++i) seen = fresh.ReadEvent() == expected;
    EXPECT_TRUE(seen);
    EXPECT_EQ(server->Streams().DataStreamCount(), 1);

    // After a close with nothing open, both kinds open at once.
    Post(port, "/ZAVapi/CloseStreams");
    EXPECT_TRUE(fresh.WaitForEnd());
    ASSERT_TRUE(WaitFor([&] { return server->Streams().DataStreamCount() == 0; }));
    Post(port, "/ZAVapi/CloseStreams");
    EventStream data(port, "/ZAVapi/StartTrackerDataStream");
    EventStream image(port, "/ZAVapi/StartRawImageDataStream");
    EXPECT_EQ(data.Status(), 200);
    EXPECT_EQ(image.Status(), 200);
    Post(port, "/ZAVapi/CloseStreams");
}

TEST_F(StreamTest, ImageStreamGivesUpWhenClosingStreamsDoNotEnd) {
    // An image stream that never notices its close (counted here without a
    // connection) holds a new one back only for a bounded time.
    ASSERT_EQ(server->Streams().OpenImageStream(0ms), Norvek::RestStreamState::OpenResult::Opened);
    server->Streams().CloseImageStreams();
    const resttest::Reply refused = Get(port, "/ZAVapi/StartRawImageDataStream");
    EXPECT_EQ(refused.status, 500);
    EXPECT_EQ(refused.Message(),
              "TrackerException: Streams are still closing, unable to open a new stream.");
    server->Streams().ImageStreamEnded();
    EventStream image(port, "/ZAVapi/StartRawImageDataStream");
    EXPECT_EQ(image.Status(), 200);
    Post(port, "/ZAVapi/CloseStreams");
    EXPECT_TRUE(image.WaitForEnd());
}

TEST_F(StreamTest, ImageStreamSendsOneScaledPicturePerCamera) {
    tracker->SetImages(TwoImages(1280, 1024));
    EventStream stream(port, "/ZAVapi/StartRawImageDataStream");
    ASSERT_EQ(stream.Status(), 200);
    EXPECT_EQ(stream.Response().getContentType(), "text/event-stream");
    ASSERT_TRUE(WaitFor([&] { return tracker->ListenerCount() == 1; }));
    tracker->EmitFrame(FakeTrackerInterface::SampleFrame(1));

    const std::string event = stream.ReadEvent();
    const std::vector<resttest::Picture> pictures = resttest::DecodeImageEvent(event);
    ASSERT_EQ(pictures.size(), 2u) << event.substr(0, 200);
    for (const resttest::Picture& picture : pictures) {
        EXPECT_EQ(picture.width, 512);
        EXPECT_EQ(picture.height, 409);
    }
    // The first camera's picture is bright in its top quarter only.
    EXPECT_GT(pictures[0].RowsMean(0, 90), 200.0);
    EXPECT_LT(pictures[0].RowsMean(120, 409), 30.0);
    Post(port, "/ZAVapi/CloseImageStream");
    EXPECT_TRUE(stream.WaitForEnd());
}

TEST_F(StreamTest, ImageStreamKeepsRunningAtLowFrameRatesAndEndsWithoutImages) {
    server->Streams().SetImageWaitTimeout(1500ms);
    RawImageData small;
    small.width = 64;
    small.height = 48;
    small.images.push_back(std::vector<unsigned char>(64 * 48, 128));
    tracker->SetImages(small);
    EventStream stream(port, "/ZAVapi/StartRawImageDataStream");
    ASSERT_EQ(stream.Status(), 200);
    ASSERT_TRUE(WaitFor([&] { return tracker->ListenerCount() == 1; }));

    // Five frames a second: far slower than one per 50 ms.
    std::atomic<bool> running{true};
    std::thread frames([&] {
        for (int i = 0; running && i < 50; ++i) {
            tracker->EmitFrame(FakeTrackerInterface::SampleFrame(i % 32));
            std::this_thread::sleep_for(200ms);
        }
    });
    int events = 0;
    for (; events < 6; ++events) {
        if (resttest::DecodeImageEvent(stream.ReadEvent()).size() != 1) break;
    }
    running = false;
    frames.join();
    EXPECT_EQ(events, 6);

    // No frames, no images: the stream ends by itself and frees its place.
    EXPECT_TRUE(stream.WaitForEnd());
    EXPECT_TRUE(WaitFor([&] { return server->Streams().ImageStreamCount() == 0; }));
    EXPECT_TRUE(WaitFor([&] { return tracker->ListenerCount() == 0; }));
    EXPECT_EQ(tracker->ImageCallerCount(), 0u);
}

TEST_F(StreamTest, ImageStreamWithoutImagesEndsSoonAfterItsClientLeaves) {
    // Frames keep coming but carry no image (image transfer is off): the
    // stream writes nothing, so only a look at the connection tells that
    // its client has gone; its place must not wait for the image timeout.
    server->Streams().SetImageWaitTimeout(30s);
    auto stream = std::make_unique<EventStream>(port, "/ZAVapi/StartRawImageDataStream");
    ASSERT_EQ(stream->Status(), 200);
    ASSERT_TRUE(WaitFor([&] { return tracker->ListenerCount() == 1; }));
    std::atomic<bool> running{true};
    std::thread frames([&] {
        for (int i = 0; running && i < 3000; ++i) {
            tracker->EmitFrame(FakeTrackerInterface::SampleFrame(i % 32));
            std::this_thread::sleep_for(10ms);
        }
    });
    stream.reset();
    const bool ended = WaitFor([&] { return server->Streams().ImageStreamCount() == 0; }, 10s);
    running = false;
    frames.join();
    EXPECT_TRUE(ended);
}

TEST_F(StreamTest, HandlersLeaveNoListenerOrImageRecordBehind) {
    for (int i = 0; i < 100; ++i) {
        Get(port, "/ZAVapi/GetExposure");
        Post(port, "/ZAVapi/SetExposure", R"({"Exposure": 3})");
    }
    // Plain requests never join the listener list.
    EXPECT_EQ(tracker->DistinctListenersSeen(), 0u);
    tracker->SetImages(TwoImages(64, 48));
    for (int i = 0; i < 3; ++i) {
        EventStream data(port, "/ZAVapi/StartTrackerDataStream");
        EventStream image(port, "/ZAVapi/StartRawImageDataStream");
        ASSERT_TRUE(WaitFor([&] { return tracker->ListenerCount() == 2; }));
        tracker->EmitFrame(FakeTrackerInterface::SampleFrame(i));
        EXPECT_FALSE(data.ReadEvent().empty());
        EXPECT_FALSE(image.ReadEvent().empty());
        Post(port, "/ZAVapi/CloseStreams");
        EXPECT_TRUE(data.WaitForEnd());
        EXPECT_TRUE(image.WaitForEnd());
    }
    EXPECT_TRUE(WaitFor([&] { return tracker->ListenerCount() == 0; }));
    EXPECT_EQ(tracker->ImageCallerCount(), 0u);
    EXPECT_TRUE(WaitFor([&] {
        return server->Streams().DataStreamCount() == 0 &&
               server->Streams().ImageStreamCount() == 0;
    }));
}

TEST_F(StreamTest, SlowClientDoesNotStallTheFrameThread) {
    // Frames of some ten kilobytes, sent a thousand times a second; the
    // client reads nothing, so the stream's writes soon block on the full
    // connection.
    TrackerData big = FakeTrackerInterface::SampleFrame(5);
    big.data_points.resize(300);
    EventStream stream(port, "/ZAVapi/StartTrackerDataStream");
    ASSERT_EQ(stream.Status(), 200);
    ASSERT_TRUE(WaitFor([&] { return tracker->ListenerCount() == 1; }));
    auto frames = std::async(std::launch::async, [&] {
        for (int i = 0; i < 30; ++i) {
            big.seqnumber = i % 32;
            tracker->EmitFrame(big);
            std::this_thread::sleep_for(20ms);
        }
    });
    // The frames are delivered while the stream is stuck in its write.
    EXPECT_EQ(frames.wait_for(30s), std::future_status::ready);
    stream.Close();
    server.reset();
}

TEST_F(StreamTest, ConcurrentClientsThatNeverReadGiveTheirSlotsBack) {
    // Every slot is taken by a client that asked for a stream and reads
    // nothing; once their connections are full (small buffers on both
    // ends), each is dropped after the write bound and its slot comes back,
    // while the clients stay connected.
    server->Streams().SetWriteTimeout(300ms);
    server->Streams().SetSendBufferSize(16 * 1024);
    server->Streams().SetImageWaitTimeout(60s);
    server->Streams().SetMaxStreamCount(4);
    tracker->SetImages(NoisyImages(640, 480));
    std::vector<std::unique_ptr<SilentStream>> silent;
    for (const char* path :
         {"/ZAVapi/StartTrackerDataStream", "/ZAVapi/StartTrackerDataStream",
          "/ZAVapi/StartRawImageDataStream", "/ZAVapi/StartRawImageDataStream"}) {
        silent.push_back(std::make_unique<SilentStream>(port, path));
    }
    ASSERT_TRUE(WaitFor([&] {
        return server->Streams().DataStreamCount() == 2 &&
               server->Streams().ImageStreamCount() == 2;
    }));
    EXPECT_EQ(Get(port, "/ZAVapi/StartTrackerDataStream").status, 429);

    const FrameSource frames(*tracker);
    EXPECT_TRUE(WaitFor([&] {
        return server->Streams().DataStreamCount() == 0 &&
               server->Streams().ImageStreamCount() == 0;
    }));
    EventStream fresh(port, "/ZAVapi/StartTrackerDataStream");
    EXPECT_EQ(fresh.Status(), 200);
    EXPECT_FALSE(fresh.ReadEvent().empty());
    Post(port, "/ZAVapi/CloseStreams");
    EXPECT_TRUE(fresh.WaitForEnd());
}

TEST_F(StreamTest, ConcurrentStalledStreamsAreDroppedWithinSecondsAsShipped) {
    // The server's own settings (nothing set here) and clients with the
    // system's receive buffers that read nothing, while frames come at a
    // tracker's pace: some 80 kB/s of data events and 120 kB/s of pictures.
    // Each stream is dropped once its client has taken nothing for the
    // write bound, not once megabytes have piled up for it.
    RawImageData dark;
    dark.width = 640;
    dark.height = 480;
    dark.images.push_back(resttest::TopBrightImage(640, 480, 40));
    tracker->SetImages(dark);
    const SilentStream data(port, "/ZAVapi/StartTrackerDataStream", 0);
    const SilentStream images(port, "/ZAVapi/StartRawImageDataStream", 0);
    ASSERT_TRUE(WaitFor([&] {
        return server->Streams().DataStreamCount() == 1 &&
               server->Streams().ImageStreamCount() == 1;
    }));
    const auto start = std::chrono::steady_clock::now();
    const auto limit = server->Streams().WriteTimeout() + 10s;
    std::chrono::steady_clock::duration dataDropped = limit;
    std::chrono::steady_clock::duration imagesDropped = limit;
    {
        const FrameSource frames(*tracker, 75, 50ms);
        WaitFor(
            [&] {
                const auto now = std::chrono::steady_clock::now() - start;
                if (server->Streams().DataStreamCount() == 0)
                    dataDropped = std::min(dataDropped, now);
                if (server->Streams().ImageStreamCount() == 0) {
                    imagesDropped = std::min(imagesDropped, now);
                }
                return dataDropped < limit && imagesDropped < limit;
            },
            std::chrono::duration_cast<std::chrono::milliseconds>(limit));
    }
    const auto ms = [](std::chrono::steady_clock::duration d) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    };
    EXPECT_LT(dataDropped, limit) << "data stream dropped after " << ms(dataDropped) << " ms";
    EXPECT_LT(imagesDropped, limit) << "image stream dropped after " << ms(imagesDropped) << " ms";
    RecordProperty("data_stream_dropped_ms", std::to_string(ms(dataDropped)));
    RecordProperty("image_stream_dropped_ms", std::to_string(ms(imagesDropped)));
}

TEST_F(StreamTest, ConcurrentSlowClientThatKeepsReadingKeepsItsStream) {
    // Frames come far faster than the client reads, so the connection is
    // always full; but the client takes some of it every 50 ms, and keeps
    // its stream for many times the write bound. A busy machine fits fewer
    // reads in a given time, so the client reads until it has read 30 times
    // and three write bounds have passed (a minute at most), and the
    // stream must be there at every read.
    server->Streams().SetWriteTimeout(1s);
    Poco::Net::StreamSocket client(Poco::Net::SocketAddress("127.0.0.1", port));
    client.setReceiveTimeout(Poco::Timespan(5, 0));
    const std::string head =
        "GET /ZAVapi/StartTrackerDataStream HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    client.sendBytes(head.data(), static_cast<int>(head.size()));
    ASSERT_TRUE(WaitFor([&] { return server->Streams().DataStreamCount() == 1; }));
    const FrameSource frames(*tracker);
    std::vector<char> buffer(16 * 1024);
    int reads = 0;
    const auto start = std::chrono::steady_clock::now();
    const std::chrono::milliseconds kept = 3 * server->Streams().WriteTimeout();
    std::chrono::milliseconds elapsed{0};
    bool streaming = true;
    while ((reads < 30 || elapsed < kept) && elapsed < 60s) {
        std::this_thread::sleep_for(50ms);
        streaming = server->Streams().DataStreamCount() == 1 &&
                    client.receiveBytes(buffer.data(), static_cast<int>(buffer.size())) > 0;
        if (!streaming) break;
        ++reads;
        elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start);
    }
    EXPECT_TRUE(streaming) << "the stream ended after " << reads << " reads in " << elapsed.count()
                           << " ms";
    EXPECT_GE(reads, 30);
    EXPECT_GE(elapsed.count(), kept.count());
    client.close();
    EXPECT_TRUE(WaitFor([&] { return server->Streams().DataStreamCount() == 0; }));
}

TEST_F(StreamTest, ConcurrentCloseEndsStreamsStuckInAWrite) {
    // The write bound is far away: only the close can end these streams,
    // whose writes wait for clients that read nothing.
    server->Streams().SetWriteTimeout(std::chrono::minutes(10));
    server->Streams().SetSendBufferSize(16 * 1024);
    server->Streams().SetImageWaitTimeout(std::chrono::minutes(10));
    tracker->SetImages(NoisyImages(640, 480));
    const SilentStream data(port, "/ZAVapi/StartTrackerDataStream");
    const SilentStream images(port, "/ZAVapi/StartRawImageDataStream");
    ASSERT_TRUE(WaitFor([&] {
        return server->Streams().DataStreamCount() == 1 &&
               server->Streams().ImageStreamCount() == 1;
    }));
    {
        // Several times what the connections hold, at a pace the streams
        // keep up with while they can still write.
        const FrameSource frames(*tracker);
        ASSERT_TRUE(WaitFor([&] { return frames.Frames() > 20; }));
    }
    EXPECT_EQ(Post(port, "/ZAVapi/CloseStreams").Message(),
              "Image and Data streams successfully closed");
    EXPECT_TRUE(WaitFor(
        [&] {
            return server->Streams().DataStreamCount() == 0 &&
                   server->Streams().ImageStreamCount() == 0;
        },
        20s));
    EventStream fresh(port, "/ZAVapi/StartTrackerDataStream");
    EXPECT_EQ(fresh.Status(), 200);
    Post(port, "/ZAVapi/CloseStreams");
    EXPECT_TRUE(fresh.WaitForEnd());
}

TEST_F(StreamTest, StoppingTheServerEndsItsStreams) {
    EventStream data(port, "/ZAVapi/StartTrackerDataStream");
    EventStream image(port, "/ZAVapi/StartRawImageDataStream");
    ASSERT_EQ(data.Status(), 200);
    ASSERT_EQ(image.Status(), 200);
    ASSERT_TRUE(WaitFor([&] { return tracker->ListenerCount() == 2; }));
    server->stop();
    EXPECT_TRUE(data.WaitForEnd());
    EXPECT_TRUE(image.WaitForEnd());
    // Once the server is gone no handler is left holding the tracker.
    server.reset();
    EXPECT_EQ(tracker->ListenerCount(), 0u);
    EXPECT_EQ(tracker.use_count(), 1);
}

}  // namespace
