#include <gtest/gtest.h>
TEST(Placeholder, values) {}
