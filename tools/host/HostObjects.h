// Host-side objects of the reference host: configuration, debug receiver, sample allocator,
// video sinks, I/O sink and channel settings. Tests reuse them as a real host would.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "quillon/IPCapture.h"

namespace quillon::host {

using namespace velmora::ipcapture;

// Everything the host tells the driver at Open.
struct CameraConfig {
    std::string address = "127.0.0.1";
    uint16_t port = 80;
    std::string user;
    std::string password;
    std::string model = "Mobotix";
    int32_t channels = 1;
    int32_t inputs = 0;
    int32_t outputs = 0;
    int32_t streamType = 1;  // 1 Motion-JPEG, 2 MxPEG
    // Parameters 1..n; a missing entry ends the list the driver reads.
    std::vector<std::string> parameters;
};

// Parses "http://user:pass@host:port/" into address, port and credentials.
bool ParseCameraUrl(const std::string& url, CameraConfig* config, std::string* error);

class HostConfig : public IDriverConfig, public ICameraInfo, public IConnectionInfo {
public:
    explicit HostConfig(CameraConfig config) : config_(std::move(config)) {}
    ICameraInfo* GetCameraInfo() override { return this; }
    IConnectionInfo* GetConnectionInfo() override { return this; }
    const char* GetParameter(int32_t index) override;
    const char* GetModel() override { return config_.model.c_str(); }
    int32_t GetChannelCount() override { return config_.channels; }
    int32_t GetInputCount() override { return config_.inputs; }
    int32_t GetOutputCount() override { return config_.outputs; }
    const char* GetAddress() override { return config_.address.c_str(); }
    uint16_t GetPort() override { return config_.port; }
    int32_t GetStreamType() override { return config_.streamType; }
    const char* GetUserName() override { return config_.user.c_str(); }
    const char* GetPassword() override { return config_.password.c_str(); }
    CameraConfig& Config() { return config_; }

private:
    CameraConfig config_;
};

struct LogLine {
    int level;
    std::string text;
};

// Keeps every line; optionally prints it. Safe for concurrent posts.
class DebugLog : public IDebugInfoReceiver {
public:
    void PostDebugInfo(CDebugInfoIf* info) override;
    void SetPrinter(std::function<void(const LogLine&)> printer);
    std::vector<LogLine> Lines();
    // Number of lines whose text contains the fragment.
    size_t Count(const std::string& fragment);
    // Waits until a line containing the fragment has arrived `times` times.
    bool WaitFor(const std::string& fragment, uint32_t timeoutMs, size_t times = 1);
    void Clear();

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<LogLine> lines_;
    std::function<void(const LogLine&)> printer_;
};

class MediaSample : public IMediaSample {
public:
    uint8_t* GetData() override { return data.data(); }
    uint32_t GetSize() override { return size; }
    void SetSize(uint32_t s) override { size = s; }
    void Commit() override { ++commits; }
    void SetFormat(uint32_t f) override { format = f; }
    void SetHeight(uint32_t h) override { height = h; }
    void SetWidth(uint32_t w) override { width = w; }
    void SetSizeClass(uint32_t c) override { sizeClass = c; }

    std::vector<uint8_t> data;
    std::string source;
    uint32_t size = 0, format = 0, width = 0, height = 0, sizeClass = 0;
    int commits = 0;
};

// Pooled buffers; counts what is out so tests can see every sample released.
class SampleAllocator : public ISampleAllocator {
public:
    IMediaSample* AllocateSample(uint32_t format, uint32_t size, const char* sourceName) override;
    void ReleaseSample(IMediaSample* sample) override;
    int Outstanding() const { return outstanding_.load(); }
    void FailAllocations(bool fail) { fail_ = fail; }

private:
    std::mutex mutex_;
    std::vector<std::unique_ptr<MediaSample>> pool_;
    std::atomic<int> outstanding_{0};
    std::atomic<bool> fail_{false};
};

struct Picture {
    std::vector<uint8_t> jpeg;
    uint32_t width = 0, height = 0, format = 0, sizeClass = 0;
    std::string source;
    int commits = 0;
};

// Per-channel sink: counts pictures and bytes, keeps the last few, can refuse or block.
class VideoSink : public IVideoSink {
public:
    bool DeliverSample(IMediaSample* sample) override;
    void OnSignalLost() override;

    uint64_t Pictures() const { return pictures_.load(); }
    uint64_t Bytes() const { return bytes_.load(); }
    uint64_t SignalLosses() const { return signalLost_.load(); }
    std::vector<Picture> Kept();
    void KeepAll(bool keep) { keepAll_ = keep; }
    void SetAccept(bool accept) { accept_ = accept; }
    // Blocks inside DeliverSample for that long (tests of stuck hosts).
    void SetBlockMs(uint32_t ms) { blockMs_ = ms; }
    // Called for each delivered picture on the capture thread.
    void SetObserver(std::function<void(const Picture&)> observer);
    bool WaitForPictures(uint64_t count, uint32_t timeoutMs);
    bool WaitForSignalLost(uint64_t count, uint32_t timeoutMs);

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Picture> kept_;
    std::function<void(const Picture&)> observer_;
    std::atomic<uint64_t> pictures_{0}, bytes_{0}, signalLost_{0};
    std::atomic<bool> accept_{true}, keepAll_{false};
    std::atomic<uint32_t> blockMs_{0};
};

class ChannelSettings : public IChannelSettings, public IVideoFormat, public IResolution, public IRateControl {
public:
    ChannelSettings(uint16_t width, uint16_t height, uint16_t interval, uint16_t quality)
        : width_(width), height_(height), interval_(interval), quality_(quality) {}
    IVideoFormat* GetVideoFormat() override { return this; }
    IRateControl* GetRateControl() override { return this; }
    IResolution* GetResolution() override { return this; }
    uint16_t GetWidth() override { return width_; }
    uint16_t GetHeight() override { return height_; }
    uint16_t GetFrameInterval() override { return interval_; }
    uint16_t GetQuality() override { return quality_; }

private:
    uint16_t width_, height_, interval_, quality_;
};

class IOSink : public IIOEventSink {
public:
    void OnStateChanged(uint32_t index, int32_t state) override;
    void OnFailure() override;
    std::vector<std::pair<uint32_t, int32_t>> Changes();
    int Failures() const { return failures_.load(); }
    bool WaitForChanges(size_t count, uint32_t timeoutMs);
    bool WaitForFailures(int count, uint32_t timeoutMs);

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::pair<uint32_t, int32_t>> changes_;
    std::atomic<int> failures_{0};
};

}  // namespace quillon::host
