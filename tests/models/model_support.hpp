// Shared by the model tests: where the example models and the test plug-ins
// are, and an integration to an end time over the linked libraries.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrel/host/integrator.hpp"
#include "kestrel/host/linked.hpp"
#include "kestrel/models/model.hpp"

namespace kestrel::test {

inline std::string example_model(const std::string& file) {
    return std::string(KESTREL_EXAMPLE_MODELS) + "/" + file;
}

// The model files of examples/models, and a test name for each.
inline constexpr const char* example_models[] = {"pollution.toml", "predator_prey.toml",
                                                 "forced_oscillator.toml"};
inline std::string example_name(const ::testing::TestParamInfo<const char*>& info) {
    const std::string file = info.param;
    return file.substr(0, file.find('.'));
}

inline std::string plugin(const std::string& name) {
    return std::string(KESTREL_PLUGIN_DIR) + "/lib" + name + ".so";
}

struct Solution {
    host::Result result;
    std::vector<double> y;
    host::Statistics statistics;
};

inline Solution solve(host::Method method, const host::Problem& problem, std::vector<double> y0,
                      double t0, double t_end, host::Tolerances tolerances) {
    host::Options options;
    options.tolerances = std::move(tolerances);
    host::Integrator it(method, host::linked_exports(), problem, std::move(y0), t0, options);
    Solution s;
    s.result = it.advance_to(t_end);
    s.y.assign(it.y().begin(), it.y().end());
    s.statistics = it.statistics();
    return s;
}

} // namespace kestrel::test
