#pragma once
// A mutex owning its value, granted first come, first served, to coroutines that await it and to
// blocking threads alike; the one lock that serialises generations.

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace tarnwick_server::runtime {

template <class T>
class FifoMutex {
public:
    // Holding a Guard is holding the lock; dropping it hands the lock to the next waiter.
    class Guard {
    public:
        Guard(Guard&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
        Guard& operator=(Guard&& other) noexcept {
            if (this != &other) {
                release();
                owner_ = std::exchange(other.owner_, nullptr);
            }
            return *this;
        }
        ~Guard() { release(); }

        T& operator*() const { return owner_->value_; }
        T* operator->() const { return &owner_->value_; }

    private:
        friend class FifoMutex;
        explicit Guard(FifoMutex* owner) : owner_(owner) {}
        void release() {
            if (owner_ != nullptr) std::exchange(owner_, nullptr)->unlock();
        }
        FifoMutex* owner_;
    };

    explicit FifoMutex(T value) : value_(std::move(value)) {}
    FifoMutex(const FifoMutex&) = delete;
    FifoMutex& operator=(const FifoMutex&) = delete;
    ~FifoMutex() {
        for (Waiter* waiter : queue_) waiter->abandon();
    }

    // Completes with a Guard on the handler's own executor once every earlier request was served.
    template <class Token>
    auto async_lock(Token&& token) {
        return boost::asio::async_initiate<Token, void(Guard)>(
            [this](auto handler) {
                using Handler = decltype(handler);
                auto* waiter = new AsyncWaiter<Handler>(std::move(handler));
                if (!enqueue(waiter)) waiter->grant(Guard(this));
            },
            token);
    }

    // Blocks the calling thread until its turn comes.
    Guard blocking_lock() {
        BlockingWaiter waiter;
        if (enqueue(&waiter)) {
            std::unique_lock lock(waiter.mutex);
            waiter.ready.wait(lock, [&] { return waiter.granted; });
        }
        return Guard(this);
    }

    // The lock if nobody holds or awaits it.
    std::optional<Guard> try_lock() {
        std::lock_guard lock(mutex_);
        if (locked_) return std::nullopt;
        locked_ = true;
        return Guard(this);
    }

    // How many wait for their turn now.
    std::size_t waiting() const {
        std::lock_guard lock(mutex_);
        return queue_.size();
    }

private:
    struct Waiter {
        virtual ~Waiter() = default;
        // Takes ownership of the lock, handed over by the releasing holder.
        virtual void grant(Guard guard) = 0;
        // The mutex goes away first; the waiter is dropped without being served.
        virtual void abandon() = 0;
    };

    struct BlockingWaiter final : Waiter {
        void grant(Guard guard) override {
            guard.owner_ = nullptr;  // ownership travels to the Guard that blocking_lock returns
            std::lock_guard lock(mutex);
            granted = true;
            ready.notify_one();
        }
        void abandon() override {}
        std::mutex mutex;
        std::condition_variable ready;
        bool granted = false;
    };

    template <class Handler>
    struct AsyncWaiter final : Waiter {
        explicit AsyncWaiter(Handler h) : handler(std::move(h)), work(boost::asio::get_associated_executor(handler)) {}
        void grant(Guard guard) override {
            auto executor = work.get_executor();
            boost::asio::post(executor,
                              [h = std::move(handler), g = std::move(guard)]() mutable { std::move(h)(std::move(g)); });
            delete this;
        }
        void abandon() override { delete this; }
        Handler handler;
        boost::asio::executor_work_guard<boost::asio::associated_executor_t<Handler>> work;
    };

    // True when the waiter must wait; false when it took the free lock at once.
    bool enqueue(Waiter* waiter) {
        std::lock_guard lock(mutex_);
        if (!locked_) {
            locked_ = true;
            return false;
        }
        queue_.push_back(waiter);
        return true;
    }

    void unlock() {
        Waiter* next = nullptr;
        {
            std::lock_guard lock(mutex_);
            if (queue_.empty()) {
                locked_ = false;
                return;
            }
            next = queue_.front();
            queue_.pop_front();
        }
        next->grant(Guard(this));
    }

    mutable std::mutex mutex_;
    bool locked_ = false;
    std::deque<Waiter*> queue_;
    T value_;
};

}  // namespace tarnwick_server::runtime
