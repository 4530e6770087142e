// Names for the cases of parameterised suites, so that CTest names and
// --gtest_filter patterns stay the same from build to build (without a
// generator, gtest names a case by its index and CTest by a dump of its bytes).
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <string_view>

namespace vorn::test {

// The letters and digits of `text`, every other run of characters as one '_'.
inline std::string identifier(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (std::isalnum(static_cast<unsigned char>(c))) {
            out.push_back(c);
        } else if (!out.empty() && out.back() != '_') {
            out.push_back('_');
        }
    }
    if (!out.empty() && out.back() == '_') out.pop_back();
    return out;
}

// For cases that carry a `label`.
struct LabelName {
    template <class Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& param_info) const {
        return param_info.param.label;
    }
};

}  // namespace vorn::test
