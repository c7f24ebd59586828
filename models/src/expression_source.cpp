// A model file's functions: each std::function target owns an evaluator of
// its own, compiled from the shared checked model.
#include <algorithm>
#include <fstream>
#include <sstream>

#include "sources.hpp"

namespace kestrel::models::detail {

namespace {

class ExpressionFunction {
public:
    ExpressionFunction(std::shared_ptr<const CompiledModel> model, const Program* program,
                       std::vector<double> parameters)
        : model_(std::move(model)), program_(program), parameters_(std::move(parameters)),
          evaluator_(compile_evaluator()) {}
    // A copy compiles again rather than share the slots, so that copies of a
    // problem can run on different threads.
    ExpressionFunction(const ExpressionFunction& other)
        : model_(other.model_), program_(other.program_), parameters_(other.parameters_),
          evaluator_(compile_evaluator()) {}
    ExpressionFunction(ExpressionFunction&&) noexcept = default;
    ExpressionFunction& operator=(const ExpressionFunction&) = delete;
    ExpressionFunction& operator=(ExpressionFunction&&) noexcept = default;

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

} // namespace

host::Problem ExpressionSource::problem(std::span<const double> parameters) const {
    const std::vector<double> values(parameters.begin(), parameters.end());
    host::Problem p;
    p.n = model_->variables.size();
    p.time_independent = model_->autonomous; // SROSA takes only such a problem
    p.f = ExpressionFunction(model_, &model_->rhs, values);
    if (model_->jacobian) p.jacobian = ExpressionFunction(model_, &*model_->jacobian, values);
    if (model_->time_derivative) {
        p.time_derivative = ExpressionFunction(model_, &*model_->time_derivative, values);
    } else if (model_->autonomous) {
        p.time_derivative = [](double, std::span<const double>, std::span<double> ft) {
            std::fill(ft.begin(), ft.end(), 0.0);
        };
    }
    return p;
}

} // namespace kestrel::models::detail
