/*
 * Measuring helpers for the benchmarks: timing and percentiles of samples, peak memory read from
 * /proc, and the plain loopback socket runs that serve as the baseline. Each socket run opens a
 * listener on a free loopback port, serves it from one thread and acts as client on the calling
 * thread, timing only the client's side. inForkedChild runs any such measurement in a forked child
 * and gets its seconds back through a pipe, so the child's memory never counts in this process.
 */
#include "bench/bench_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "wire/shared_bytes.h"

namespace bench {

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::size_t peakResidentBytes(pid_t pid) {
    std::ifstream status(pid == 0 ? "/proc/self/status"
                                  : "/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        // The value is in kB after padding: "VmHWM:   123456 kB" gives stoull 123456 (it skips the
        // spaces and stops at " kB"), so 126418944 bytes.
        if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
    }
    return 0;
}

double percentile(std::vector<double>& samples, double p) {
    std::sort(samples.begin(), samples.end());
    // Nearest rank with rounding: 11 samples at p = 50 give 0.5 × 10 + 0.5 = 5.5, index 5, the
    // sixth; 10,000 samples at p = 99 give index 9899.
    const auto index =
        static_cast<std::size_t>(p / 100.0 * static_cast<double>(samples.size() - 1) + 0.5);
    return samples[std::min(index, samples.size() - 1)];
}

// Takes its samples by value, so the caller's vector stays unsorted.
double median(std::vector<double> samples) {
    return percentile(samples, 50);
}

namespace {

void sendAll(int fd, const char* p, std::size_t n) {
    while (n > 0) {
        // MSG_NOSIGNAL turns a peer that has closed into a failed send and an exception, instead
        // of a SIGPIPE that would end the process.
        const ssize_t k = ::send(fd, p, n, MSG_NOSIGNAL);
        if (k <= 0) throw std::runtime_error("send failed");
        p += k;
        n -= static_cast<std::size_t>(k);
    }
}

void recvAll(int fd, char* p, std::size_t n) {
    while (n > 0) {
        const ssize_t k = ::recv(fd, p, n, 0);
        // A return of 0 means the peer closed before `n` bytes came, which counts as a failure
        // too.
        if (k <= 0) throw std::runtime_error("recv failed");
        p += k;
        n -= static_cast<std::size_t>(k);
    }
}

// A listening socket on a free loopback port, whose address goes into `addr`.
int loopbackListener(sockaddr_in& addr) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    // Port 0 from the zeroed address lets the kernel choose a free port; getsockname then reads
    // back which one.
    addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener, 1);
    socklen_t len = sizeof addr;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    return listener;
}

}  // namespace

double plainSocketRoundTrip(std::size_t bytes) {
    sockaddr_in addr{};
    const int listener = loopbackListener(addr);

    // The echoing side reads everything, then sends it back, as a server answering one
    // request does. Its buffer is allocated and touched before the clock starts, like the
    // client's: the baseline is the socket alone.
    // All three buffers come from the same allocator as ours (huge pages where possible).
    auto buffer = wire::SharedBytes::allocate(bytes);
    std::memset(buffer.get(), 0, bytes);
    // The echo side answers only after reading everything, so the client's sendAll never waits on
    // an answer it has not yet read. `buffer` is captured by reference and must outlive the
    // thread, which the join below ensures.
    std::thread echo([listener, bytes, &buffer] {
        const int fd = ::accept(listener, nullptr, nullptr);
        recvAll(fd, buffer.get(), bytes);
        sendAll(fd, buffer.get(), bytes);
        ::close(fd);
    });

    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        throw std::runtime_error("connect failed");
    }
    auto out = wire::SharedBytes::allocate(bytes);
    auto in = wire::SharedBytes::allocate(bytes);
    std::memset(out.get(), 'a', bytes);
    std::memset(in.get(), 0, bytes);
    // Only the client's send and receive are timed; connecting and allocating came first.
    const auto start = Clock::now();
    sendAll(fd, out.get(), bytes);
    recvAll(fd, in.get(), bytes);
    const double seconds = secondsSince(start);
    ::close(fd);
    echo.join();
    ::close(listener);
    return seconds;
}

double plainSocketCopy(std::size_t bytes) {
    sockaddr_in addr{};
    const int listener = loopbackListener(addr);

    auto out = wire::SharedBytes::allocate(bytes);
    std::memset(out.get(), 'a', bytes);
    // `out` is captured by reference; the join below keeps it alive until the sender is done.
    std::thread sender([listener, bytes, &out] {
        const int fd = ::accept(listener, nullptr, nullptr);
        sendAll(fd, out.get(), bytes);
        ::close(fd);
    });
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        throw std::runtime_error("connect failed");
    }
    // The receiver allocates its buffer as a client receiving a table does.
    const auto start = Clock::now();
    auto in = wire::SharedBytes::allocate(bytes);
    recvAll(fd, in.get(), bytes);
    const double seconds = secondsSince(start);
    ::close(fd);
    sender.join();
    ::close(listener);
    return seconds;
}

double inForkedChild(const std::function<double()>& measure) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
    // Flushing first keeps output still buffered in stdio from being written by both processes.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::close(fds[0]);
        int code = 1;
        try {
            const double seconds = measure();
            // The child exits 0 only when all eight bytes reached the pipe; an exception leaves
            // code 1. _exit skips the atexit handlers and stdio flushing of the copied state.
            code = ::write(fds[1], &seconds, sizeof seconds) == sizeof seconds ? 0 : 1;
        } catch (...) {
        }
        ::_exit(code);
    }
    ::close(fds[1]);
    double seconds = 0;
    const bool got = ::read(fds[0], &seconds, sizeof seconds) == sizeof seconds;
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error("the measurement in a child process failed");
    }
    return seconds;
}

std::size_t countOf(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    // Searching resumes one past each match, so overlapping matches count: "aa" occurs twice in
    // "aaa".
    for (std::size_t at = text.find(needle); at != std::string::npos;
         at = text.find(needle, at + 1))
        ++n;
    return n;
}

std::string mib(double bytes) {
    char buffer[32];
    // 1572864 bytes give "1.5 MiB".
    std::snprintf(buffer, sizeof buffer, "%.1f MiB", bytes / (1024.0 * 1024.0));
    return buffer;
}

}  // namespace bench
