// Names parameterised cases after their `label`, so that CTest names and
// --gtest_filter patterns stay the same from build to build.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace vorn::test {

struct LabelName {
    template <class Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& param_info) const {
        return param_info.param.label;
    }
};

}  // namespace vorn::test
