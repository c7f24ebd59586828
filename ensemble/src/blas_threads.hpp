// The BLAS single-threaded while a pool of members runs: each member's
// linear algebra is small next to the work of the other threads, and a
// threaded BLAS under every pool thread oversubscribes the cores (and gives
// up the bit-for-bit independence of the thread count that its own
// splitting of the work could otherwise affect).
#pragma once

#include <string>

namespace kestrel::ensemble::detail {

// While one exists, the loaded BLAS runs one thread; the last one to go
// gives back the count it found. This is the one place the runner sets BLAS
// threads: the host kit's BLAS-thread control, once it has one, belongs
// here.
// Why the loaded BLAS must not be called from several threads at once, or
// empty when it may.
std::string concurrent_blas_hazard();

class SingleThreadedBlas {
public:
    SingleThreadedBlas();
    ~SingleThreadedBlas();
    SingleThreadedBlas(const SingleThreadedBlas&) = delete;
    SingleThreadedBlas& operator=(const SingleThreadedBlas&) = delete;
};

} // namespace kestrel::ensemble::detail
