# Read by cpack before it makes a package: a package is installed on users' machines, so it is
# made only from a Release build for the production site, with no test-only option.

if(NOT CPACK_VELTO_URL STREQUAL CPACK_VELTO_PRODUCTION_URL)
  message(FATAL_ERROR "this build opens ${CPACK_VELTO_URL}, not ${CPACK_VELTO_PRODUCTION_URL}: "
                      "packages are made for the production site only (scripts/package makes them)")
endif()
if(NOT CPACK_VELTO_BUILD_TYPE STREQUAL "Release")
  message(FATAL_ERROR "this is a ${CPACK_VELTO_BUILD_TYPE} build: packages are made from Release builds only "
                      "(scripts/package makes them)")
endif()
if(CPACK_VELTO_TEST_ONLY_OPTIONS)
  message(FATAL_ERROR "this build has test-only options on (${CPACK_VELTO_TEST_ONLY_OPTIONS}): no package is made of it")
endif()
