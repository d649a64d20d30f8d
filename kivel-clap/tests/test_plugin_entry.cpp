#include "tests/test_plugins.hpp"

KIVEL_CLAP_ENTRY(kivel::clap::testing::test_plugin_definitions)
