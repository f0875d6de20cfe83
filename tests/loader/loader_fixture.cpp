/*
 * Brings the simulated loader to the found and unlocked state, then empties the transcript so
 * tests see only their own commands.
 */
#include "tests/loader/loader_fixture.h"

#include "loader/loader_command.h"

#include <gtest/gtest.h>

namespace loader_test {

void OneLoader::FindAndUnlock() {
  ASSERT_EQ(FindLoader(disks, secrets, info, geometry), 0);
  ASSERT_EQ(LoaderEnableWrite(disks, secrets, info), 0);
  sim->transcript.clear();
}

} // namespace loader_test
