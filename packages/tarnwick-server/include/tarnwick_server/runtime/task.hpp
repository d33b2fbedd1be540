/*
 * Stores any callable taking no arguments in a heap-allocated Model behind the virtual Concept, so
 * move-only completion lambdas fit one type; a Task can be moved but never copied, because it
 * holds a unique_ptr.
 */
#pragma once
// A move-only, type-erased `void()` callable: completion handlers cannot be copied into std::function.

#include <memory>
#include <type_traits>
#include <utility>

namespace tarnwick_server::runtime {

class Task {
public:
    Task() = default;
    template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, Task>>>
    Task(F&& f) : impl_(std::make_unique<Model<std::decay_t<F>>>(std::forward<F>(f))) {}

    explicit operator bool() const { return impl_ != nullptr; }
    // Precondition: the Task is not empty, so check operator bool first.
    void operator()() { impl_->run(); }

private:
    struct Concept {
        virtual ~Concept() = default;
        virtual void run() = 0;
    };
    template <class F>
    struct Model final : Concept {
        explicit Model(F&& function) : f(std::move(function)) {}
        explicit Model(const F& function) : f(function) {}
        void run() override { f(); }
        F f;
    };
    std::unique_ptr<Concept> impl_;
};

}  // namespace tarnwick_server::runtime
