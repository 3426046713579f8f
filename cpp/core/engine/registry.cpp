#include "core/engine/registry.hpp"

#include <cstring>
#include <stdexcept>

#include "core/engine/serial.hpp"

namespace velmora::core::engine {

// Each model family registers its kinds here.
void register_holt_winters(Registry& r);
void register_arima(Registry& r);
void register_bats(Registry& r);
void register_automatic(Registry& r);

namespace {

Registry build() {
    Registry r;
    register_holt_winters(r);
    register_arima(r);
    register_bats(r);
    // The automatic model asks the kinds registered before it for candidates: keep it last.
    register_automatic(r);
    return r;
}

}  // namespace

void Registry::add(ModelKind kind) {
    for (auto& k : kinds_) {
        if (k.name == kind.name) {
            k = std::move(kind);
            return;
        }
    }
    kinds_.push_back(std::move(kind));
}

const ModelKind* Registry::find(const std::string& name) const {
    for (const auto& k : kinds_)
        if (k.name == name) return &k;
    return nullptr;
}

const Registry& registry() {
    static const Registry r = build();
    return r;
}

std::unique_ptr<ForecastModel> create_model(const std::string& name, const Params& params) {
    const ModelKind* k = registry().find(name);
    if (!k) throw std::invalid_argument("unknown engine model kind '" + name + "'");
    params.check_known(name, k->keywords);
    return k->create(params);
}

std::unique_ptr<ForecastModel> restore(const char* data, std::size_t n) {
    ByteReader in(data, n);
    char magic[4];
    if (n < 8) throw std::invalid_argument("not the bytes of an engine model");
    in.raw(magic, 4);
    if (std::memcmp(magic, "VSKO", 4) != 0) throw std::invalid_argument("not the bytes of an engine model");
    std::uint32_t format = in.u32();
    if (format < 1 || format > kModelBytesFormat)
        throw std::invalid_argument("engine model bytes of format " + std::to_string(format) +
                                    ": this engine reads formats 1 to " + std::to_string(kModelBytesFormat));
    std::string name = in.text();
    const ModelKind* k = registry().find(name);
    if (!k) throw std::invalid_argument("engine model bytes of unknown kind '" + name + "'");
    auto model = k->blank();
    model->load(in, format);
    if (!in.at_end()) throw std::invalid_argument("engine model bytes have trailing data");
    return model;
}

}  // namespace velmora::core::engine
