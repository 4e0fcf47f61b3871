// SPDX-FileCopyrightText: 2026 the hello authors
// SPDX-License-Identifier: MIT

// The harness itself: a child it cannot set up as the test asked must not
// run the program on whatever streams it has, but end with child_failed.

#include "child.hpp"

#include <gtest/gtest.h>

namespace {

struct Unmakeable : test::Row {
    test::Setup setup;
};

class Harness : public testing::TestWithParam<Unmakeable> {};

TEST_P(Harness, EndsAChildItCannotSetUp)
{
    const test::Outcome outcome = test::run_hello(GetParam().setup);
    EXPECT_TRUE(outcome.exited_with(test::child_failed)) << outcome.describe();
}

// 999 is a descriptor the test runner has not opened.
INSTANTIATE_TEST_SUITE_P(Setups, Harness,
    testing::Values(Unmakeable{{"StdinNotOpen"}, {.in = 999}}, Unmakeable{{"StdoutNotOpen"}, {.out = 999}},
        Unmakeable{{"StderrNotOpen"}, {.err = 999}},
        Unmakeable{{"LimitAboveTheSystemsMost"}, {.limits = {{RLIMIT_NOFILE, RLIM_INFINITY}}}}),
    test::RowName{});

} // namespace
