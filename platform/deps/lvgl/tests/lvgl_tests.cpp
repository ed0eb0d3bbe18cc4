#include <gtest/gtest.h>
TEST(Lvgl, Placeholder) {}
