// Command-line options and the camera configuration built from them.
#include <cstdlib>

#include "host/CameraCheck.h"
#include "host/Commands.h"
#include "host/Session.h"

namespace quillon::host {

std::string Options::Get(const std::string& name, const std::string& fallback) const {
    auto it = flags.find(name);
    return it == flags.end() ? fallback : it->second;
}

long Options::GetInt(const std::string& name, long fallback) const {
    auto it = flags.find(name);
    if (it == flags.end()) return fallback;
    char* end = nullptr;
    long value = std::strtol(it->second.c_str(), &end, 10);
    return (end && *end == 0 && !it->second.empty()) ? value : fallback;
}

bool ParseOptions(const std::vector<std::string>& args, Options* options, std::string* error) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg.rfind("--", 0) != 0 || arg.size() == 2) {
            options->positional.push_back(arg);
            continue;
        }
        std::string name = arg.substr(2);
        size_t eq = name.find('=');
        if (eq != std::string::npos) {
            options->flags[name.substr(0, eq)] = name.substr(eq + 1);
        } else if (i + 1 < args.size() && args[i + 1].rfind("--", 0) != 0) {
            options->flags[name] = args[++i];
        } else {
            options->flags[name] = "1";
        }
    }
    (void)error;
    return true;
}

uint32_t CheckTimeoutMs(const Options& options) {
    long ms = options.GetInt("check-timeout-ms", kCameraCheckTimeoutMs);
    return ms > 0 && ms <= 600000 ? static_cast<uint32_t>(ms) : kCameraCheckTimeoutMs;
}

bool BuildCameraConfig(const std::string& url, const Options& options, CameraConfig* config, std::string* error) {
    if (!ParseCameraUrl(url, config, error)) return false;
    std::string stream = options.Get("stream", "mjpeg");
    if (stream == "mjpeg") {
        config->streamType = 1;
    } else if (stream == "mxpeg") {
        config->streamType = 2;
    } else {
        if (error) *error = "unknown stream type '" + stream + "' (use mjpeg or mxpeg)";
        return false;
    }
    config->channels = static_cast<int32_t>(options.GetInt("channels", 1));
    config->inputs = static_cast<int32_t>(options.GetInt("inputs", 2));
    config->outputs = static_cast<int32_t>(options.GetInt("outputs", 1));
    if (config->channels < 1 || config->channels > 64) {
        if (error) *error = "--channels must be between 1 and 64";
        return false;
    }
    config->parameters = ParameterStore(options.Get("params-file", ParameterStore::DefaultPath()))
                             .Load(config->address, config->port);
    // Explicit --param1..--param4 override what a probe stored.
    for (int i = 1; i <= 4; ++i) {
        std::string name = "param" + std::to_string(i);
        if (!options.Has(name)) continue;
        if (config->parameters.size() < static_cast<size_t>(i)) config->parameters.resize(static_cast<size_t>(i));
        config->parameters[static_cast<size_t>(i) - 1] = options.Get(name);
    }
    return true;
}

void PrintUsage(std::ostream& out) {
    out << "quillon-host: reference host of the Quillon capture driver\n"
           "usage:\n"
           "  quillon-host demo [--seconds S] [--out DIR] [--view [--listen ADDRESS:PORT] [--view-seconds S]]\n"
           "      --view: afterwards the simulator stays up with the live view page open until Ctrl-C\n"
           "  quillon-host probe URL\n"
           "  quillon-host record URL [--stream mjpeg|mxpeg] [--channels N] [--seconds S] [--out DIR]\n"
           "                      [--size WxH] [--fps N] [--quality Q] [--keep N]\n"
           "  quillon-host view URL [--stream mjpeg|mxpeg] [--channels N] [--listen 127.0.0.1:8090] [--size WxH]\n"
           "                    [--fps N] [--quality Q] [--seconds S]\n"
           "      a web page with each channel's live picture, state, rates, inputs, outputs and PTZ;\n"
           "      /channel/N.mjpg is channel N as a multipart JPEG stream for other software\n"
           "  quillon-host io URL [--inputs N] [--outputs N] [--seconds S] [--set INDEX=STATE ...]\n"
           "  quillon-host ptz URL move|stop|zoom|focus|iris|center|areazoom|unzoom|preset ... \n"
           "  quillon-host soak [--channels N] [--minutes M | --seconds S] [--faults random|none] [--seed S]\n"
           "                    [--size WxH] [--fps N] [--max-heap-growth-mib X] [--max-rss-growth-mib X]\n"
           "      N cameras of built-in simulators (MJPEG and MxPEG alternating, default 8 at 320x240, 5/s,\n"
           "      1 minute) with random faults; fails when a channel does not recover, a picture does not\n"
           "      decode, memory grows or Close leaves samples or threads behind\n"
           "  quillon-host load [--channels N] [--seconds S] [--streams mixed|mjpeg|mxpeg] [--size WxH]\n"
           "                    [--fps N] [--quality Q] [--check-every N]\n"
           "      N channels (default 32, half MJPEG, half MxPEG, 640x480 at 10/s, 60 s) against a replay\n"
           "      camera in a child process; reports delivered against requested pictures/s, CPU per\n"
           "      stream-second and peak memory\n"
           "URL: http://user:password@host:port\n"
           "common options: --module PATH (driver module), --params-file PATH, --param1..--param4 TEXT,\n"
           "  --check-timeout-ms MS (the host's own look at the camera before it opens a driver, default 5000)\n";
}

}  // namespace quillon::host
