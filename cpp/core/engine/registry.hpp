// The model kinds the engine knows: factory name, accepted keywords, how to make one
// from keywords, how to make a blank one to restore bytes into, and (optionally) which
// candidates it offers to the automatic model.
//
// Adding a kind: write `void register_<family>(Registry&)` beside the model and add one
// call to it in registry.cpp's builtin list.  The Python package exposes every
// registered kind as `forecasters.<name>(**keywords)` with no binding code of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/engine/model.hpp"
#include "core/engine/params.hpp"
#include "core/engine/scale.hpp"

namespace velmora::core::engine {

// What the automatic model tells each kind when it asks for candidates.
struct CandidateSpec {
    std::size_t training_size = 8;     // observations each candidate trains on before it forecasts
    std::vector<std::size_t> seasons;  // season lengths found in the training data (may be empty)
    ValueScale scale;                  // the scale the automatic model weighs errors on
};

struct ModelKind {
    std::string name;
    std::vector<std::string> keywords;
    std::function<std::unique_ptr<ForecastModel>(const Params&)> create;
    std::function<std::unique_ptr<ForecastModel>()> blank;
    // Optional: models the automatic model should run side by side (empty = none).
    std::function<std::vector<std::unique_ptr<ForecastModel>>(const CandidateSpec&)> candidates;
    // One line per keyword, in the order of `keywords`: what it sets and its default
    // (the factory's help text).
    std::vector<std::string> help;
};

class Registry {
public:
    void add(ModelKind kind);  // a second kind of the same name replaces the first
    const ModelKind* find(const std::string& name) const;
    const std::vector<ModelKind>& kinds() const { return kinds_; }

private:
    std::vector<ModelKind> kinds_;
};

// The process-wide registry with every builtin kind (built on first use, thread-safe).
const Registry& registry();

// Make a model of the named kind: unknown name or keyword -> std::invalid_argument.
std::unique_ptr<ForecastModel> create_model(const std::string& name, const Params& params);

// Rebuild a model from ForecastModel::serialise() bytes; foreign, truncated or trailing
// bytes -> std::invalid_argument.
std::unique_ptr<ForecastModel> restore(const char* data, std::size_t n);

}  // namespace velmora::core::engine
