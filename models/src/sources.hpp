// The three kinds of model source behind Model::problem.
#pragma once

#include <memory>
#include <string>

#include "expressions.hpp"
#include "kestrel/host/library.hpp"
#include "native_code.hpp"
#include "kestrel/model.h"
#include "kestrel/models/model.hpp"

namespace kestrel::models::detail {

// A model file's functions, interpreted, or compiled to native code when
// `native` is given (see compile_native).
class ExpressionSource final : public Source {
public:
    ExpressionSource(CompiledModel model, std::shared_ptr<const NativeCode> native)
        : model_(std::make_shared<const CompiledModel>(std::move(model))), native_(std::move(native)) {}
    host::Problem problem(std::span<const double> parameters) const override;

private:
    std::shared_ptr<const CompiledModel> model_;
    std::shared_ptr<const NativeCode> native_; // functions in the order of native_symbols()
};

// The native code of a model whose expressions were read into trees: f,
// then df/dy and df/dt where the model has them. Throws CodeGenerationError
// (or Untranslatable) when it cannot be made.
std::shared_ptr<const NativeCode> compile_native(const CompiledModel& model);

class PluginSource final : public Source {
public:
    PluginSource(std::shared_ptr<const host::Library> library, const KestrelModel* descriptor)
        : library_(std::move(library)), descriptor_(descriptor) {}
    host::Problem problem(std::span<const double> parameters) const override;

private:
    std::shared_ptr<const host::Library> library_; // keeps the descriptor's code loaded
    const KestrelModel* descriptor_;
};

// A catalogue entry's functions, which take no parameters.
class CatalogueSource final : public Source {
public:
    explicit CatalogueSource(host::Problem problem) : problem_(std::move(problem)) {}
    host::Problem problem(std::span<const double> parameters) const override;

private:
    host::Problem problem_;
};

} // namespace kestrel::models::detail
