#include "core/engine/registry.hpp"

#include <cctype>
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
    if (n < 8 || std::memcmp(data, "VSKO", 4) != 0) throw std::invalid_argument("not the bytes of an engine model");
    ByteReader head(data + 4, 4);
    const std::uint32_t format = head.u32();
    if (format < 1 || format > kModelBytesFormat)
        throw std::invalid_argument("engine model bytes of format " + std::to_string(format) +
                                    ": this engine reads formats 1 to " + std::to_string(kModelBytesFormat));
    if (format >= kChecksummedFormat) {
        // The last four bytes are the checksum of all before them.
        if (n < 12) corrupt_bytes();
        ByteReader sum(data + n - 4, 4);
        if (sum.u32() != crc32(data, n - 4)) corrupt_bytes();
        n -= 4;
    }
    ByteReader in(data + 8, n - 8);
    std::string name = in.text();
    const ModelKind* k = registry().find(name);
    if (!k) {
        // A kind of a newer engine is named; anything else is not a kind's name at all.
        for (unsigned char c : name)
            if (!(std::isalnum(c) || c == '_')) corrupt_bytes("no kind's name");
        throw std::invalid_argument("engine model bytes of unknown kind '" + name + "'");
    }
    auto model = k->blank();
    try {
        model->load(in, format);
    } catch (const std::invalid_argument& e) {
        // A setting the kind refuses (as its factory would) is a corrupt byte, too.
        if (std::strncmp(e.what(), "engine model bytes", 18) == 0) throw;
        corrupt_bytes(e.what());
    }
    if (!in.at_end()) corrupt_bytes("trailing data");
    return model;
}

}  // namespace velmora::core::engine
