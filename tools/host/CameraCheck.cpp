// The host's own look at a camera: a TCP connection, then one authenticated GET.
#include "host/CameraCheck.h"

#include <cstdio>

#include "platform/ConnectCheck.h"
#include "platform/Http.h"

namespace quillon::host {

namespace vp = velmora::platform;

namespace {

constexpr const char* kAgent = "quillon-host";

// Closes the platform handles of one check, in any order.
struct Handles {
    vp::HttpHandle session = nullptr, connection = nullptr, request = nullptr;
    ~Handles() {
        for (vp::HttpHandle h : {request, connection, session})
            if (h) vp::HttpCloseHandle(h);
    }
};

std::string SchemeNames(uint32_t supported) {
    bool digest = supported & vp::kHttpAuthDigest, basic = supported & vp::kHttpAuthBasic;
    if (digest && basic) return "Digest or Basic";
    return digest ? "Digest" : basic ? "Basic" : "";
}

// One GET of the check path; false when no response came. With a user, credentials go with it in
// the given scheme.
bool Exchange(Handles& h, const CameraConfig& camera, uint32_t scheme, int* status) {
    if (h.request) vp::HttpCloseHandle(h.request);
    h.request = vp::HttpOpenRequest(h.connection, "GET", kCameraCheckPath, vp::kHttpFlagBypassProxyCache);
    if (!h.request) return false;
    if (scheme && !vp::HttpSetCredentials(h.request, vp::kHttpAuthTargetServer, scheme, camera.user, camera.password))
        return false;
    uint32_t code = 0;
    if (!vp::HttpSendRequest(h.request, nullptr, 0, 0) || !vp::HttpReceiveResponse(h.request) ||
        !vp::HttpQueryStatusCode(h.request, &code))
        return false;
    *status = static_cast<int>(code);
    return true;
}

CameraProblem FromConnect(vp::ConnectOutcome outcome) {
    switch (outcome) {
        case vp::ConnectOutcome::Connected: return CameraProblem::None;
        case vp::ConnectOutcome::NameNotFound: return CameraProblem::NameNotFound;
        case vp::ConnectOutcome::Refused: return CameraProblem::ConnectionRefused;
        case vp::ConnectOutcome::Unreachable: return CameraProblem::Unreachable;
        case vp::ConnectOutcome::TimedOut: return CameraProblem::NoAnswer;
        case vp::ConnectOutcome::Failed: return CameraProblem::Failed;
    }
    return CameraProblem::Failed;
}

// The HTTP part, on a camera that accepts connections.
void CheckHttp(const CameraConfig& camera, uint32_t timeoutMs, CameraCheck* check) {
    Handles h;
    h.session = vp::HttpOpenSession(kAgent);
    if (!h.session || !vp::HttpSetTimeouts(h.session, timeoutMs, timeoutMs, timeoutMs) ||
        !(h.connection = vp::HttpConnect(h.session, camera.address, camera.port))) {
        check->problem = CameraProblem::Failed;
        return;
    }
    if (!Exchange(h, camera, 0, &check->status)) {
        check->problem = CameraProblem::NoAnswer;
        return;
    }
    if (check->status == 401) {
        uint32_t supported = 0, first = 0, target = 0;
        vp::HttpQueryAuthSchemes(h.request, &supported, &first, &target);
        check->schemes = SchemeNames(supported);
        std::string header;
        if (check->schemes.empty() && vp::HttpQueryHeader(h.request, "WWW-Authenticate", &header))
            check->schemes = header.substr(0, header.find(' '));
        if (camera.user.empty()) {
            check->problem = CameraProblem::CredentialsMissing;
            return;
        }
        uint32_t scheme = supported & vp::kHttpAuthDigest ? vp::kHttpAuthDigest : vp::kHttpAuthBasic;
        if (!supported || !Exchange(h, camera, scheme, &check->status)) {
            check->problem = supported ? CameraProblem::NoAnswer : CameraProblem::CredentialsRefused;
            return;
        }
    }
    if (check->status / 100 == 2) return;
    check->problem = check->status == 401   ? CameraProblem::CredentialsRefused
                     : check->status == 403 ? CameraProblem::AccessForbidden
                     : check->status == 404 ? CameraProblem::NotThisKind
                                            : CameraProblem::UnexpectedStatus;
}

std::string Describe(const CameraConfig& camera, const CameraCheck& c, uint32_t timeoutMs) {
    const std::string name = "camera " + camera.address + ":" + std::to_string(camera.port);
    char seconds[32];
    std::snprintf(seconds, sizeof(seconds), "%g", timeoutMs / 1000.0);
    const std::string asks = c.schemes.empty() ? "" : "; it asks for " + c.schemes;
    switch (c.problem) {
        case CameraProblem::None: return "";
        case CameraProblem::NameNotFound: return name + ": the host name '" + camera.address + "' does not resolve";
        case CameraProblem::ConnectionRefused: return name + ": connection refused (nothing listens on that port)";
        case CameraProblem::Unreachable: return name + ": no route to the host";
        case CameraProblem::NoAnswer: return name + ": no answer within " + std::string(seconds) + " s";
        case CameraProblem::CredentialsMissing:
            return name + ": the camera wants credentials (HTTP 401" + asks + "); give them as http://user:password@host:port";
        case CameraProblem::CredentialsRefused:
            return name + ": the camera refused the credentials of user '" + camera.user + "' (HTTP 401" + asks + ")";
        case CameraProblem::AccessForbidden:
            return name + ": the camera refused access for user '" + camera.user + "' (HTTP 403)";
        case CameraProblem::NotThisKind:
            return name + ": not a camera of this kind (HTTP 404 for " + kCameraCheckPath + ")";
        case CameraProblem::UnexpectedStatus:
            return name + ": the camera answered HTTP " + std::to_string(c.status) + " for " + kCameraCheckPath;
        case CameraProblem::Failed: return name + ": the connection failed";
    }
    return name + ": the connection failed";
}

}  // namespace

CameraCheck CheckCamera(const CameraConfig& camera, uint32_t timeoutMs) {
    CameraCheck check;
    check.problem = FromConnect(vp::CheckTcpConnect(camera.address, camera.port, timeoutMs));
    if (check.problem == CameraProblem::None) CheckHttp(camera, timeoutMs, &check);
    check.text = Describe(camera, check, timeoutMs);
    return check;
}

std::string RefusedRequestFromDriverLog(const std::vector<LogLine>& lines) {
    static const std::string kRequest = " sent does not process request \"", kStatus = "\", status code = ";
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
        size_t request = line->text.find(kRequest);
        size_t status = request == std::string::npos ? request : line->text.find(kStatus, request + kRequest.size());
        if (status == std::string::npos) continue;
        std::string path = line->text.substr(request + kRequest.size(), status - request - kRequest.size());
        std::string code = line->text.substr(status + kStatus.size());
        return "the camera answered HTTP " + code + " for " + path;
    }
    return "";
}

bool CameraReachable(const std::string& command, const CameraConfig& camera, uint32_t timeoutMs, std::ostream& out) {
    CameraCheck check = CheckCamera(camera, timeoutMs);
    if (check.problem == CameraProblem::None) return true;
    out << command << ": " << check.text << "\n";
    return false;
}

}  // namespace quillon::host
