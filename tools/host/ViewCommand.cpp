// view: a camera's live pictures, inputs, outputs and PTZ in a browser, served by the host itself.
#include <cstdio>
#include <cstdlib>

#include "host/CameraCheck.h"
#include "host/CapabilityResult.h"
#include "host/Commands.h"
#include "host/LiveView.h"
#include "host/Recorder.h"
#include "host/Session.h"
#include "platform/Signals.h"

namespace quillon::host {

namespace {

constexpr uint16_t kDefaultViewPort = 8090;
constexpr uint32_t kTickMs = 1000;

bool ParseListen(const std::string& text, std::string* address, uint16_t* port) {
    size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) return false;
    char* end = nullptr;
    long value = std::strtol(text.c_str() + colon + 1, &end, 10);
    if (colon + 1 == text.size() || *end || value < 0 || value > 65535) return false;
    *address = text.substr(0, colon);
    *port = static_cast<uint16_t>(value);
    return true;
}

// As a host does before its first Open of a camera: the probe's four parameters, so that PTZ can
// open. Kept in the parameter store for later commands.
void ProbeWhenUnknown(const Options& options, CameraConfig* config, std::ostream& out) {
    if (config->parameters.size() >= 3) return;
    DriverModule module;
    CapabilityResult result;
    std::string error;
    if (!module.Load(options.Get("module", DriverModule::DefaultPath()), &error) ||
        !ProbeCamera(module, *config, 0, &result, &error)) {
        out << "view: probe failed (" << error << "); PTZ stays off\n";
        return;
    }
    config->parameters = result.ParameterValues();
    ParameterStore(options.Get("params-file", ParameterStore::DefaultPath()))
        .Save(config->address, config->port, config->parameters);
}

}  // namespace

int ServeLiveView(const CameraConfig& config, const Options& options, const std::string& modulePath, long seconds,
                  std::ostream& out) {
    std::string address = "127.0.0.1", error;
    uint16_t port = kDefaultViewPort;
    if (options.Has("listen") && !ParseListen(options.Get("listen"), &address, &port)) {
        out << "view: --listen takes ADDRESS:PORT, e.g. 127.0.0.1:8090\n";
        return 2;
    }
    RecordSettings settings;
    if (!RecordSettingsFrom(options, &settings, &error)) {
        out << "view: " << error << "\n";
        return 2;
    }
    if (!velmora::platform::InstallTerminationHandler()) {
        out << "view: cannot install the termination handler\n";
        return 1;
    }
    DriverSession session(config);
    session.Log().SetPrinter([&out](const LogLine& line) {
        out << "\r\x1b[K[driver level " << line.level << "] " << line.text << "\n" << std::flush;
    });
    if (!session.Open(&error, modulePath)) {
        out << "view: " << error << "\n";
        return 1;
    }
    const std::string camera = config.address + ":" + std::to_string(config.port);
    LiveView view(session, static_cast<uint32_t>(config.channels), settings, camera,
                  config.streamType == 2 ? "MxPEG" : "Motion-JPEG");
    if (!view.Start(address, port, &error)) {
        out << "view: " << error << "\n";
        return 1;
    }
    out << "view: camera " << camera << " at " << view.Url() << " (live stream of channel 0: " << view.Url()
        << "channel/0.mjpg); Ctrl-C ends\n"
        << std::flush;
    for (long tick = 1; seconds <= 0 || tick <= seconds; ++tick) {
        if (velmora::platform::WaitForTerminationOrInput(kTickMs, false) == velmora::platform::ConsoleEvent::Terminate)
            break;
        view.Tick();
        out << "\r\x1b[K[view]" << view.Progress() << std::flush;
    }
    out << "\n";
    view.Stop();
    session.Close();
    return 0;
}

int RunView(const Options& options, std::ostream& out) {
    if (options.positional.empty()) {
        out << "view: give the camera URL, e.g. http://admin:meinsm@127.0.0.1:8080\n";
        return 2;
    }
    CameraConfig config;
    std::string error;
    if (!BuildCameraConfig(options.positional[0], options, &config, &error)) {
        out << "view: " << error << "\n";
        return 2;
    }
    if (!CameraReachable("view", config, CheckTimeoutMs(options), out)) return 1;
    ProbeWhenUnknown(options, &config, out);
    // --seconds bounds the run (tests, scripts); without it the view runs until interrupted.
    return ServeLiveView(config, options, options.Get("module", DriverModule::DefaultPath()), options.GetInt("seconds", 0),
                         out);
}

}  // namespace quillon::host
