#pragma once
// A track log of the test's own with answering boxes and choosers, a fixed
// clock for stamped names and a queue that stands in for the main thread's
// hand-over, plus frame builders.

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "base/FileChoosers.h"
#include "base/MessageBox.h"
#include "outputs/TrackLogOutput.h"
#include "protocol/TrackerData.h"

namespace zavtest {

// The fixed clock's time: 2 March 2024, 14:05:09 (stamp "20240302_140509").
inline std::tm FixedClockTime() {
    std::tm when{};
    when.tm_year = 2024 - 1900;
    when.tm_mon = 2;
    when.tm_mday = 2;
    when.tm_hour = 14;
    when.tm_min = 5;
    when.tm_sec = 9;
    return when;
}

// A box the log showed, with the thread that showed it.
struct ShownBox {
    std::string title;
    std::string text;
    std::thread::id thread;
};

class TrackLogHarness {
public:
    TrackLogHarness()
        : log([this] { return Names(); },
              [this](std::function<void()> task) {
                  std::lock_guard<std::mutex> lock(m_mutex);
                  m_posted.push_back(std::move(task));
              },
              &FixedClockTime) {
        zavclient::SetMessageBoxResponder([this](zavclient::MessageBoxRequest& request) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_boxes.push_back({request.title, request.text, std::this_thread::get_id()});
            if (onBox) onBox(request);
            return choice;
        });
        zavclient::SetFileChooserResponder([this](const zavclient::FileChooserRequest&) {
            zavclient::FileChooserAnswer answer;
            answer.path = chosenFile;
            return answer;
        });
    }
    ~TrackLogHarness() {
        log.Stop();
        zavclient::SetMessageBoxResponder(nullptr);
        zavclient::SetFileChooserResponder(nullptr);
    }

    void SetNames(std::vector<std::string> names) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_names = std::move(names);
    }
    std::vector<std::string> Names() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_names;
    }
    std::vector<ShownBox> Boxes() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_boxes;
    }
    std::size_t PostedCount() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_posted.size();
    }
    // Runs the handed-over tasks, as the main thread's event loop would.
    void RunPosted() {
        std::deque<std::function<void()>> tasks;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            tasks.swap(m_posted);
        }
        for (auto& task : tasks) task();
    }

    TempDir folder;
    int choice = 1;  // the answer of every box
    std::function<void(zavclient::MessageBoxRequest&)> onBox;
    std::string chosenFile;  // the chooser's answer; empty: cancelled
    TrackLogOutput log;

private:
    std::mutex m_mutex;
    std::vector<std::string> m_names;
    std::vector<ShownBox> m_boxes;
    std::deque<std::function<void()>> m_posted;
};

inline DevicePose LogTarget(const std::string& name, float x, float y, float z,
                            double degreesAboutZ) {
    DevicePose target;
    target.name = name;
    const double a = degreesAboutZ * 3.14159265358979323846 / 180.0;
    target.transformation_matrix(0, 0) = static_cast<float>(std::cos(a));
    target.transformation_matrix(0, 1) = static_cast<float>(-std::sin(a));
    target.transformation_matrix(1, 0) = static_cast<float>(std::sin(a));
    target.transformation_matrix(1, 1) = static_cast<float>(std::cos(a));
    target.transformation_matrix(0, 3) = x;
    target.transformation_matrix(1, 3) = y;
    target.transformation_matrix(2, 3) = z;
    return target;
}

inline DataPoint LogMarker(int id, float x, float y, float z) {
    DataPoint marker;
    marker.id = id;
    marker.position = TVector<float>(x, y, z);
    return marker;
}

}  // namespace zavtest
