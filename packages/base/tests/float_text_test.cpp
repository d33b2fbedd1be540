/*
 * Tests float_text in its three forms. json and debug always show a fraction or an exponent, while
 * plain drops ".0" from integral values and writes the full decimal in every case shown. In json
 * form, values from 1e16 up and below 1e-5 take an exponent, and debug form already uses one at
 * 1e-5f. Floats print their own shortest digits, and NaN and the infinities read the same in every
 * form.
 */
#include <tarnwick/float_text.hpp>

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace {

using tarnwick::float_text;
using tarnwick::FloatForm;

TEST(FloatText, DoublesInJsonForm) {
    const std::vector<std::pair<double, std::string>> cases = {
        {2.0, "2.0"},
        {1.5, "1.5"},
        {-2.5, "-2.5"},
        {0.1, "0.1"},
        {1e15, "1000000000000000.0"},
        {1e16, "1e16"},
        {1.5e16, "1.5e16"},
        {1e-5, "0.00001"},
        {1.25e-5, "0.0000125"},
        {1e-6, "1e-6"},
        {1.2345e-7, "1.2345e-7"},
        {123456789012345680000.0, "1.2345678901234568e20"},
        {5e-324, "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e308"},
        {-0.0, "-0.0"},
        {123.456, "123.456"},
        {0.0, "0.0"},
    };
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(float_text(value, FloatForm::json), text);
    }
}

TEST(FloatText, FloatsInDebugAndPlainForm) {
    struct Case {
        float value;
        const char* debug;
        const char* display;
    };
    const Case cases[] = {
        {-1.0f, "-1.0", "-1"},
        {0.003921628f, "0.003921628", "0.003921628"},
        {1.0f, "1.0", "1"},
        {2.5f, "2.5", "2.5"},
        {-0.0f, "-0.0", "-0"},
        {0.1f, "0.1", "0.1"},
        {12533760.0f, "12533760.0", "12533760"},
        {1e-5f, "1e-5", "0.00001"},
        {1.5e16f, "1.5e16", "15000000000000000"},
        {-1234.5677f, "-1234.5677", "-1234.5677"},
        {0.0001f, "0.0001", "0.0001"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(float_text(c.value, FloatForm::debug), c.debug);
        EXPECT_EQ(float_text(c.value, FloatForm::plain), c.display);
    }
}

TEST(FloatText, FloatDigitsAreThoseOfTheFloat) {
    // 0.1f is 0.100000001490116...; its own shortest text is 0.1, the double's is longer.
    EXPECT_EQ(float_text(0.1f, FloatForm::json), "0.1");
    EXPECT_EQ(float_text(static_cast<double>(0.1f), FloatForm::json), "0.10000000149011612");
    for (const FloatForm form : {FloatForm::plain, FloatForm::debug, FloatForm::json}) {
        EXPECT_EQ(float_text(std::numeric_limits<double>::quiet_NaN(), form), "NaN");
        EXPECT_EQ(float_text(std::numeric_limits<float>::infinity(), form), "inf");
        EXPECT_EQ(float_text(-std::numeric_limits<double>::infinity(), form), "-inf");
    }
}

}  // namespace
