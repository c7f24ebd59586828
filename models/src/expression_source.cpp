// A model file's functions: each std::function target evaluates on its own,
// either through native code shared by all copies (it keeps no state) or
// through an interpreter of its own compiled from the shared checked model.
#include <algorithm>
#include <vector>

#include "c_source.hpp"
#include "sources.hpp"

namespace kestrel::models::detail {

namespace {

class InterpretedFunction {
public:
    InterpretedFunction(std::shared_ptr<const CompiledModel> model, const Program* program,
                        std::vector<double> parameters)
        : model_(std::move(model)), program_(program), parameters_(std::move(parameters)),
          evaluator_(compile_evaluator()) {}
    // A copy compiles again rather than share the slots, so that copies of a
    // problem can run on different threads.
    InterpretedFunction(const InterpretedFunction& other)
        : model_(other.model_), program_(other.program_), parameters_(other.parameters_),
          evaluator_(compile_evaluator()) {}
    InterpretedFunction(InterpretedFunction&&) noexcept = default;
    InterpretedFunction& operator=(const InterpretedFunction&) = delete;
    InterpretedFunction& operator=(InterpretedFunction&&) noexcept = default;

    void operator()(double t, std::span<const double> y, std::span<double> out) const {
        evaluator_->evaluate(t, y.data(), out.data());
    }

private:
    std::unique_ptr<ProgramEvaluator> compile_evaluator() const {
        return std::make_unique<ProgramEvaluator>(*model_, *program_, parameters_);
    }

    std::shared_ptr<const CompiledModel> model_;
    const Program* program_; // inside *model_
    std::vector<double> parameters_;
    std::unique_ptr<ProgramEvaluator> evaluator_;
};

// The generated function writes the entries that have a result; a program
// with zero_fill sets the others to zero first. A program with very many
// auxiliaries keeps them in a scratch array of each copy (so, as for the
// interpreter, one copy is for one thread at a time).
class NativeFunction {
public:
    NativeFunction(std::shared_ptr<const NativeCode> code, std::size_t k, const CompiledModel& model,
                   const Program& program, std::vector<double> parameters)
        : code_(std::move(code)), function_(code_->function(k)), parameters_(std::move(parameters)),
          scratch_(uses_scratch(program) ? model.auxiliaries.size() : 0, 0.0),
          zeros_(program.zero_fill ? program.output_size : 0) {}

    void operator()(double t, std::span<const double> y, std::span<double> out) const {
        std::fill_n(out.begin(), zeros_, 0.0);
        function_(t, y.data(), parameters_.data(), out.data(), scratch_.data());
    }

private:
    std::shared_ptr<const NativeCode> code_; // keeps function_ mapped
    NativeCode::Function function_;
    std::vector<double> parameters_;
    mutable std::vector<double> scratch_;
    std::size_t zeros_;
};

} // namespace

std::shared_ptr<const NativeCode> compile_native(const CompiledModel& model) {
    std::vector<const char*> symbols = {rhs_symbol};
    if (model.jacobian) symbols.push_back(jacobian_symbol);
    if (model.time_derivative) symbols.push_back(time_derivative_symbol);
    return std::make_shared<const NativeCode>(c_source(model), symbols);
}

host::Problem ExpressionSource::problem(std::span<const double> parameters) const {
    const std::vector<double> values(parameters.begin(), parameters.end());
    host::Problem p;
    p.n = model_->variables.size();
    // No expression of f or df/dy names t: SROSA may take the problem.
    p.time_independent = model_->autonomous;
    if (native_) {
        std::size_t k = 0;
        p.f = NativeFunction(native_, k++, *model_, model_->rhs, values);
        if (model_->jacobian) p.jacobian = NativeFunction(native_, k++, *model_, *model_->jacobian, values);
        if (model_->time_derivative) {
            p.time_derivative = NativeFunction(native_, k++, *model_, *model_->time_derivative, values);
        }
    } else {
        p.f = InterpretedFunction(model_, &model_->rhs, values);
        if (model_->jacobian) p.jacobian = InterpretedFunction(model_, &*model_->jacobian, values);
        if (model_->time_derivative) {
            p.time_derivative = InterpretedFunction(model_, &*model_->time_derivative, values);
        }
    }
    if (!model_->time_derivative && model_->autonomous) {
        p.time_derivative = [](double, std::span<const double>, std::span<double> ft) {
            std::fill(ft.begin(), ft.end(), 0.0);
        };
    }
    return p;
}

} // namespace kestrel::models::detail
