#pragma once
// Helpers shared by the whole-program benchmarks: clocks, peak memory, percentiles, and a
// plain loopback socket to measure the baseline against.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace bench {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start);

// Peak resident memory (VmHWM) of a process, in bytes; `pid` 0 means this process.
std::size_t peakResidentBytes(pid_t pid = 0);

// The p-th percentile (0..100) of `samples`, which it sorts.
double percentile(std::vector<double>& samples, double p);
double median(std::vector<double> samples);

// Sends `bytes` bytes through a loopback TCP connection to a thread that sends them straight
// back, and returns the seconds the whole round took (2 × bytes through the socket).
double plainSocketRoundTrip(std::size_t bytes);

// Sends `bytes` bytes one way through a loopback TCP connection into a buffer of the
// receiver's, and returns the seconds it took.
double plainSocketCopy(std::size_t bytes);

// Runs `measure` in a forked child and returns what it measured: its memory, peak and any
// buffers it leaves kept for reuse stay out of this process's. Throws when the child fails.
double inForkedChild(const std::function<double()>& measure);

// How often `needle` occurs in `text`.
std::size_t countOf(const std::string& text, const std::string& needle);

std::string mib(double bytes);

}  // namespace bench
