/*
 * Smoke check: a time tag built with 5 reports time 5.
 */
#include "DataStorage/DataStorage.h"
#include <gtest/gtest.h>
TEST(Tag, Smoke) { dtsr_cDataTag t(5); EXPECT_EQ(t.Time(), 5); }
