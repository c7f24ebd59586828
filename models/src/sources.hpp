// The three kinds of model source behind Model::problem.
#pragma once

#include <memory>
#include <string>

#include "expressions.hpp"
#include "kestrel/host/library.hpp"
#include "kestrel/model.h"
#include "kestrel/models/model.hpp"

namespace kestrel::models::detail {

class ExpressionSource final : public Source {
public:
    explicit ExpressionSource(CompiledModel model)
        : model_(std::make_shared<const CompiledModel>(std::move(model))) {}
    host::Problem problem(std::span<const double> parameters) const override;

private:
    std::shared_ptr<const CompiledModel> model_;
};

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
