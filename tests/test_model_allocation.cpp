// A model file's f, df/dy and df/dt allocate nothing once the problem is
// built: this program counts operator new, through which the expression
// library and the standard containers get their memory. (The process-wide
// malloc counter of test_allocation.cpp is for the solver libraries.)
#include <gtest/gtest.h>

#include <atomic>
#include <new>

#include "kestrel/models/model.hpp"
#include "models/model_support.hpp"

// glibc's own entry points, which the compiler does not pair with new.
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void __libc_free(void*);
}

namespace {
std::atomic<long> allocations{0};
}

void* operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = __libc_malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, std::align_val_t alignment) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = __libc_memalign(static_cast<std::size_t>(alignment), size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t alignment) { return operator new(size, alignment); }
void operator delete(void* p) noexcept { __libc_free(p); }
void operator delete[](void* p) noexcept { __libc_free(p); }
void operator delete(void* p, std::size_t) noexcept { __libc_free(p); }
void operator delete[](void* p, std::size_t) noexcept { __libc_free(p); }
void operator delete(void* p, std::align_val_t) noexcept { __libc_free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { __libc_free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { __libc_free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { __libc_free(p); }

namespace kestrel::test {
namespace {

TEST(ModelAllocation, CounterSeesNew) {
    const long before = allocations.load();
    auto* volatile p = new std::vector<double>(3);
    delete p;
    EXPECT_EQ(allocations.load() - before, 2); // the vector and its elements
}

// Each example model, compiled and interpreted.
struct Case {
    const char* file;
    models::Evaluator evaluator;
};

std::vector<Case> cases() {
    std::vector<Case> all;
    for (const char* file : example_models) {
        all.push_back({file, models::Evaluator::compiled});
        all.push_back({file, models::Evaluator::interpreted});
    }
    return all;
}

class NoAllocation : public ::testing::TestWithParam<Case> {};

TEST_P(NoAllocation, FunctionsOfAModelFile) {
    const models::Model m = models::load_model(example_model(GetParam().file), {}, GetParam().evaluator);
    const host::Problem p = m.problem();
    const std::size_t n = m.size();
    std::vector<double> y = m.initial, out(n), J(n * n);
    for (double& v : y) v += 0.25;
    const long before = allocations.load();
    for (int k = 0; k < 1000; ++k) {
        const double t = 0.01 * k;
        p.f(t, y, out);
        if (p.jacobian) p.jacobian(t, y, J);
        if (p.time_derivative) p.time_derivative(t, y, out);
    }
    EXPECT_EQ(allocations.load() - before, 0) << "operator new calls while evaluating";
}

INSTANTIATE_TEST_SUITE_P(Examples, NoAllocation, ::testing::ValuesIn(cases()), [](const auto& info) {
    const std::string file = info.param.file;
    return file.substr(0, file.find('.')) + "_" + models::evaluator_name(info.param.evaluator);
});

} // namespace
} // namespace kestrel::test
