/*
 * Divides the threads between the small and large lanes, and joins both.
 */
#include "server/worker_pool.h"

namespace server {

WorkerPool::WorkerPool(unsigned threads)
    : small_(threads - largeLaneThreads(threads)), large_(largeLaneThreads(threads)) {}

void WorkerPool::join() {
    small_.join();
    large_.join();
}

}  // namespace server
