#include <gtest/gtest.h>
TEST(Placeholder, dispatch) {}
