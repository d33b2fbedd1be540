#pragma once
// A number of bytes that many holders share across threads: each takes a share that fits or is
// refused, and gives it back by dropping it.

#include <atomic>
#include <cstddef>
#include <optional>
#include <utility>

namespace tarnwick_server::runtime {

class ByteBudget {
public:
    // Holding a Share is holding its bytes; the budget must outlive it.
    class Share {
    public:
        Share(Share&& other) noexcept
            : owner_(std::exchange(other.owner_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}
        Share& operator=(Share&& other) noexcept {
            if (this != &other) {
                release();
                owner_ = std::exchange(other.owner_, nullptr);
                bytes_ = std::exchange(other.bytes_, 0);
            }
            return *this;
        }
        ~Share() { release(); }

        void release() {
            if (owner_ != nullptr) std::exchange(owner_, nullptr)->used_.fetch_sub(bytes_, std::memory_order_relaxed);
            bytes_ = 0;
        }

    private:
        friend class ByteBudget;
        Share(ByteBudget* owner, std::size_t bytes) : owner_(owner), bytes_(bytes) {}
        ByteBudget* owner_;
        std::size_t bytes_;
    };

    explicit ByteBudget(std::size_t limit) : limit_(limit) {}
    ByteBudget(const ByteBudget&) = delete;
    ByteBudget& operator=(const ByteBudget&) = delete;

    // A share of `bytes`, or nothing when the shares held now leave less than that.
    std::optional<Share> try_take(std::size_t bytes) {
        std::size_t used = used_.load(std::memory_order_relaxed);
        do {
            if (bytes > limit_ - used) return std::nullopt;
        } while (!used_.compare_exchange_weak(used, used + bytes, std::memory_order_relaxed));
        return Share(this, bytes);
    }

    std::size_t used() const { return used_.load(std::memory_order_relaxed); }

private:
    const std::size_t limit_;
    std::atomic<std::size_t> used_{0};
};

}  // namespace tarnwick_server::runtime
