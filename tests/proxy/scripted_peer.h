#pragma once
// A peer that speaks the protocol as a server of another version might: it declares the
// methods of TServerMethods1 with parameter lists a test chooses, answers every call, and
// records what it was sent. For the failures that our own server never causes: a method with
// fewer or more parameters than the proxy knows, a close notice that fails.
//
// It serves one connection on a free loopback port, on a thread of its own; every wait is
// bounded, so a client that misbehaves fails the test instead of hanging it.

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "wire/param_types.h"

namespace tovimar::test {

class ScriptedPeer {
  public:
    // Parameter lists by command text ("TServerMethods1.EchoString"), none for a method the
    // peer does not have; methods not given are declared as the catalog declares them.
    using Declarations = std::map<std::string, std::optional<std::vector<wire::ParamDescriptor>>>;

    explicit ScriptedPeer(Declarations declarations = {}, bool failCloseNotices = false);
    ~ScriptedPeer();
    ScriptedPeer(const ScriptedPeer&) = delete;
    ScriptedPeer& operator=(const ScriptedPeer&) = delete;

    std::uint16_t port() const { return port_; }
    // One entry per request: "connect", "prepare TEXT", "execute TEXT", "close TEXT",
    // "disconnect".
    std::vector<std::string> received() const;

  private:
    void serve();
    void record(std::string event);

    Declarations methods_;
    bool failCloseNotices_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::vector<std::string> received_;
    std::thread thread_;
};

}  // namespace tovimar::test
