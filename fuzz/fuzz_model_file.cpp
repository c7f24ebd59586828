// libFuzzer target for the model-file reader: any input either loads, with
// functions that evaluate at the initial state, or is refused with a
// one-line ModelError; nothing else may happen. A model that loads is
// evaluated both compiled to native code and interpreted. fuzz/build.sh
// builds it with models/, host/ and problems/ instrumented (so that the
// fuzzer sees their coverage); the seeds are examples/models/, the
// dictionary fuzz/model_file.dict.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "kestrel/models/model.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    using kestrel::models::Evaluator;
    for (const Evaluator evaluator : {Evaluator::compiled, Evaluator::interpreted}) {
        try {
            const kestrel::models::Model m = kestrel::models::parse_model_text(text, "fuzz.toml", evaluator);
            const kestrel::host::Problem p = m.problem();
            std::vector<double> out(m.size()), J(m.size() * m.size());
            p.f(m.t0, m.initial, out);
            if (p.jacobian) p.jacobian(m.t0, m.initial, J);
            if (p.time_derivative) p.time_derivative(m.t0, m.initial, out);
        } catch (const kestrel::models::ModelError& e) {
            if (std::string_view(e.what()).find('\n') != std::string_view::npos) std::abort();
            return 0; // refused alike by both
        }
    }
    return 0;
}
