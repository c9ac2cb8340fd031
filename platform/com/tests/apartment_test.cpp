#include <gtest/gtest.h>
TEST(Placeholder, apartment) {}
