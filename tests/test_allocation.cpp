// No allocation during a call: this program interposes malloc, calloc,
// realloc, aligned allocation and operator new, so every heap allocation in
// the process (the libraries, the BLAS and LAPACK they call, the C++
// runtime) is counted. After one warm-up call per job (a BLAS may set up its
// buffers once per process), further calls must allocate nothing, on one
// BLAS thread.
//
// A threaded BLAS allocates inside its own operations (OpenBLAS's threaded
// DGEMM under LAPACK's dgetri: 3 allocations per SROSA call at n = 128, 12 at
// n = 300, with two threads as with four; two keep the test quick on a
// two-core machine). To tell those apart, each allocation is also attributed to its
// immediate caller, by the return address and dladdr: one whose caller lies
// in the BLAS, LAPACK or their runtimes (named below) is the BLAS's; any
// other (our libraries, the C++ runtime, libc, this program) counts as ours,
// so the attribution errs towards failing. A probe with a backtrace found
// every allocation of the threaded OpenBLAS made by libopenblas itself, so
// the immediate caller suffices; no stack walk is needed inside malloc.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#if KESTREL_TEST_WITH_HOST
#include "kestrel/host.hpp"
#include "kestrel/host/linked.hpp"
#endif
#include "reliability_jobs.hpp"
#include "support.hpp"

// glibc's own entry points, to which the interposed functions forward.
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void __libc_free(void*);
}

namespace {
std::atomic<long> allocations{0};
std::atomic<long> our_allocations{0}; // counted while `attributing`
std::atomic<bool> attributing{false};

// The objects of the BLAS, LAPACK and the runtimes they bring, by file name.
bool in_blas(const void* caller) {
    Dl_info info;
    if (dladdr(caller, &info) == 0 || info.dli_fname == nullptr) return false;
    const char* slash = std::strrchr(info.dli_fname, '/');
    const char* file = slash != nullptr ? slash + 1 : info.dli_fname;
    for (const char* prefix : {"libblas.", "liblapack.", "libopenblas", "libblis.", "libmkl_",
                               "libflexiblas", "libgfortran.", "libgomp.", "libquadmath."}) {
        if (std::strncmp(file, prefix, std::strlen(prefix)) == 0) return true;
    }
    return false;
}

void count_allocation(const void* caller) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (attributing.load(std::memory_order_relaxed) && !in_blas(caller)) {
        our_allocations.fetch_add(1, std::memory_order_relaxed);
    }
}
} // namespace

#define COUNT_ALLOCATION() count_allocation(__builtin_return_address(0))

extern "C" {
void* malloc(std::size_t size) {
    COUNT_ALLOCATION();
    return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
    COUNT_ALLOCATION();
    return __libc_calloc(count, size);
}
void* realloc(void* p, std::size_t size) {
    COUNT_ALLOCATION();
    return __libc_realloc(p, size);
}
int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
    COUNT_ALLOCATION();
    void* p = __libc_memalign(alignment, size);
    if (p == nullptr) return 12; // ENOMEM
    *out = p;
    return 0;
}
void* aligned_alloc(std::size_t alignment, std::size_t size) {
    COUNT_ALLOCATION();
    return __libc_memalign(alignment, size);
}
void* memalign(std::size_t alignment, std::size_t size) {
    COUNT_ALLOCATION();
    return __libc_memalign(alignment, size);
}
void free(void* p) { __libc_free(p); }
}

// operator new is counted on its own path (it does not call the
// interposed malloc here, so nothing is counted twice).
void* operator new(std::size_t size) {
    COUNT_ALLOCATION();
    if (void* p = __libc_malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    COUNT_ALLOCATION();
    if (void* p = __libc_malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { __libc_free(p); }
void operator delete[](void* p) noexcept { __libc_free(p); }
void operator delete(void* p, std::size_t) noexcept { __libc_free(p); }
void operator delete[](void* p, std::size_t) noexcept { __libc_free(p); }

namespace kestrel::test {
namespace {

// The interposition itself works: the test would pass vacuously otherwise.
TEST(AllocationCounter, SeesMallocAndNew) {
    const long before = allocations.load();
    void* volatile p = std::malloc(16);
    std::free(p);
    int* volatile q = new int(3);
    delete q;
    EXPECT_EQ(allocations.load() - before, 2);
}

// A linear stiff system of 70 equations, large enough that the inversion
// runs LAPACK's blocked path (from n = 65 on).
constexpr std::int32_t large_n = 70;
void KESTREL_CALL linear_rhs(KestrelContext, const std::int32_t* n, const double* y, double* f) {
    for (std::int32_t i = 0; i < *n; ++i) {
        f[i] = -(1.0 + 100.0 * i) * y[i] + (i + 1 < *n ? y[i + 1] : 0.0);
    }
}
void KESTREL_CALL linear_jacobian(KestrelContext, const std::int32_t* n, const double*,
                                  double* J) {
    const std::int32_t m = *n;
    for (std::int32_t k = 0; k < m * m; ++k) J[k] = 0.0;
    for (std::int32_t i = 0; i < m; ++i) {
        J[i + i * m] = -(1.0 + 100.0 * i);
        if (i + 1 < m) J[i + (i + 1) * m] = 1.0;
    }
}

struct AllocationCase {
    const char* name;
    Variant variant;
    bool large;
};

class NoAllocation : public ::testing::TestWithParam<AllocationCase> {};

TEST_P(NoAllocation, ZeroHeapAllocationsPerCallAfterWarmUp) {
    const AllocationCase& c = GetParam();
    constexpr long calls = 500;
    long during = 0;
    long failures = 0;
    if (c.large) {
        std::vector<double> y(large_n, 1.0), work(KESTREL_SROSA_WORK_LENGTH(large_n));
        const std::int32_t n = large_n;
        const double hmin = 1e-12, hmax = 1.0, eps = 1e-6, threshold = 1.0;
        double t = 0.0, h = 1e-4;
        std::int32_t status = 0;
        auto call = [&] {
            SROSA(0, linear_rhs, linear_jacobian, &n, &hmin, &hmax, &eps, &threshold, y.data(),
                  &t, &h, work.data(), &status);
            failures += status != STATUS_OK;
        };
        call(); // warm-up
        const long before = allocations.load();
        for (long k = 0; k < calls / 10; ++k) call();
        during = allocations.load() - before;
    } else {
        Job j = make_job(c.variant);
        j.call(); // warm-up
        const long before = allocations.load();
        j.run(calls);
        during = allocations.load() - before;
        failures = j.failures;
    }
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(during, 0) << "heap allocations during the calls after warm-up";
}

INSTANTIATE_TEST_SUITE_P(AllExports, NoAllocation,
                         ::testing::Values(AllocationCase{"SROSN", Variant::srosn, false},
                                           AllocationCase{"SROSA", Variant::srosa, false},
                                           AllocationCase{"SENGL", Variant::sengl, false},
                                           AllocationCase{"SROSA_n70_blocked_inverse",
                                                          Variant::srosa, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Under a threaded BLAS -------------------------------------------------

// The attribution itself: an allocation made here is ours (the threaded
// cases below show the BLAS's side).
TEST(AllocationCounter, AttributesByCaller) {
    attributing = true;
    const long before = our_allocations.load();
    void* volatile p = std::malloc(16);
    std::free(p);
    EXPECT_EQ(our_allocations.load() - before, 1);
    attributing = false;
}

// SROSA on the linear system of n equations, its arrays made beforehand.
struct LinearRun {
    explicit LinearRun(std::int32_t size)
        : n(size), y(static_cast<std::size_t>(size), 1.0), work(KESTREL_SROSA_WORK_LENGTH(size)) {}
    void run(long calls) {
        const double hmin = 1e-12, hmax = 1.0, eps = 1e-6, threshold = 1.0;
        std::int32_t status = 0;
        for (long k = 0; k < calls; ++k) {
            SROSA(0, linear_rhs, linear_jacobian, &n, &hmin, &hmax, &eps, &threshold, y.data(),
                  &t, &h, work.data(), &status);
            failures += status != STATUS_OK;
        }
    }
    std::int32_t n;
    std::vector<double> y, work;
    double t = 0.0, h = 1e-4;
    long failures = 0;
};

// The BLAS-thread setting and the dense output come from the host kit, which
// builds without the 32-bit presets' packages.
#if KESTREL_TEST_WITH_HOST
struct ThreadedCase {
    const char* name;
    Variant variant;
    std::int32_t n; // 0: the small job; otherwise SROSA on the linear system of n equations
};

class NoAllocationOfOurs : public ::testing::TestWithParam<ThreadedCase> {};

TEST_P(NoAllocationOfOurs, UnderAThreadedBlasTheLibrariesStillAllocateNothing) {
    const ThreadedCase& c = GetParam();
    const host::BlasThreads blas;
    const bool threaded = blas.set(2);
    long all = 0, ours = 0, failures = 0;
    const auto measure = [&](auto&& run) {
        const long all_before = allocations.load(), ours_before = our_allocations.load();
        attributing = true;
        run();
        attributing = false;
        all = allocations.load() - all_before;
        ours = our_allocations.load() - ours_before;
    };
    if (c.n == 0) {
        Job j = make_job(c.variant);
        j.call(); // warm-up
        measure([&] { j.run(200); });
        failures = j.failures;
    } else {
        LinearRun r(c.n);
        r.run(1); // warm-up
        measure([&] { r.run(10); });
        failures = r.failures;
    }
    if (blas.initial_threads() > 0) blas.set(blas.initial_threads());
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(ours, 0) << "allocations by the libraries' own code, with " << blas.describe();
    if (threaded && c.n >= 128) {
        // The threaded DGEMM allocates: the attribution must have seen it.
        EXPECT_GT(all, 0) << "no BLAS allocation seen with " << blas.describe();
    }
    RecordProperty("blas_allocations", std::to_string(all - ours));
}

INSTANTIATE_TEST_SUITE_P(AllExports, NoAllocationOfOurs,
                         ::testing::Values(ThreadedCase{"SROSN", Variant::srosn, 0},
                                           ThreadedCase{"SROSA", Variant::srosa, 0},
                                           ThreadedCase{"SENGL", Variant::sengl, 0},
                                           ThreadedCase{"SROSA_n128", Variant::srosa, 128},
                                           ThreadedCase{"SROSA_n300", Variant::srosa, 300}),
                         [](const auto& info) { return std::string(info.param.name); });

// The kit's dense output into a caller's span allocates nothing once the
// step's interpolant is fitted.
TEST(HostDenseOutput, IntoASpanAllocatesNothing) {
    const host::Problem p = host::Problem::autonomous(
        2, [](std::span<const double> y, std::span<double> f) { f[0] = y[1], f[1] = -y[0]; });
    host::Integrator it(host::Method::sengl, host::linked_exports(), p, {1.0, 0.0}, 0.0);
    ASSERT_TRUE(it.advance_to(1.0).ok());
    const host::Interval step = *it.step_interval();
    double out[2];
    it.dense(step.t0, out); // fits the interpolant
    const long before = allocations.load();
    for (int k = 0; k <= 100; ++k) it.dense(step.t0 + (step.t1 - step.t0) * k / 100.0, out);
    EXPECT_EQ(allocations.load() - before, 0);
}

#endif // KESTREL_TEST_WITH_HOST

} // namespace
} // namespace kestrel::test
