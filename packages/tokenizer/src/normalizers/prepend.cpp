/*
 * Inserts the fixed "prepend" string before the text. Empty text stays empty, and the grown size
 * is checked against the text limit before the insert, so an error leaves the text as it was.
 */
#include "encoding_limits.hpp"
#include "normalizers/kinds.hpp"

namespace tarnwick::tokenizer::normalizers {

namespace {

class Prepend final : public Normalizer {
public:
    explicit Prepend(std::string prefix) : prefix_(std::move(prefix)) {}
    Result<void> normalize(std::string& text) const override {
        if (text.empty()) return {};
        TARNWICK_TRY_VOID(check_text_size(text.size() + prefix_.size(), "normalizer"));
        text.insert(0, prefix_);
        return {};
    }

private:
    std::string prefix_;
};

}  // namespace

Result<NormalizerPtr> make_prepend(const JsonFields& fields) {
    TARNWICK_TRY(std::string prefix, fields.string("prepend"));
    return NormalizerPtr(new Prepend(std::move(prefix)));
}

}  // namespace tarnwick::tokenizer::normalizers
