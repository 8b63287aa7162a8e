// What heavy, many and hostile clients cost a light one, and what they make the server hold.
//
//   large inserts: two clients each store a 256 MiB picture (GetPicture) while a third echoes a
//                  short text every 5 ms; its echo latency (median, 99th percentile, worst),
//                  an echo held up counting for those it held up, against the same echo with
//                  the server otherwise idle. Target: p99 < 50 ms.
//   idle clients:  1,000 connections open and silent, half of them connected; the echo's
//                  latency against the same echo without them. Target: p99 < 50 ms.
//   claimed frames: 2,000 connections each send a header claiming 1 GiB and one byte of it;
//                  the server's resident memory above its size before them. Reported.
//
//   isolation_bench [EARLIER_SERVER]
//
// Given the path of a tovimar-server built from an earlier commit, every figure is measured on
// it too, in rounds that take turns with ours, so that a busy spell of the machine falls on
// both alike.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "support/huge_page_heap.h"
#include "support/server_process.h"
#include "wire/protocol.h"
#include "wire/server_class.h"

namespace {

using namespace std::chrono_literals;

constexpr std::size_t kPictureBytes = 256u << 20;
constexpr int kInsertRounds = 3;
constexpr int kIdleConnections = 1000;
constexpr int kIdleRounds = 3;
constexpr int kEchoesPerIdleRound = 1000;
constexpr int kClaimingConnections = 2000;

// A blocking client of the protocol, frame by frame.
class Client {
  public:
    explicit Client(std::uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ < 0 ||
            ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            throw std::runtime_error("cannot connect to port " + std::to_string(port));
        }
        const int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    ~Client() {
        if (fd_ >= 0) ::close(fd_);
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    void sendBytes(const std::string& bytes) { sendAll(bytes.data(), bytes.size()); }

    template <typename Decode>
    auto call(const wire::Request& request, Decode decode) {
        wire::OutgoingFrame frame = wire::encode(request);
        for (const iovec& s : frame.finish()) {
            sendAll(static_cast<const char*>(s.iov_base), s.iov_len);
        }
        unsigned char header[wire::kFrameHeaderSize];
        receiveAll(reinterpret_cast<char*>(header), sizeof header);
        std::string body(wire::parseFrameHeader(header), '\0');
        receiveAll(body.data(), body.size());
        auto reply = decode(wire::SharedBytes::adopt(std::move(body)));
        if (const auto* e = std::get_if<wire::ErrorReply>(&reply)) {
            throw std::runtime_error("error reply: " + e->message);
        }
        return std::get<0>(std::move(reply));
    }

    void connect() { call(wire::ConnectRequest{}, &wire::decodeConnectReply); }
    std::uint32_t prepare(const char* text) {
        return call(wire::PrepareRequest{0, wire::kServerMethodCommandType, text},
                    &wire::decodePrepareReply)
            .serverHandle;
    }
    wire::ExecuteReply execute(std::uint32_t handle, std::vector<wire::Value> values) {
        return call(wire::ExecuteRequest{handle, std::move(values)}, &wire::decodeExecuteReply);
    }

  private:
    void sendAll(const char* p, std::size_t n) {
        while (n > 0) {
            const ssize_t k = ::send(fd_, p, n, MSG_NOSIGNAL);
            if (k <= 0) throw std::runtime_error("send failed");
            p += k;
            n -= static_cast<std::size_t>(k);
        }
    }
    void receiveAll(char* p, std::size_t n) {
        while (n > 0) {
            const ssize_t k = ::recv(fd_, p, n, 0);
            if (k <= 0) throw std::runtime_error("the server closed the connection");
            p += k;
            n -= static_cast<std::size_t>(k);
        }
    }

    int fd_ = -1;
};

// Echoes a short text every few milliseconds. An echo held up for longer than that stands for
// the echoes that would have been sent meanwhile: it counts once for each, less the time it
// would have waited, so that one long stall weighs as much as the time it lasted.
class Echoer {
  public:
    static constexpr double kIntervalMs = 5;

    explicit Echoer(std::uint16_t port) : client_(port) {
        client_.connect();
        handle_ = client_.prepare("TServerMethods1.EchoString");
    }
    // Milliseconds of one echo, and those it stands for.
    std::vector<double> once() {
        std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(kIntervalMs));
        const auto start = bench::Clock::now();
        const wire::ExecuteReply reply =
            client_.execute(handle_, {wire::Value::textUtf8("Tovimar"), wire::Value()});
        const double ms = bench::secondsSince(start) * 1e3;
        if (reply.values.at(1).asTextUtf8() != "Tovimar") throw std::runtime_error("bad echo");
        std::vector<double> samples{ms};
        for (double missed = ms - kIntervalMs; missed >= kIntervalMs; missed -= kIntervalMs) {
            samples.push_back(missed);
        }
        return samples;
    }

  private:
    Client client_;
    std::uint32_t handle_ = 0;
};

struct Latency {
    std::vector<double> samples;
    void add(const std::vector<double>& more) {
        samples.insert(samples.end(), more.begin(), more.end());
    }
    void print(const char* label) {
        if (samples.empty()) {
            std::printf("  %-34s no samples\n", label);
            return;
        }
        const double p50 = bench::percentile(samples, 50);
        const double p99 = bench::percentile(samples, 99);
        const double worst = bench::percentile(samples, 100);
        std::printf("  %-34s median %8.2f ms   p99 %8.2f ms   worst %8.2f ms   (%zu echoes)\n",
                    label, p50, p99, worst, samples.size());
    }
    double p99() { return samples.empty() ? 1e9 : bench::percentile(samples, 99); }
};

tovimar::test::ServerConfig configFor(const std::string& binary) {
    tovimar::test::ServerConfig config;
    config.args = {"--log-level", "warning"};
    config.binary = binary;
    return config;
}

// Echoes while two clients each store a picture of kPictureBytes.
std::vector<double> echoesDuringInserts(std::uint16_t port, const wire::Value& picture) {
    Echoer echoer(port);
    std::atomic<int> inserting{2};
    std::vector<std::thread> inserters;
    std::atomic<bool> failed{false};
    for (int i = 0; i < 2; ++i) {
        inserters.emplace_back([&] {
            try {
                Client client(port);
                client.connect();
                const std::uint32_t upload = client.prepare("TServerMethods1.GetPicture");
                client.execute(upload, {picture});
            } catch (const std::exception& e) {
                std::fprintf(stderr, "insert failed: %s\n", e.what());
                failed = true;
            }
            --inserting;
        });
    }
    std::vector<double> samples;
    while (inserting > 0) {
        const std::vector<double> more = echoer.once();
        samples.insert(samples.end(), more.begin(), more.end());
    }
    for (std::thread& t : inserters) t.join();
    if (failed) throw std::runtime_error("an insert failed");
    return samples;
}

std::vector<double> echoes(std::uint16_t port, int count) {
    Echoer echoer(port);
    std::vector<double> samples;
    for (int i = 0; i < count; ++i) {
        const std::vector<double> more = echoer.once();
        samples.insert(samples.end(), more.begin(), more.end());
    }
    return samples;
}

std::vector<double> echoesBesideIdleClients(std::uint16_t port) {
    std::vector<std::unique_ptr<Client>> idle;
    for (int i = 0; i < kIdleConnections; ++i) {
        idle.push_back(std::make_unique<Client>(port));
        if (i % 2 == 0) idle.back()->connect();
    }
    return echoes(port, kEchoesPerIdleRound);
}

std::size_t residentBytes(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
    }
    return 0;
}

// The server's resident memory above its size before, once every claiming connection has sent
// its header and its byte.
double claimedFrameMemory(const std::string& binary) {
    tovimar::test::ServerProcess server(configFor(binary));
    Echoer warm(server.port());
    warm.once();
    std::this_thread::sleep_for(200ms);
    const std::size_t before = residentBytes(server.pid());
    std::string claim = {'\x40', '\x00', '\x00', '\x00', 'x'};  // 1 GiB, and one byte of it
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < kClaimingConnections; ++i) {
        clients.push_back(std::make_unique<Client>(server.port()));
        clients.back()->connect();
        clients.back()->sendBytes(claim);
    }
    // The last byte sent is in the server once an echo behind it has been answered.
    warm.once();
    std::this_thread::sleep_for(500ms);
    warm.once();
    return static_cast<double>(residentBytes(server.pid())) - static_cast<double>(before);
}

void allowDescriptors(rlim_t wanted) {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_cur >= wanted) return;
    limit.rlim_cur = std::min(wanted, limit.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace

int main(int argc, char** argv) {
    support::UseHugePageHeap(argv);
    const std::string ours = tovimar::test::serverBinary();
    const std::string earlier = argc > 1 ? argv[1] : "";
    // The clients' descriptors and, inherited, the servers'.
    allowDescriptors(3 * kClaimingConnections);

    std::vector<std::string> servers{ours};
    if (!earlier.empty()) servers.push_back(earlier);
    const char* names[] = {"ours", "earlier"};

    auto units = wire::SharedBytes::allocate(kPictureBytes);
    for (std::size_t i = 0; i < kPictureBytes; ++i) units[i] = static_cast<char>(i * 2654435761u);
    const char* data = units.get();
    const wire::Value picture =
        wire::Value::bytes(wire::SharedBytes(std::move(units), data, kPictureBytes));

    std::vector<Latency> loaded(servers.size()), idle(servers.size()), alone(servers.size());
    {
        std::vector<std::unique_ptr<tovimar::test::ServerProcess>> running;
        for (const std::string& binary : servers) {
            running.push_back(std::make_unique<tovimar::test::ServerProcess>(configFor(binary)));
        }
        for (int round = 0; round < kInsertRounds; ++round) {
            for (std::size_t s = 0; s < servers.size(); ++s) {
                alone[s].add(echoes(running[s]->port(), kEchoesPerIdleRound));
                loaded[s].add(echoesDuringInserts(running[s]->port(), picture));
            }
        }
        for (int round = 0; round < kIdleRounds; ++round) {
            for (std::size_t s = 0; s < servers.size(); ++s) {
                idle[s].add(echoesBesideIdleClients(running[s]->port()));
                alone[s].add(echoes(running[s]->port(), kEchoesPerIdleRound));
            }
        }
    }
    std::vector<double> claimed(servers.size());
    for (std::size_t s = 0; s < servers.size(); ++s) claimed[s] = claimedFrameMemory(servers[s]);

    std::printf("Echo of a short text while two clients each store a %s picture (%d rounds)\n",
                bench::mib(static_cast<double>(kPictureBytes)).c_str(), kInsertRounds);
    for (std::size_t s = 0; s < servers.size(); ++s) {
        loaded[s].print((std::string(names[s]) + ", during the inserts").c_str());
    }
    std::printf("Echo with %d idle connections open, half of them connected (%d rounds)\n",
                kIdleConnections, kIdleRounds);
    for (std::size_t s = 0; s < servers.size(); ++s) {
        idle[s].print((std::string(names[s]) + ", beside the idle ones").c_str());
    }
    std::printf("Echo with the server otherwise idle (the baseline, in the same rounds)\n");
    for (std::size_t s = 0; s < servers.size(); ++s) {
        alone[s].print((std::string(names[s]) + ", alone").c_str());
    }
    std::printf(
        "Server memory held by %d connections that each claim a 1 GiB frame and send "
        "one byte of it\n",
        kClaimingConnections);
    for (std::size_t s = 0; s < servers.size(); ++s) {
        std::printf("  %-34s %s\n", names[s], bench::mib(claimed[s]).c_str());
    }
    const bool met = loaded[0].p99() < 50 && idle[0].p99() < 50;
    std::printf("%s\n", met ? "targets met" : "TARGETS MISSED");
    return met ? 0 : 2;
}
