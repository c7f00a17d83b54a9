# Shared by the libFuzzer projects under libs/*/fuzz (each a project of its own, built with clang:
# libFuzzer needs its instrumentation): the packages the readers use, the flags, and one target
# per fuzz_*.cpp beside the calling list file.

set(CMAKE_CXX_STANDARD 23)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)

find_package(nlohmann_json 3.11 REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_package(Threads REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(TOMLPP REQUIRED IMPORTED_TARGET tomlplusplus)

get_filename_component(KVR_FUZZ_CORE "${CMAKE_CURRENT_LIST_DIR}/../libs/kvr-core" ABSOLUTE)
# clang 16 implements the conditionally trivial members that libstdc++'s <expected> needs but
# does not yet announce them.
set(KVR_FUZZ_FLAGS -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -g -O1
    -Wno-macro-redefined -D__cpp_concepts=202002L)

# kvr_fuzz_model(NAME SOURCES ... INCLUDES ... PRIVATE_INCLUDES ...): the whole of kvr_core
# (so that the fuzz build follows whatever the readers come to use) plus the given sources.
function(kvr_fuzz_model)
  cmake_parse_arguments(KF "" "NAME" "SOURCES;INCLUDES;PRIVATE_INCLUDES" ${ARGN})
  file(GLOB_RECURSE core_sources CONFIGURE_DEPENDS "${KVR_FUZZ_CORE}/src/*.cpp")
  add_library(${KF_NAME} STATIC ${core_sources} ${KF_SOURCES})
  target_include_directories(${KF_NAME} PUBLIC "${KVR_FUZZ_CORE}/include" "${KVR_FUZZ_CORE}/fuzz" ${KF_INCLUDES}
                             PRIVATE "${KVR_FUZZ_CORE}/src" ${KF_PRIVATE_INCLUDES})
  target_compile_options(${KF_NAME} PUBLIC ${KVR_FUZZ_FLAGS})
  target_link_libraries(${KF_NAME} PUBLIC nlohmann_json::nlohmann_json fmt::fmt spdlog::spdlog Threads::Threads
                        PRIVATE OpenSSL::Crypto PkgConfig::SODIUM PkgConfig::TOMLPP)
endfunction()

# One executable per fuzz_*.cpp of the calling folder (or per file of the given globs), linked
# to `model`.
function(kvr_fuzz_targets model)
  set(globs ${ARGN})
  if(NOT globs)
    set(globs "${CMAKE_CURRENT_SOURCE_DIR}/fuzz_*.cpp")
  endif()
  file(GLOB targets CONFIGURE_DEPENDS ${globs})
  foreach(src ${targets})
    get_filename_component(name "${src}" NAME_WE)
    add_executable(${name} "${src}")
    target_link_libraries(${name} PRIVATE ${model})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  endforeach()
endfunction()
