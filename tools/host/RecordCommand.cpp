// record and io subcommands.
#include <chrono>
#include <cstdio>
#include <thread>

#include "host/CameraCheck.h"
#include "host/Commands.h"
#include "host/LongRun.h"
#include "host/Recorder.h"
#include "host/Session.h"

namespace quillon::host {

namespace {
void PrintLog(DriverSession& session, std::ostream& out) {
    // Clears the progress line, prints the driver line, and lets the next progress line redraw.
    session.Log().SetPrinter([&out](const LogLine& line) { out << "\r\x1b[K[driver level " << line.level << "] " << line.text << "\n" << std::flush; });
}
}  // namespace

bool RecordSettingsFrom(const Options& options, RecordSettings* settings, std::string* error) {
    if (options.Has("size") && !ParseSize(options.Get("size"), &settings->width, &settings->height)) {
        if (error) *error = "--size must look like 640x480";
        return false;
    }
    long fps = options.GetInt("fps", 10);
    if (fps < 1 || fps > 100) {
        if (error) *error = "--fps must be between 1 and 100";
        return false;
    }
    settings->interval = static_cast<uint16_t>(1000 / fps);
    settings->quality = static_cast<uint16_t>(options.GetInt("quality", 80));
    settings->seconds = static_cast<uint32_t>(options.GetInt("seconds", 5));
    settings->outDir = options.Get("out");
    settings->keep = static_cast<uint32_t>(options.GetInt("keep", 3));
    return true;
}

int RunRecord(const Options& options, std::ostream& out) {
    if (options.positional.empty()) {
        out << "record: give the camera URL, e.g. http://admin:meinsm@127.0.0.1:8080\n";
        return 2;
    }
    CameraConfig config;
    RecordSettings settings;
    std::string error;
    if (!BuildCameraConfig(options.positional[0], options, &config, &error) || !RecordSettingsFrom(options, &settings, &error)) {
        out << "record: " << error << "\n";
        return 2;
    }
    if (!CameraReachable("record", config, CheckTimeoutMs(options), out)) return 1;
    DriverSession session(config);
    PrintLog(session, out);
    if (!session.Open(&error, options.Get("module", DriverModule::DefaultPath()))) {
        out << "record: " << error << "\n";
        return 1;
    }
    Recorder recorder(session, settings);
    if (!recorder.Start(static_cast<uint32_t>(config.channels), &error)) {
        out << "record: " << error << "\n";
        return 1;
    }
    auto begin = std::chrono::steady_clock::now();
    for (uint32_t s = 1; s <= settings.seconds; ++s) {
        std::this_thread::sleep_until(begin + std::chrono::seconds(s));
        out << "\r" << recorder.Progress(double(s)) << std::flush;
    }
    out << "\n";
    recorder.Stop();
    std::vector<ChannelTotals> totals = recorder.Totals();
    out << recorder.Summary(double(settings.seconds)) << "\n";
    session.Close();
    uint64_t pictures = 0, errors = 0;
    for (const ChannelTotals& t : totals) {
        pictures += t.pictures;
        errors += t.decodeErrors;
    }
    if (pictures == 0) {
        // The camera passed the host's own look; what the driver met instead is in its lines.
        std::string refused = RefusedRequestFromDriverLog(session.Log().Lines());
        out << "record: no picture arrived from camera " << config.address << ":" << config.port
            << (refused.empty() ? "" : ": " + refused) << "\n";
        return 1;
    }
    return errors == 0 ? 0 : 1;
}

int RunIo(const Options& options, std::ostream& out) {
    if (options.positional.empty()) {
        out << "io: give the camera URL\n";
        return 2;
    }
    CameraConfig config;
    std::string error;
    if (!BuildCameraConfig(options.positional[0], options, &config, &error)) {
        out << "io: " << error << "\n";
        return 2;
    }
    if (!CameraReachable("io", config, CheckTimeoutMs(options), out)) return 1;
    DriverSession session(config);
    PrintLog(session, out);
    if (!session.Open(&error, options.Get("module", DriverModule::DefaultPath()))) {
        out << "io: " << error << "\n";
        return 1;
    }
    IOSink ioSink;
    ICaptureIOApi* io = session.IO();
    io->SetSink(&ioSink);
    if (!io->Start()) out << "io: the output worker did not start (camera without outputs or unreachable)\n";
    out << "io: " << io->GetInputCount() << " input(s), " << io->GetOutputCount() << " output(s)\n";
    // Inputs arrive inside the video stream: watch one channel.
    RecordSettings settings;
    settings.seconds = static_cast<uint32_t>(options.GetInt("seconds", 5));
    Recorder recorder(session, settings);
    if (!recorder.Start(1, &error)) out << "io: " << error << "\n";
    if (options.Has("set")) {
        std::string set = options.Get("set");
        unsigned index = 0;
        int state = 0;
        if (std::sscanf(set.c_str(), "%u=%d", &index, &state) == 2)
            out << "io: SetOutput(" << index << ", " << state << ") -> " << (io->SetOutput(index, state) ? "queued" : "refused") << "\n";
        else
            out << "io: --set takes INDEX=STATE (state 1 low, 2 high)\n";
    }
    size_t seen = 0;
    for (uint32_t s = 0; s < settings.seconds * 10; ++s) {
        ioSink.WaitForChanges(seen + 1, 100);
        auto changes = ioSink.Changes();
        for (; seen < changes.size(); ++seen)
            out << "io: input " << changes[seen].first << " -> " << changes[seen].second << "\n";
    }
    recorder.Stop();
    io->Stop();
    out << "io: " << seen << " input change(s), " << ioSink.Failures() << " failure report(s)\n";
    session.Close();
    return 0;
}

}  // namespace quillon::host
