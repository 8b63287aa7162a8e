#pragma once
// The threads that decode requests and run them, apart from the threads that serve the
// sockets: a method that takes seconds, or a picture of hundreds of MiB being decoded and
// stored, holds one worker and never the reading and writing of other connections.
//
// Two lanes of a fixed number of threads each: large requests (kLargeRequest bytes and more)
// run on a quarter of the workers, at least one, and all others on the rest, so that clients
// sending large pictures at once cannot take every worker from those sending small requests.
// A connection has at most one request at work, so the queues are bounded by the connections.
//
// Thread safety: run() may be called from any thread; join() once, from the thread that owns
// the pool, when nothing will be run any more.

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>
#include <cstddef>
#include <utility>

namespace server {

class WorkerPool {
  public:
    static constexpr std::size_t kLargeRequest = 1u << 20;

    // `threads` of at least 2: both lanes get one.
    explicit WorkerPool(unsigned threads);
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Runs `work` on a worker of the lane for a request of `requestBytes`; the awaiting
    // coroutine resumes on its own executor afterwards, with whatever `work` threw.
    template <typename Work>
    asio::awaitable<void> run(std::size_t requestBytes, Work work) {
        asio::thread_pool& lane = requestBytes >= kLargeRequest ? large_ : small_;
        co_await asio::co_spawn(
            lane.get_executor(),
            [work = std::move(work)]() mutable -> asio::awaitable<void> {
                work();
                co_return;
            },
            asio::use_awaitable);
    }

    // Waits for the work in hand to end and the threads with it.
    void join();

    static unsigned largeLaneThreads(unsigned threads) { return threads / 4 > 1 ? threads / 4 : 1; }

  private:
    asio::thread_pool small_;
    asio::thread_pool large_;
};

}  // namespace server
