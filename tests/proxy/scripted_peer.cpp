/*
 * Acts as a protocol server on a free loopback port for tests. The constructor merges the test's
 * declarations with the catalog, starts listening and hands one thread to serve. serve accepts a
 * single connection, reads each frame as a header and then a body, decodes it and replies by
 * request kind, appending a text line for every request to a list that received() copies under the
 * mutex. The destructor raises stopping_, joins the thread and closes the listener.
 */
#include "tests/proxy/scripted_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <chrono>
#include <stdexcept>

#include "wire/protocol.h"
#include "wire/server_class.h"

namespace tovimar::test {

namespace {

using namespace std::chrono_literals;

constexpr auto kPatience = 20s;

// Waits for `fd` to be readable; false when the peer is stopping or the time is up.
bool readable(int fd, const std::atomic<bool>& stopping) {
    // Each call gets its own deadline, and polls of 50 ms let a raised stopping_ end the wait
    // within about one poll.
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!stopping && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) > 0) return true;
    }
    return false;
}

// recv may return fewer bytes than asked, so it loops. A zero return means the peer closed, and
// any false here ends serve's loop.
bool readExactly(int fd, char* out, std::size_t size, const std::atomic<bool>& stopping) {
    std::size_t done = 0;
    while (done < size) {
        if (!readable(fd, stopping)) return false;
        const ssize_t n = recv(fd, out + done, size - done, 0);
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE. A failed send just stops, and
// the next read ends the session.
void sendFrame(int fd, wire::OutgoingFrame frame) {
    for (const iovec& segment : frame.finish()) {
        const char* p = static_cast<const char*>(segment.iov_base);
        std::size_t left = segment.iov_len;
        while (left > 0) {
            const ssize_t n = send(fd, p, left, MSG_NOSIGNAL);
            if (n <= 0) return;
            p += n;
            left -= static_cast<std::size_t>(n);
        }
    }
}

// Each parameter's position is its index in the method's list, so the first parameter gets 0.
std::vector<wire::ParamDescriptor> catalogParams(const wire::MethodSpec& method) {
    std::vector<wire::ParamDescriptor> params;
    for (const wire::ParamSpec& spec : method.params) {
        wire::ParamDescriptor p;
        p.name = spec.name;
        p.dataType = spec.type;
        p.direction = spec.direction;
        p.position = static_cast<std::int32_t>(params.size());
        params.push_back(p);
    }
    return params;
}

}  // namespace

ScriptedPeer::ScriptedPeer(Declarations declarations, bool failCloseNotices)
    : methods_(std::move(declarations)), failCloseNotices_(failCloseNotices) {
    for (const wire::MethodSpec& method : wire::TServerMethods1::kMethods) {
        // try_emplace keeps what the test declared, including an empty entry that means the peer
        // lacks the method.
        methods_.try_emplace(wire::TServerMethods1::commandText(method), catalogParams(method));
    }
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The zeroed address leaves port 0, so bind takes a free port, and getsockname reads it back
    // for port_.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // On any failure the socket, if one was opened, is closed before the constructor throws.
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(listener_, 1) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (listener_ >= 0) close(listener_);
        throw std::runtime_error("the scripted peer cannot listen");
    }
    port_ = ntohs(address.sin_port);
    // The thread starts last, so serve sees the listener and the declarations complete.
    thread_ = std::thread([this] { serve(); });
}

ScriptedPeer::~ScriptedPeer() {
    // Set before join so that serve's waits give up. Then join, and only then close the listener
    // serve polls.
    stopping_ = true;
    thread_.join();
    close(listener_);
}

std::vector<std::string> ScriptedPeer::received() const {
    // serve appends from its own thread, so the copy is made under the same mutex.
    const std::lock_guard lock(mutex_);
    return received_;
}

void ScriptedPeer::record(std::string event) {
    const std::lock_guard lock(mutex_);
    received_.push_back(std::move(event));
}

void ScriptedPeer::serve() {
    // If no client connects within kPatience or before stopping, serve ends without accepting.
    if (!readable(listener_, stopping_)) return;
    const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    std::map<std::uint32_t, std::string> prepared;  // server handle -> command text
    // Handles start at 1 and rise with each successful prepare; none is reused in a session.
    std::uint32_t lastHandle = 0;
    for (;;) {
        unsigned char header[wire::kFrameHeaderSize];
        if (!readExactly(fd, reinterpret_cast<char*>(header), sizeof header, stopping_)) break;
        const std::uint32_t length = wire::parseFrameHeader(header);
        auto body = wire::SharedBytes::allocate(length);
        if (!readExactly(fd, body.get(), length, stopping_)) break;
        const char* data = body.get();
        wire::Request request;
        try {
            request = wire::decodeRequest(wire::SharedBytes(std::move(body), data, length));
        } catch (const wire::DecodeError& error) {
            record(std::string("garbage: ") + error.what());
            break;
        }

        if (std::holds_alternative<wire::ConnectRequest>(request)) {
            record("connect");
            sendFrame(fd, wire::encode(wire::ConnectReply{1, "Scripted peer"}));
        } else if (const auto* p = std::get_if<wire::PrepareRequest>(&request)) {
            record("prepare " + p->text);
            const auto method = methods_.find(p->text);
            // An unknown method, or one declared empty, gets an error reply and no handle.
            if (method == methods_.end() || !method->second) {
                sendFrame(fd, wire::encode(wire::ErrorReply{2, "no " + p->text + " here"}));
                continue;
            }
            prepared[++lastHandle] = p->text;
            sendFrame(fd, wire::encode(wire::PrepareReply{lastHandle, *method->second}));
        } else if (auto* e = std::get_if<wire::ExecuteRequest>(&request)) {
            const std::string text = prepared[e->serverHandle];
            record("execute " + text);
            // What goes in comes back: in-out values as they came, the rest as null.
            const auto& params = *methods_[text];
            // Bounded by both sizes. With one declared In parameter and two values sent, the first
            // value comes back null and the second comes back as sent.
            for (std::size_t i = 0; i < e->values.size() && i < params.size(); ++i) {
                if (params[i].direction != wire::ParamDirection::InOut) e->values[i] = {};
            }
            const wire::ExecuteReply reply{std::move(e->values)};
            sendFrame(fd, wire::encode(reply));
        } else if (const auto* c = std::get_if<wire::CloseCommandRequest>(&request)) {
            record("close " + prepared[c->serverHandle]);
            // With failCloseNotices_, every close is answered with an error instead of an ack,
            // though the close is still recorded.
            if (failCloseNotices_) {
                sendFrame(fd, wire::encode(wire::ErrorReply{1, "close refused"}));
            } else {
                sendFrame(fd, wire::encode(wire::AckReply{}));
            }
        } else {
            // Any other request is taken as the end of the session.
            record("disconnect");
            break;
        }
    }
    close(fd);
}

}  // namespace tovimar::test
