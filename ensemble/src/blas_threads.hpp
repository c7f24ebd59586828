// The BLAS while a pool of members runs: single-threaded, since each
// member's linear algebra is small next to the work of the other threads and
// a threaded BLAS under every pool thread would oversubscribe the cores; and
// whether it may be called from several threads at once at all.
#pragma once

#include <string>

#include "kestrel/host/library.hpp"

namespace kestrel::ensemble::detail {

// Why the BLAS that `exports` call must not be called from several threads
// at once, or empty when it may.
std::string concurrent_blas_hazard(const host::Exports& exports);

// While one exists, the BLAS that `exports` call runs one thread (through
// the kit's host::BlasThreads); the last one to go gives back the count it
// found.
class SingleThreadedBlas {
public:
    explicit SingleThreadedBlas(const host::Exports& exports);
    ~SingleThreadedBlas();
    SingleThreadedBlas(const SingleThreadedBlas&) = delete;
    SingleThreadedBlas& operator=(const SingleThreadedBlas&) = delete;
};

} // namespace kestrel::ensemble::detail
