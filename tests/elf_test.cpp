// The built program carries the hardening its build asks for.

#include "child.hpp"

#include <regex>
#include <string>

#include <fcntl.h>
#include <gtest/gtest.h>

namespace {

std::string readelf(const std::string& options)
{
    const std::string path = test::temp_path("readelf.txt");
    const test::Fd out = test::open_file(path, O_WRONLY | O_CREAT | O_TRUNC);
    const test::Outcome outcome = test::run_program({.out = out.get()}, {READELF_PATH, "-W", options, HELLO_PATH});
    EXPECT_TRUE(outcome.exited_with(0)) << outcome.describe();
    return test::read_file(path);
}

bool contains(const std::string& text, const std::string& pattern)
{
    return std::regex_search(text, std::regex{pattern});
}

TEST(Elf, IsPositionIndependent)
{
    EXPECT_TRUE(contains(readelf("-h"), R"(Type:\s+DYN)"));
    EXPECT_TRUE(contains(readelf("-d"), R"(FLAGS_1\)\s+Flags:.*\bPIE\b)"));
}

TEST(Elf, HasFullRelro)
{
    EXPECT_TRUE(contains(readelf("-l"), R"(\bGNU_RELRO\b)"));
    EXPECT_TRUE(contains(readelf("-d"), R"(\(FLAGS\)\s+.*\bBIND_NOW\b)"));
}

TEST(Elf, HasNonExecutableStack)
{
    EXPECT_TRUE(contains(readelf("-l"), R"(GNU_STACK(\s+0x[0-9a-f]+){5}\s+RW\s)"));
}

TEST(Elf, IsFortifiedWhenOptimised)
{
    if (!HELLO_FORTIFIED)
        GTEST_SKIP() << "_FORTIFY_SOURCE needs an optimised build";
    // The diagnostic's fprintf becomes its checking variant.
    EXPECT_TRUE(contains(readelf("-s"), R"(\b__fprintf_chk\b)"));
}

TEST(Elf, IsLinkedAsBuilt)
{
    const bool loads_an_interpreter = contains(readelf("-l"), R"(\bINTERP\b)");
    EXPECT_EQ(loads_an_interpreter, !HELLO_STATIC_BUILD);
}

} // namespace
