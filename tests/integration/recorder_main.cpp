// recorder_test's own main: the full-disk tests mount a small file system, and the namespace
// that lets an ordinary user do that can only be entered before any thread starts, GoogleTest's
// included.
#include "tests/support/small_disk.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    dd::test::SmallDisk::prepareProcess();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
