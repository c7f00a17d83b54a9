# Shared compile settings and the one way every library and test binary is declared.

add_library(kvr_build_flags INTERFACE)
target_compile_options(kvr_build_flags INTERFACE -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
if(KVR_WERROR)
  target_compile_options(kvr_build_flags INTERFACE -Werror)
endif()
if(KVR_SANITIZE)
  target_compile_options(kvr_build_flags INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(kvr_build_flags INTERFACE -fsanitize=address,undefined)
endif()

# kvr_library(NAME kvr-core DEPS ... PRIVATE_DEPS ...)
# Sources are src/*.cpp, headers include/kvr/<lib>/..., tests tests/*.cpp (one binary per library).
function(kvr_library)
  cmake_parse_arguments(KL "" "NAME" "DEPS;PRIVATE_DEPS;TEST_DEPS" ${ARGN})
  string(REPLACE "-" "_" target "${KL_NAME}")
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp")
  if(srcs)
    add_library(${target} STATIC ${srcs})
    target_include_directories(${target} PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/include" PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/src")
    target_link_libraries(${target} PUBLIC ${KL_DEPS} kvr_build_flags PRIVATE ${KL_PRIVATE_DEPS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE "${CMAKE_CURRENT_SOURCE_DIR}/include")
    target_link_libraries(${target} INTERFACE ${KL_DEPS} kvr_build_flags)
  endif()
  add_library(kvr::${target} ALIAS ${target})

  if(KVR_BUILD_TESTS)
    file(GLOB_RECURSE tsrcs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp")
    if(tsrcs)
      add_executable(${target}_tests ${tsrcs})
      target_include_directories(${target}_tests PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/tests" "${CMAKE_CURRENT_SOURCE_DIR}/src")
      target_link_libraries(${target}_tests PRIVATE ${target} ${KL_TEST_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
      target_compile_definitions(${target}_tests PRIVATE
        KVR_FIXTURES_DIR="${KVR_FIXTURES_DIR}"
        KVR_TEST_BINARY_DIR="${CMAKE_CURRENT_BINARY_DIR}")
      gtest_discover_tests(${target}_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
        PROPERTIES ENVIRONMENT "KVR_FIXTURES_DIR=${KVR_FIXTURES_DIR}")
    endif()
  endif()
endfunction()
