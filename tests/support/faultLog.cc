// The summary line of a fault test, which scripts/test.sh collects from the test log.
#include "support/faultLog.h"

#include <gtest/gtest.h>

#include <cstdio>

void faultSummary(const std::string& tried, const std::string& survived) {
    const ::testing::TestInfo* t = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = t ? std::string(t->test_suite_name()) + "." + t->name() : "?";
    printf("FAULT %s: tried %s; %s %s\n", name.c_str(), tried.c_str(),
           ::testing::Test::HasFailure() ? "FAILED, expected to survive" : "survived",
           survived.c_str());
    fflush(stdout);
}
