/*
 * Tests Result and Error through two small helpers: parse_digit fails on non-digits, and
 * sum_digits uses TARNWICK_TRY to return the first failure it meets. Another test checks that
 * context wrapping keeps the outermost message first and the causes in order.
 */
#include <tarnwick/error.hpp>

#include <gtest/gtest.h>

namespace {

tarnwick::Result<int> parse_digit(char c) {
    if (c < '0' || c > '9') return tarnwick::Error(std::string("not a digit: ") + c);
    return c - '0';
}

tarnwick::Result<int> sum_digits(std::string_view text) {
    int sum = 0;
    for (char c : text) {
        TARNWICK_TRY(const int digit, parse_digit(c));
        sum += digit;
    }
    return sum;
}

TEST(Error, ContextKeepsTheWholeChainOutermostFirst) {
    auto inner = tarnwick::Error::with_context("reading config", tarnwick::Error("file missing"));
    auto outer = tarnwick::Error::with_context("loading model", std::move(inner));
    EXPECT_EQ(outer.message(), "loading model");
    EXPECT_EQ(outer.causes(), (std::vector<std::string>{"reading config", "file missing"}));
}

TEST(Error, TryPropagatesTheFirstFailure) {
    EXPECT_EQ(*sum_digits("123"), 6);
    // Fails at 'x', so the later 'y' never produces an error of its own.
    const auto failed = sum_digits("1x2y");
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message(), "not a digit: x");
}

}  // namespace
