#pragma once
// Runs blocking code on the blocking pool and resumes the awaiting coroutine on its own executor,
// so a long call never holds up the connections of an event-loop thread.

#include <tarnwick_server/runtime/blocking_pool.hpp>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>

#include <type_traits>
#include <utility>

namespace tarnwick_server::runtime {

template <class F, class Token>
auto async_run_blocking(BlockingPool& pool, F f, Token&& token) {
    using R = std::invoke_result_t<F&>;
    using Signature = std::conditional_t<std::is_void_v<R>, void(), void(R)>;
    return boost::asio::async_initiate<Token, Signature>(
        [&pool](auto handler, F job) {
            auto work = boost::asio::make_work_guard(boost::asio::get_associated_executor(handler));
            pool.spawn([handler = std::move(handler), f = std::move(job), work = std::move(work)]() mutable {
                auto executor = work.get_executor();
                if constexpr (std::is_void_v<R>) {
                    f();
                    boost::asio::post(executor, std::move(handler));
                } else {
                    boost::asio::post(executor, [handler = std::move(handler), result = f()]() mutable {
                        std::move(handler)(std::move(result));
                    });
                }
            });
        },
        token, std::move(f));
}

}  // namespace tarnwick_server::runtime
