#pragma once
// A bounded single-consumer channel from blocking threads to a coroutine: the sender waits while
// the channel is full; either side learns when the other has gone.

#include <tarnwick_server/runtime/task.hpp>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace tarnwick_server::runtime {

template <class T>
class BoundedChannel {
    struct State;

public:
    class Sender;
    class Receiver;

    static std::pair<Sender, Receiver> create(std::size_t capacity) {
        auto state = std::make_shared<State>(capacity == 0 ? 1 : capacity);
        return {Sender(state), Receiver(state)};
    }

    // Held by one producer; dropping it ends the stream once the queued values are received.
    class Sender {
    public:
        Sender(Sender&&) noexcept = default;
        Sender& operator=(Sender&&) noexcept = default;
        ~Sender() {
            if (state_) state_->close_sender();
        }
        // Waits while the channel is full; false when the receiver has gone (the value is dropped).
        bool blocking_send(T value) { return state_->send(std::move(value)); }

    private:
        friend class BoundedChannel;
        explicit Sender(std::shared_ptr<State> state) : state_(std::move(state)) {}
        std::shared_ptr<State> state_;
    };

    class Receiver {
    public:
        Receiver(Receiver&&) noexcept = default;
        Receiver& operator=(Receiver&&) noexcept = default;
        ~Receiver() {
            if (state_) state_->close_receiver();
        }
        // Completes with the next value, or with nothing once the sender has gone and all was read.
        // One receive at a time.
        template <class Token>
        auto async_receive(Token&& token) {
            return boost::asio::async_initiate<Token, void(std::optional<T>)>(
                [state = state_](auto handler) { state->receive(std::move(handler)); }, token);
        }

    private:
        friend class BoundedChannel;
        explicit Receiver(std::shared_ptr<State> state) : state_(std::move(state)) {}
        std::shared_ptr<State> state_;
    };

private:
    struct State {
        explicit State(std::size_t pieces) : capacity(pieces) {}

        bool send(T value) {
            std::unique_lock lock(mutex);
            space.wait(lock, [&] { return queue.size() < capacity || !receiver_alive; });
            if (!receiver_alive) return false;
            queue.push_back(std::move(value));
            deliver(lock);
            return true;
        }

        template <class Handler>
        void receive(Handler handler) {
            std::unique_lock lock(mutex);
            auto work = boost::asio::make_work_guard(boost::asio::get_associated_executor(handler));
            pending = [handler = std::move(handler), work = std::move(work), this]() mutable {
                // Runs under the lock; the handler itself runs later on its executor.
                std::optional<T> value;
                if (!queue.empty()) {
                    value = std::move(queue.front());
                    queue.pop_front();
                    space.notify_one();
                }
                auto executor = work.get_executor();
                boost::asio::post(executor, [handler = std::move(handler), value = std::move(value)]() mutable {
                    std::move(handler)(std::move(value));
                });
            };
            deliver(lock);
        }

        // Completes the waiting receive when a value or the end is there.
        void deliver(std::unique_lock<std::mutex>&) {
            if (!pending || (queue.empty() && sender_alive)) return;
            auto complete = std::move(pending);
            pending = Task();
            complete();
        }

        void close_sender() {
            std::unique_lock lock(mutex);
            sender_alive = false;
            deliver(lock);
        }

        void close_receiver() {
            std::lock_guard lock(mutex);
            receiver_alive = false;
            queue.clear();
            space.notify_all();
        }

        const std::size_t capacity;
        std::mutex mutex;
        std::condition_variable space;
        std::deque<T> queue;
        Task pending;
        bool sender_alive = true;
        bool receiver_alive = true;
    };
};

}  // namespace tarnwick_server::runtime
