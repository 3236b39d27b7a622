// Reference host objects.
#include "host/HostObjects.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace quillon::host {

namespace {
constexpr size_t kKeptPictures = 8;

template <typename Pred>
bool WaitUntil(std::mutex& mutex, std::condition_variable& cv, uint32_t timeoutMs, Pred pred) {
    std::unique_lock<std::mutex> lock(mutex);
    return cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), pred);
}
}  // namespace

bool ParseCameraUrl(const std::string& url, CameraConfig* config, std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error) *error = "cannot use the URL '" + url + "': " + why;
        return false;
    };
    std::string rest = url;
    size_t schemeEnd = rest.find("://");
    if (schemeEnd != std::string::npos) {
        std::string scheme = rest.substr(0, schemeEnd);
        for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (scheme != "http") return fail("the scheme must be http:// (the camera speaks plain HTTP)");
        rest = rest.substr(schemeEnd + 3);
    }
    size_t slash = rest.find('/');
    if (slash != std::string::npos) rest = rest.substr(0, slash);
    size_t at = rest.rfind('@');
    if (at != std::string::npos) {
        std::string credentials = rest.substr(0, at);
        rest = rest.substr(at + 1);
        size_t colon = credentials.find(':');
        config->user = credentials.substr(0, colon);
        config->password = colon == std::string::npos ? "" : credentials.substr(colon + 1);
    }
    size_t colon = rest.rfind(':');
    config->port = 80;
    if (colon != std::string::npos) {
        std::string port = rest.substr(colon + 1);
        rest = rest.substr(0, colon);
        char* end = nullptr;
        long value = std::strtol(port.c_str(), &end, 10);
        if (port.empty() || *end || value <= 0 || value > 65535)
            return fail("the port '" + port + "' is not a number from 1 to 65535");
        config->port = static_cast<uint16_t>(value);
    }
    if (rest.empty()) return fail("it names no camera host (http://user:password@host:port)");
    config->address = rest;
    return true;
}

const char* HostConfig::GetParameter(int32_t index) {
    if (index < 1 || static_cast<size_t>(index) > config_.parameters.size()) return nullptr;
    return config_.parameters[static_cast<size_t>(index) - 1].c_str();
}

void DebugLog::PostDebugInfo(CDebugInfoIf* info) {
    if (!info) return;
    LogLine line{info->GetLevel(), info->GetText() ? info->GetText() : ""};
    std::function<void(const LogLine&)> printer;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(line);
        printer = printer_;
    }
    cv_.notify_all();
    if (printer) printer(line);
}

void DebugLog::SetPrinter(std::function<void(const LogLine&)> printer) {
    std::lock_guard<std::mutex> lock(mutex_);
    printer_ = std::move(printer);
}

std::vector<LogLine> DebugLog::Lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
}

size_t DebugLog::Count(const std::string& fragment) {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t n = 0;
    for (const LogLine& line : lines_)
        if (line.text.find(fragment) != std::string::npos) ++n;
    return n;
}

bool DebugLog::WaitFor(const std::string& fragment, uint32_t timeoutMs, size_t times) {
    return WaitUntil(mutex_, cv_, timeoutMs, [&] {
        size_t n = 0;
        for (const LogLine& line : lines_)
            if (line.text.find(fragment) != std::string::npos) ++n;
        return n >= times;
    });
}

void DebugLog::Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
}

IMediaSample* SampleAllocator::AllocateSample(uint32_t format, uint32_t size, const char* sourceName) {
    if (fail_) return nullptr;
    std::unique_ptr<MediaSample> sample;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!pool_.empty()) {
            sample = std::move(pool_.back());
            pool_.pop_back();
        }
    }
    if (!sample) sample = std::make_unique<MediaSample>();
    // Reset everything but the buffer, whose capacity is what the pool is for.
    std::vector<uint8_t> buffer = std::move(sample->data);
    *sample = MediaSample();
    sample->data = std::move(buffer);
    sample->data.resize(size);
    sample->format = format;
    sample->source = sourceName ? sourceName : "";
    ++outstanding_;
    return sample.release();
}

void SampleAllocator::ReleaseSample(IMediaSample* sample) {
    if (!sample) return;
    --outstanding_;
    std::lock_guard<std::mutex> lock(mutex_);
    pool_.emplace_back(static_cast<MediaSample*>(sample));
}

bool VideoSink::DeliverSample(IMediaSample* raw) {
    if (uint32_t block = blockMs_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(block));
    if (!accept_ || !raw) return false;
    auto* sample = static_cast<MediaSample*>(raw);
    Picture picture;
    uint32_t size = std::min<uint32_t>(sample->size, static_cast<uint32_t>(sample->data.size()));
    picture.jpeg.assign(sample->data.begin(), sample->data.begin() + size);
    picture.width = sample->width;
    picture.height = sample->height;
    picture.format = sample->format;
    picture.sizeClass = sample->sizeClass;
    picture.source = sample->source;
    picture.commits = sample->commits;
    std::function<void(const Picture&)> observer;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        observer = observer_;
    }
    if (observer) observer(picture);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        bytes_ += size;
        if (!keepAll_ && kept_.size() >= kKeptPictures) kept_.erase(kept_.begin());
        kept_.push_back(std::move(picture));
        ++pictures_;
    }
    cv_.notify_all();
    return true;
}

void VideoSink::OnSignalLost() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++signalLost_;
    }
    cv_.notify_all();
}

std::vector<Picture> VideoSink::Kept() {
    std::lock_guard<std::mutex> lock(mutex_);
    return kept_;
}

void VideoSink::SetObserver(std::function<void(const Picture&)> observer) {
    std::lock_guard<std::mutex> lock(mutex_);
    observer_ = std::move(observer);
}

bool VideoSink::WaitForPictures(uint64_t count, uint32_t timeoutMs) {
    return WaitUntil(mutex_, cv_, timeoutMs, [&] { return pictures_.load() >= count; });
}

bool VideoSink::WaitForSignalLost(uint64_t count, uint32_t timeoutMs) {
    return WaitUntil(mutex_, cv_, timeoutMs, [&] { return signalLost_.load() >= count; });
}

void IOSink::OnStateChanged(uint32_t index, int32_t state) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        changes_.emplace_back(index, state);
    }
    cv_.notify_all();
}

void IOSink::OnFailure() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++failures_;
    }
    cv_.notify_all();
}

std::vector<std::pair<uint32_t, int32_t>> IOSink::Changes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return changes_;
}

bool IOSink::WaitForChanges(size_t count, uint32_t timeoutMs) {
    return WaitUntil(mutex_, cv_, timeoutMs, [&] { return changes_.size() >= count; });
}

bool IOSink::WaitForFailures(int count, uint32_t timeoutMs) {
    return WaitUntil(mutex_, cv_, timeoutMs, [&] { return failures_.load() >= count; });
}

}  // namespace quillon::host
