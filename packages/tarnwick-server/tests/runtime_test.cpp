// The runtime's parts: the first-come-first-served mutex, the shared byte budget, the bounded
// channel, the blocking pool.

#include <tarnwick_server/runtime/blocking_pool.hpp>
#include <tarnwick_server/runtime/bounded_channel.hpp>
#include <tarnwick_server/runtime/byte_budget.hpp>
#include <tarnwick_server/runtime/fifo_mutex.hpp>
#include <tarnwick_server/runtime/run_blocking.hpp>
#include <tarnwick_server/runtime/runtime.hpp>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace tarnwick_server::runtime;
using namespace std::chrono_literals;

// Spins until `done` or the bound, so that a fault fails the test instead of hanging it.
template <class Predicate>
bool wait_until(Predicate done, std::chrono::milliseconds bound = 5s) {
    // The deadline is fixed once from the steady clock, and the predicate is polled every
    // millisecond. A false result lets the caller's ASSERT fail with a message instead of waiting
    // forever.
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// The test holds the lock first, then queues eight waiters one at a time. The expected order, -1
// followed by 0 to 7, shows that coroutines and threads are served strictly in the order they
// joined.
TEST(FifoMutex, GrantsInRequestOrderToCoroutinesAndThreadsAlike) {
    auto started = Runtime::start(2);
    ASSERT_TRUE(started);
    auto& runtime = **started;
    FifoMutex<std::vector<int>> mutex{{}};
    auto first = mutex.try_lock();
    ASSERT_TRUE(first);
    // A second try_lock fails while the first guard is alive, because try_lock never waits.
    EXPECT_FALSE(mutex.try_lock());

    // Waiters alternate between awaiting coroutines and blocked threads; each joins the queue
    // only after the one before it did.
    std::vector<std::thread> threads;
    constexpr int waiters = 8;
    for (int i = 0; i < waiters; ++i) {
        if (i % 2 == 0) {
            boost::asio::co_spawn(
                runtime.next_worker(),
                [&, i]() -> boost::asio::awaitable<void> {
                    auto guard = co_await mutex.async_lock(boost::asio::use_awaitable);
                    guard->push_back(i);
                },
                boost::asio::detached);
        } else {
            threads.emplace_back([&, i] {
                auto guard = mutex.blocking_lock();
                guard->push_back(i);
            });
        }
        // Waiting until waiting() counts waiter i fixes the queue order. Without it, a coroutine
        // on a worker and a new thread could enqueue in either order, and the expected vector
        // would be flaky.
        ASSERT_TRUE(wait_until([&] { return mutex.waiting() == static_cast<std::size_t>(i + 1); }));
    }
    (*first)->push_back(-1);
    // Dropping the guard releases the lock, and the head of the queue takes it next.
    first.reset();
    for (auto& t : threads) t.join();
    // Joining the threads does not cover the coroutine waiters, so this polls. The predicate's own
    // guard is dropped when the lambda returns, so the try_lock below can succeed.
    ASSERT_TRUE(wait_until([&] {
        auto guard = mutex.try_lock();
        return guard && (*guard)->size() == waiters + 1;
    }));
    auto guard = mutex.try_lock();
    ASSERT_TRUE(guard);
    EXPECT_EQ(**guard, (std::vector<int>{-1, 0, 1, 2, 3, 4, 5, 6, 7}));
}

// Each of the 200 rounds spawns one coroutine and one pool task, so 400 holders compete for the
// lock.
TEST(FifoMutex, OneHolderAtATimeUnderContention) {
    auto started = Runtime::start(4);
    ASSERT_TRUE(started);
    auto& runtime = **started;
    FifoMutex<int> mutex{0};
    std::atomic<int> inside{0}, overlaps{0}, finished{0};
    constexpr int rounds = 200;
    auto critical = [&](auto& guard) {
        // fetch_add returns the count from before the increment. A nonzero value means another
        // holder was already inside, so an overlap is recorded.
        if (inside.fetch_add(1) != 0) ++overlaps;
        ++*guard;
        inside.fetch_sub(1);
    };
    for (int i = 0; i < rounds; ++i) {
        boost::asio::co_spawn(
            runtime.next_worker(),
            [&]() -> boost::asio::awaitable<void> {
                auto guard = co_await mutex.async_lock(boost::asio::use_awaitable);
                critical(guard);
                ++finished;
            },
            boost::asio::detached);
        runtime.blocking_pool().spawn([&] {
            auto guard = mutex.blocking_lock();
            critical(guard);
            ++finished;
        });
    }
    // The bound is 20 s rather than the 5 s default because 400 acquisitions run across four
    // workers and the pool.
    ASSERT_TRUE(wait_until([&] { return finished == 2 * rounds; }, 20s));
    EXPECT_EQ(overlaps, 0);
    // Every holder added one under the lock, so any lost update would leave the total below 400.
    EXPECT_EQ(**mutex.try_lock(), 2 * rounds);
}

// With a limit of 100, a first share of 60 leaves 40. Taking 41 would make 101 and is refused,
// while 40 reaches exactly 100.
TEST(ByteBudget, SharesFitExactlyAndComeBackOnceWhenDropped) {
    ByteBudget budget(100);
    auto first = budget.try_take(60);
    ASSERT_TRUE(first);
    EXPECT_FALSE(budget.try_take(41)) << "one byte past the limit";
    auto second = budget.try_take(40);
    ASSERT_TRUE(second) << "exactly up to the limit";
    EXPECT_EQ(budget.used(), 100u);
    EXPECT_FALSE(budget.try_take(1));

    // Moving the share carries its 60 bytes with it, so resetting the moved-from share leaves used
    // at 100.
    ByteBudget::Share moved = std::move(*first);
    first.reset();  // the moved-from share gives nothing back
    EXPECT_EQ(budget.used(), 100u);
    // The second release is a no-op, so 60 comes back once: 100 becomes 40, not -20.
    moved.release();
    moved.release();
    EXPECT_EQ(budget.used(), 40u);
    second->release();
    EXPECT_EQ(budget.used(), 0u);
    EXPECT_TRUE(budget.try_take(100));
}

// Eight threads each take 20,000 shares. Each share drops at the end of its iteration, so used is
// checked while the thread still holds its own share.
TEST(ByteBudget, ConcurrentTakersNeverPassTheLimit) {
    constexpr std::size_t limit = 1000;
    ByteBudget budget(limit);
    std::atomic<bool> passed{false};
    std::vector<std::thread> takers;
    for (int t = 0; t < 8; ++t) {
        takers.emplace_back([&, t] {
            for (int i = 0; i < 20'000; ++i) {
                // Sizes run from 1 to 300 bytes; for example t = 1 and i = 0 gives 1 + 37 = 38. A
                // refused take yields an empty result and changes nothing.
                auto share = budget.try_take(static_cast<std::size_t>(1 + (t * 37 + i) % 300));
                if (budget.used() > limit) passed = true;
            }
        });
    }
    for (auto& taker : takers) taker.join();
    EXPECT_FALSE(passed);
    // Every share was dropped at the end of its loop iteration, so nothing stays counted.
    EXPECT_EQ(budget.used(), 0u);
}

TEST(BoundedChannel, SenderWaitsWhileFullAndBothSidesSeeTheOtherGo) {
    boost::asio::io_context context;
    // With a capacity of 2 and five values to send, the third blocking_send must wait until the
    // receiver drains a slot.
    auto [sender, receiver] = BoundedChannel<int>::create(2);
    std::atomic<int> sent{0};
    std::promise<bool> after_close;
    std::thread producer([&, sender = std::move(sender)]() mutable {
        for (int i = 0; i < 5; ++i) {
            if (sender.blocking_send(i)) ++sent;
        }
    });
    EXPECT_TRUE(wait_until([&] { return sent == 2; }));
    // This pause gives a third send time to slip through if the channel failed to block.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(sent, 2);  // full: the third send waits for the receiver

    std::vector<int> received;
    boost::asio::co_spawn(
        context,
        [&, receiver = std::move(receiver)]() mutable -> boost::asio::awaitable<void> {
            while (auto value = co_await receiver.async_receive(boost::asio::use_awaitable)) received.push_back(*value);
        },
        boost::asio::detached);
    // The receive loop ends when async_receive yields an empty optional after the sender is
    // destroyed. That leaves the context with no work, so run returns.
    context.run();  // returns once the producer has gone and everything was received
    producer.join();
    EXPECT_EQ(received, (std::vector<int>{0, 1, 2, 3, 4}));

    // A receiver that goes away releases a waiting sender with a refusal.
    auto [sender2, receiver2] = BoundedChannel<int>::create(1);
    // A capacity of 1 means this first send fills the channel, so the send in late blocks.
    EXPECT_TRUE(sender2.blocking_send(1));
    std::thread late([&, s = std::move(sender2)]() mutable { after_close.set_value(s.blocking_send(2)); });
    std::this_thread::sleep_for(20ms);
    { auto gone = std::move(receiver2); }
    auto refused = after_close.get_future();
    // The five-second bound turns a sender left blocked forever into a failure instead of a hang.
    ASSERT_EQ(refused.wait_for(5s), std::future_status::ready);
    EXPECT_FALSE(refused.get());
    late.join();
}

// Each task spins until all 40 have started, so every task needs its own thread at the same
// moment.
TEST(BlockingPool, TasksThatWaitOnEachOtherEachGetAThread) {
    // Every task waits until all have started: a pool that queued one behind another would hang.
    constexpr int tasks = 40;
    std::atomic<int> started{0}, done{0};
    {
        BlockingPool pool(512, 100ms);
        for (int i = 0; i < tasks; ++i) {
            pool.spawn([&] {
                ++started;
                wait_until([&] { return started == tasks; });
                ++done;
            });
        }
        EXPECT_TRUE(wait_until([&] { return done == tasks; }));
        // Idle threads leave after their keep-alive.
        EXPECT_TRUE(wait_until([&] { return pool.thread_count() == 0; }));
        // This task is spawned after every thread has left, so the pool must start a new thread.
        // The destructor at the end of the scope runs it before returning, which makes done equal
        // 41.
        pool.spawn([&] { ++done; });
    }
    EXPECT_EQ(done, tasks + 1);  // the pool finished queued work before it went
}

// The work records its thread on the pool, and the coroutine records where it resumed. Since
// context.run is called on this thread, the resumed thread must equal loop_thread.
TEST(RunBlocking, ResumesOnTheAwaitingExecutorWithTheResult) {
    boost::asio::io_context context;
    BlockingPool pool;
    std::thread::id loop_thread, work_thread, resumed_thread;
    int result = 0;
    boost::asio::co_spawn(
        context,
        [&]() -> boost::asio::awaitable<void> {
            result = co_await async_run_blocking(
                pool,
                [&] {
                    work_thread = std::this_thread::get_id();
                    return 42;
                },
                boost::asio::use_awaitable);
            resumed_thread = std::this_thread::get_id();
        },
        boost::asio::detached);
    // The coroutine does not start until context.run, so recording the id here is early enough.
    loop_thread = std::this_thread::get_id();
    context.run();
    EXPECT_EQ(result, 42);
    EXPECT_NE(work_thread, loop_thread);
    EXPECT_EQ(resumed_thread, loop_thread);
}

}  // namespace
